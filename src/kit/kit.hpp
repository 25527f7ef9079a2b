// The glue between the C++ of a deliverable and the host's Python.
//
// A module is written as
//
//     KIT_MODULE(point, m) {
//         m.attr("__doc__") = "...";
//         kit::ClassBuilder cb(m, "Point");
//         ...
//     }
//
// The module uses multi-phase initialisation, so the one shared library can be
// imported under several names (plugins.gopoint.point and gopoint.point) and each
// import gets a fresh module with its own classes. Nothing that holds a Python
// object may be a C++ static: capture what a function needs in its lambda.
#pragma once

#include "kit/pch.hpp"

namespace kit {

namespace py = pybind11;

int run_exec(PyObject *mod, void (*body)(py::module_ &));

}  // namespace kit

#define KIT_MODULE(name, m)                                                         \
    static void kit_body_##name(pybind11::module_ &);                               \
    static int kit_exec_##name(PyObject *mod) {                                     \
        return kit::run_exec(mod, &kit_body_##name);                                \
    }                                                                               \
    static PyModuleDef_Slot kit_slots_##name[] = {                                  \
        {Py_mod_exec, reinterpret_cast<void *>(&kit_exec_##name)}, {0, nullptr}};   \
    static PyModuleDef kit_def_##name = {PyModuleDef_HEAD_INIT, #name, nullptr, 0,  \
                                         nullptr, kit_slots_##name, nullptr,        \
                                         nullptr, nullptr};                         \
    extern "C" PYBIND11_EXPORT PyObject *PyInit_##name() {                          \
        return PyModuleDef_Init(&kit_def_##name);                                   \
    }                                                                               \
    static void kit_body_##name(pybind11::module_ &m)

namespace kit {

// ------------------------------------------------------------------ Python builtins

py::object builtins();
py::object import(const char *dotted);
// Python's own int(), float(), str() and repr() of an object (text included).
py::object to_int(py::handle o);
py::object to_float(py::handle o);
py::str to_str(py::handle o);
py::str to_repr(py::handle o);
double as_double(py::handle o);   // float(o) as a C++ double
long long as_ll(py::handle o);    // int(o) as a C++ integer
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

// Module attribute looked up when the operation runs, so tests may replace it.
inline py::object modattr(const py::module_ &m, const char *name) { return m.attr(name); }

// super(cls, self)
py::object super(py::handle cls, py::handle self);

// The module's own package prefix: "plugins.gocube.extfmt" for
// "plugins.gocube.extfmt.qmxvol", "gocube.extfmt" for "gocube.extfmt.qmxvol".
std::string package_of(const py::module_ &m);
// Import a sibling plug-in module relative to the module's own name:
// import_relative(m, 1, "function") from plugins.gocube.extfmt.javaseis imports
// plugins.gocube.function (or gocube.function without the prefix).
py::module_ import_relative(const py::module_ &m, int levels_up, const std::string &rest);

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

// ------------------------------------------------------------------ functions

// The stand-alone start of a dialog page: main() makes a Qt application with an
// empty argument list, shows the module's class `cls` made without a parent and
// runs the event loop (its result dropped).
void def_page_main(py::module_ &m, const char *cls = "Dialog");

// A module function that pickles by reference (for process pools): an instance of
// a small class whose __reduce__ names the module attribute.
py::object def_picklable(py::module_ &m, const char *name, py::cpp_function fn,
                         const char *doc = nullptr);

// ------------------------------------------------------------------ classes

// Builds a real Python class through types.prepare_class, so Python bases and
// their metaclasses (sip's, VisPy's) are honoured and Qt signals placed in the
// namespace work. Instance state lives in the instance __dict__.
class ClassBuilder {
public:
    ClassBuilder(py::module_ m, std::string name, py::tuple bases = py::tuple(),
                 std::string qualname = std::string());

    // A handle to the class that is filled by build(); capture it in methods
    // that need the class (super(), class attributes).
    std::shared_ptr<py::object> cls_ref() const { return cls_; }

    ClassBuilder &doc(const std::string &text);
    ClassBuilder &attr(const char *name, py::object value);

    template <class F, class... Extra>
    ClassBuilder &method(const char *name, F &&f, const Extra &...extra) {
        return add_method(name, py::cpp_function(std::forward<F>(f), py::name(internal_name(name).c_str()),
                                                 extra...));
    }
    template <class F, class... Extra>
    ClassBuilder &staticmethod(const char *name, F &&f, const Extra &...extra) {
        return add_static(name, py::cpp_function(std::forward<F>(f), py::name(internal_name(name).c_str()),
                                                 extra...));
    }
    template <class F, class... Extra>
    ClassBuilder &classmethod(const char *name, F &&f, const Extra &...extra) {
        return add_classmethod(name, py::cpp_function(std::forward<F>(f),
                                                      py::name(internal_name(name).c_str()), extra...));
    }
    // __init__ (and other names pybind11 treats specially) are stored under their
    // Python name but built under an internal one.
    template <class F, class... Extra>
    ClassBuilder &init(F &&f, const Extra &...extra) {
        return method("__init__", std::forward<F>(f), extra...);
    }
    ClassBuilder &property(const char *name, py::cpp_function getter,
                           py::object setter = py::none(), const char *doc = nullptr);

    ClassBuilder &add_method(const char *name, py::cpp_function fn);
    ClassBuilder &add_static(const char *name, py::cpp_function fn);
    ClassBuilder &add_classmethod(const char *name, py::cpp_function fn);

    // Creates the class, stores it in the module under its name and returns it.
    py::object build(bool store_in_module = true);

private:
    std::string internal_name(const char *name) const;

    py::module_ m_;
    std::string name_;
    std::string qualname_;
    py::tuple bases_;
    py::object meta_;
    py::dict ns_;
    std::shared_ptr<py::object> cls_;
};

// ------------------------------------------------------------------ NumPy

py::module_ np();
// A new C-contiguous array, uninitialised. Large arrays get memory of their own,
// aligned for transparent huge pages (filling fresh 4 KiB pages one fault at a
// time costs more than reading the data); the array's base unmaps it.
py::array empty_array(const py::dtype &dtype, const std::vector<py::ssize_t> &shape);
// A C-contiguous float32 array of the given shape, uninitialised.
py::array_t<float> empty_f32(const std::vector<py::ssize_t> &shape);

}  // namespace kit
