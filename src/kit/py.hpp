// Python semantics in C++: Python's own conversions, printing and formatting,
// unpacking, raising, truthiness, files, and the host's logger.
#pragma once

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

// Every Python integer becomes a C++ one here. `from` says what a call site
// takes as one: whatever int() takes (floats truncated, digits in text), or
// what operator.index() takes (ints, NumPy integers and bools; not floats).
// `what` names the value in the error: text, a Python object shown by str(),
// or a callable giving either, called only then.
enum class Whole { INT, INDEX };

namespace detail {
py::object whole_number(py::handle o, Whole from);
bool whole_in(py::handle n, long long lo, long long hi, long long *out);
[[noreturn]] void not_whole_in(py::handle what, py::handle n, long long lo, long long hi, int bits);
[[noreturn]] void below_one(py::handle what, py::handle n);
inline py::object what_of(const char *s) { return py::str(s); }
inline py::object what_of(const std::string &s) { return py::str(s); }
inline py::object what_of(py::handle h) { return py::reinterpret_borrow<py::object>(h); }
template <class F, class = std::enable_if_t<std::is_invocable_v<F &> && !std::is_base_of_v<py::handle, F>>>
py::object what_of(F &f) {
    return what_of(f());
}
template <class T>
constexpr void check_target() {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                      (std::is_signed_v<T> || sizeof(T) < sizeof(long long)),
                  "a signed integer, or an unsigned one narrower than 64 bits");
}
}  // namespace detail

// The value as a T; one T cannot hold raises ValueError "<what> = <value> does
// not fit in a signed 64-bit integer (-9223372036854775808 to ...)".
template <class T = long long, class What>
T as_whole(py::handle o, What &&what, Whole from = Whole::INT) {
    detail::check_target<T>();
    constexpr long long lo = static_cast<long long>(std::numeric_limits<T>::min());
    constexpr long long hi = static_cast<long long>(std::numeric_limits<T>::max());
    py::object n = detail::whole_number(o, from);
    long long v = 0;
    if (!detail::whole_in(n, lo, hi, &v))
        detail::not_whole_in(detail::what_of(what), n, lo, hi, int(sizeof(T) * 8));
    return static_cast<T>(v);
}

// A count of samples, traces, frames or lines: as as_whole, and below 1 it
// raises ValueError "<what> = <value> is below 1".
template <class T = long long, class What>
T as_count(py::handle o, What &&what, Whole from = Whole::INT) {
    const T v = as_whole<T>(o, what, from);
    if (v < 1) detail::below_one(detail::what_of(what), py::int_(v));
    return v;
}

// The value held to T's range: for a bound that is only compared with, where
// any whole number has its meaning (lines numbered up to it ...).
template <class T = long long>
T as_whole_held(py::handle o, Whole from = Whole::INT) {
    detail::check_target<T>();
    constexpr long long lo = static_cast<long long>(std::numeric_limits<T>::min());
    constexpr long long hi = static_cast<long long>(std::numeric_limits<T>::max());
    py::object n = detail::whole_number(o, from);
    long long v = 0;
    if (detail::whole_in(n, lo, hi, &v)) return static_cast<T>(v);
    return py::int_(0) < n ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}
// print(*args, **kwargs) through builtins.print, so redirection and patching work.
void print(py::args args, py::kwargs kwargs = py::kwargs());
template <class... A>
void print_items(A &&...a) {
    // qualified: an unqualified call would find pybind11::print by ADL
    kit::print(py::args(py::make_tuple(std::forward<A>(a)...)));
}
// "{}".format(...) of Python.
template <class... A>
py::str format(const char *fmt, A &&...a) {
    return py::str(fmt).attr("format")(std::forward<A>(a)...);
}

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
