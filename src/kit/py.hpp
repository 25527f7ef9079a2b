// Python semantics in C++: Python's own conversions, printing and formatting,
// unpacking, raising, truthiness, files, and the host's logger.
#pragma once

#include <initializer_list>
#include <limits>
#include <type_traits>

#include "kit/module.hpp"

namespace kit {

py::object builtins();
// Python's own int(), float(), str() and repr() of an object (text included).
py::object to_int(py::handle o);
py::object to_float(py::handle o);
py::str to_str(py::handle o);
py::str to_repr(py::handle o);
double as_double(py::handle o);   // float(o) as a C++ double
// operator.index(o): the whole number that range() and NumPy shapes take (an
// int, a NumPy integer; not a float), else Python's TypeError.
py::object index(py::handle o);

// print(*args, **kwargs) through builtins.print, so redirection and patching work;
// the line is handed to it whole (one write), so lines of processes that share
// a pipe never cut one another.
void print(py::args args, py::kwargs kwargs = py::kwargs());
template <class... A>
void print_items(A &&...a) {
    // qualified: an unqualified call would find pybind11::print by ADL
    kit::print(py::args(py::make_tuple(std::forward<A>(a)...)));
}
// While one lives, sys.stdout is sys.stderr where a writer's `targets`
// (paths as its caller gave them) include this process's own standard output
// (sysio::standard_output: /dev/stdout, a pipe that descriptor 1 is ...):
// every writer makes one before its first message and its first byte, so that
// nothing printed during the write goes into the bytes it writes there: its
// messages, a module's load line from an import made meanwhile, whatever any
// thread prints through Python. What was printed before (flushed then) comes
// before them. It is the process's state, not the module's, so one made by a
// caller (a job that hands the path to another module's writer) holds for
// every module the call reaches.
class WriterMessages {
public:
    explicit WriterMessages(std::initializer_list<py::handle> targets);
    ~WriterMessages();
    WriterMessages(const WriterMessages &) = delete;
    WriterMessages &operator=(const WriterMessages &) = delete;

private:
    py::object held_;  // sys.stdout set aside, while this one set it aside
    py::object put_;   // what this one made sys.stdout
};
// "{}".format(...) of Python.
template <class... A>
py::str format(const char *fmt, A &&...a) {
    return py::str(fmt).attr("format")(std::forward<A>(a)...);
}

// The place of the first character of a text beyond Latin-1 (above U+00FF),
// or -1 where it holds none; and "'\u6f22' (U+6F22)" of that character.
py::ssize_t beyond_latin1(py::handle text);
py::str character_shown(py::handle text, py::ssize_t at);

// a, b, ... = value: the n items of an iterable, with Python's unpacking errors.
std::vector<py::object> unpack(py::handle value, size_t n);
// A path (text, bytes or path-like) as the operating system's bytes, as Python's
// os.fsencode(os.fspath(p)) gives it; a NUL byte is refused with ValueError.
std::string fs_path(py::handle path);

// Raise an exception of exactly the given Python type with the given message
// (or with an arbitrary Python argument).
[[noreturn]] void raise(PyObject *type, const std::string &msg);
[[noreturn]] void raise_obj(PyObject *type, py::handle arg);
// Python's true division, ZeroDivisionError included.
double divide(double a, double b);
// bool(obj) of Python; an error raised by __bool__ or __len__ propagates.
bool truthy(py::handle obj);

// super(cls, self)
py::object super(py::handle cls, py::handle self);

// The host logger's method at a level ("info", "warning", "error"), through the
// module's bound `logger`.
void log(const Mod &M, const char *level, py::handle text);

// The machine's processor count, os.cpu_count() (None when the system cannot
// tell), through the given os module (a module's own bound `os`), else the
// interpreter's.
py::object cpu_count(py::handle os = py::handle());

// Runs fn(f) on an opened Python file object and closes it on every way out, as
// "with open(...) as f" does; returns what fn returns.
template <class F>
auto with_file(py::object f, F &&fn) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F &, py::object &>>) {
            fn(f);
            f.attr("close")();
        } else {
            auto result = fn(f);
            f.attr("close")();
            return result;
        }
    } catch (...) {
        try {
            f.attr("close")();
        } catch (py::error_already_set &) {
        }
        throw;
    }
}

}  // namespace kit
