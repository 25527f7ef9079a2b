// The glue between the C++ of a deliverable and the host's Python.
//
// A module is written as
//
//     KIT_MODULE(point, m) {
//         kit::bind(m, {{"numpy", nullptr, "np"}, {"tavra.utils.logger", "logger"}});
//         kit::ClassBuilder cb(m, "Point");
//         cb.method("flip", [](const kit::Mod &M, py::object self) { ... M["np"] ... });
//         cb.build();
//     }
//
// The module uses multi-phase initialisation, so the one shared library can be
// imported under several names (plugins.gopoint.point and gopoint.point) and each
// import gets a fresh module with its own classes. Nothing that holds a Python
// object may be a C++ static: a function that needs its module takes a
// `const kit::Mod &` first and is handed it by the registration.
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
// bool(obj) of Python; an error raised by __bool__ or __len__ propagates.
bool truthy(py::handle obj);

// The module as its functions see it. A name the module bound at load is looked
// up when the operation runs (M["np"]), so the host or a test can replace it, as
// with a global of Python code.
class Mod {
public:
    Mod(py::module_ m) : m_(std::move(m)) {}  // NOLINT: implicit on purpose
    py::object operator[](const char *name) const { return m_.attr(name); }
    // Like operator[], but a name the module never bound (a library left out by
    // its switch) is Python's NameError.
    py::object global(const char *name) const;
    bool has(const char *name) const { return py::hasattr(m_, name); }
    operator const py::module_ &() const { return m_; }  // NOLINT
    const py::module_ &module() const { return m_; }
    py::object name() const { return m_.attr("__name__"); }

private:
    py::module_ m_;
};

// The host logger's method at a level ("info", "warning", "error"), through the
// module's bound `logger`.
void log(const Mod &M, const char *level, py::handle text);

// super(cls, self)
py::object super(py::handle cls, py::handle self);

// Stamp the per-vertex component `key` of a vertexes dictionary as changed now
// (clock read once): <key>LMT = now, <key>LST one LMT_LST_DELTA earlier when it
// still has to be saved (due), one later when it is as stored. Uses the module's
// bound `datetime` (the class) and `LMT_LST_DELTA`.
void stamp(const Mod &M, py::handle vertexes, const std::string &key, bool due);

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

// ------------------------------------------------------------------ names bound at load

// One name a module binds when it is loaded, as its import statement would:
//   {"tavra.utils.logger", "logger"}     from tavra.utils.logger import logger
//   {"numpy", nullptr, "np"}             import numpy as np
//   {"os"}                               import os
//   {"..function", "vidx_dict2list"}     from ..function import vidx_dict2list
// A leading dot is relative to the module's own package (with or without the
// "plugins." prefix, as the module was imported).
struct Import {
    const char *module;
    const char *name = nullptr;
    const char *as = nullptr;
};
// Binds the names in table order; a missing one raises the ImportError of the
// import statement and the module fails to load.
void bind(py::module_ &m, std::initializer_list<Import> names);
void bind(py::module_ &m, const std::vector<Import> &names);

// The environment switch of an optional format library ("data_io/segy"), read
// once at load: binds `lib`, prints "Loading ext: <lib>" and returns true when
// it holds "True", else prints `warning` and returns false.
bool data_io_switch(py::module_ &m, const char *lib, const char *warning);

// ------------------------------------------------------------------ functions

namespace detail {

template <class T>
struct fn_traits : fn_traits<decltype(&std::remove_reference_t<T>::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
    using args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> {
    using args = std::tuple<A...>;
};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
    using args = std::tuple<A...>;
};
template <class R, class... A>
struct fn_traits<R(A...)> {
    using args = std::tuple<A...>;
};

template <class F>
using first_arg_t = std::tuple_element_t<0, typename fn_traits<std::decay_t<F>>::args>;

template <class F, class = void>
struct takes_mod : std::false_type {};
template <class F>
struct takes_mod<F, std::enable_if_t<(std::tuple_size_v<typename fn_traits<std::decay_t<F>>::args> > 0)>>
    : std::is_same<std::decay_t<first_arg_t<F>>, Mod> {};

template <class F, class Tuple>
struct ModBound;
template <class F, class First, class... Rest>
struct ModBound<F, std::tuple<First, Rest...>> {
    Mod mod;
    F f;
    std::invoke_result_t<const F &, const Mod &, Rest...> operator()(Rest... rest) const {
        return f(mod, std::forward<Rest>(rest)...);
    }
};

// f itself, or, when its first parameter is a kit::Mod, f with the module bound.
template <class F>
auto with_mod(const py::module_ &m, F &&f) {
    using D = std::decay_t<F>;
    if constexpr (takes_mod<D>::value)
        return ModBound<D, typename fn_traits<D>::args>{Mod(m), std::forward<F>(f)};
    else
        return D(std::forward<F>(f));
}

template <class... E>
constexpr size_t named_args = (size_t(std::is_base_of_v<py::arg, E>) + ... + 0);

// A method whose other parameters are named gets self named too.
template <class... E>
constexpr bool names_self() {
    return named_args<E...> > 0;
}

}  // namespace detail

// A module function: f may take `const kit::Mod &` first. Its docstring (a
// const char * among extra) is the whole __doc__.
template <class F, class... Extra>
void def(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
    py::options options;
    options.disable_function_signatures();
    m.def(name, detail::with_mod(m, std::forward<F>(f)), extra...);
}

// A module function that pickles by reference (for process pools): an instance of
// a small class whose __reduce__ names the module attribute. Pickled for a task
// of run_pool, it also carries the process that runs the pool, and a worker
// process of that one that unpickles it ends when it does.
// Its __doc__ is doc, else the function's own.
py::object def_picklable_fn(py::module_ &m, const char *name, py::cpp_function fn, const char *doc);
inline py::object def_picklable(py::module_ &m, const char *name, py::cpp_function fn, const char *doc = nullptr) {
    return def_picklable_fn(m, name, std::move(fn), doc);
}
template <class F, class... Extra>
py::object def_picklable(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
    py::options options;
    options.disable_function_signatures();
    py::cpp_function fn(detail::with_mod(m, std::forward<F>(f)), py::name(name), extra...);
    return def_picklable_fn(m, name, std::move(fn), nullptr);
}

// Parallel(n_jobs=n_jobs)(delayed(<module's task>)(*args) for args in calls), with
// Parallel, delayed and the task looked up on the module when it runs. Results in
// the order of calls. The pool gets at most os.cpu_count() processes whatever
// n_jobs says, and its workers end when the calling process does (a killed job
// leaves none behind).
py::object run_pool(const Mod &M, const char *task, const py::list &calls, py::handle n_jobs);

// Calls the module's main() when the module is started as the program
// (__name__ "__main__"), as "if __name__ == '__main__': main()" would.
void run_if_main(py::module_ &m);
// Defines main() (fn, which may take the module first) and runs it as above.
template <class F, class... Extra>
void def_main(py::module_ &m, F &&fn, const Extra &...extra) {
    def(m, "main", std::forward<F>(fn), extra...);
    run_if_main(m);
}

// The stand-alone start of a dialog page: main() makes a Qt application with an
// empty argument list, shows the module's class `cls` made without a parent and
// runs the event loop (its result dropped). Called as __main__, it runs.
void def_page_main(py::module_ &m, const char *cls = "Dialog");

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

    // A method: f takes self (after a `const kit::Mod &` when it wants the
    // module). Named arguments are given for the parameters after self; the
    // self argument is added here.
    template <class F, class... Extra>
    ClassBuilder &method(const char *name, F &&f, const Extra &...extra) {
        return add_method(name, make(name, std::forward<F>(f), extra...));
    }
    template <class F, class... Extra>
    ClassBuilder &staticmethod(const char *name, F &&f, const Extra &...extra) {
        py::options options;
        options.disable_function_signatures();
        return add_static(name, py::cpp_function(detail::with_mod(m_, std::forward<F>(f)),
                                                 py::name(internal_name(name).c_str()), extra...));
    }
    template <class F, class... Extra>
    ClassBuilder &classmethod(const char *name, F &&f, const Extra &...extra) {
        return add_classmethod(name, make(name, std::forward<F>(f), extra...));  // cls named "self"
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

    const py::module_ &module() const { return m_; }

protected:
    template <class F, class... Extra>
    py::cpp_function make(const char *name, F &&f, const Extra &...extra) const {
        py::options options;  // a docstring is the whole __doc__, as in Python code
        options.disable_function_signatures();
        auto fn = detail::with_mod(m_, std::forward<F>(f));
        const std::string iname = internal_name(name);  // py::name keeps only the pointer
        py::name n(iname.c_str());
        if constexpr (detail::names_self<Extra...>())
            return py::cpp_function(std::move(fn), n, py::arg("self"), extra...);
        else
            return py::cpp_function(std::move(fn), n, extra...);
    }
    std::string internal_name(const char *name) const;

    py::module_ m_;
    std::string name_;
    std::string qualname_;
    py::tuple bases_;
    py::object meta_;
    py::dict ns_;
    std::shared_ptr<py::object> cls_;
};

// The link to the project database that every data object carries: `name` over
// `_name`, set_database(db_sqlite=None, file=None), commit_sqlite and close_sqlite
// (through the database's `connect`).
void add_database_link(ClassBuilder &cb);

// ------------------------------------------------------------------ NumPy

py::module_ np();
// A new C-contiguous array, uninitialised. Large arrays get memory of their own,
// aligned for transparent huge pages (filling fresh 4 KiB pages one fault at a
// time costs more than reading the data); the array's base unmaps it.
py::array empty_array(const py::dtype &dtype, const std::vector<py::ssize_t> &shape);
// A C-contiguous float32 array of the given shape, uninitialised.
py::array_t<float> empty_f32(const std::vector<py::ssize_t> &shape);

}  // namespace kit
