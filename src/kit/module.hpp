// A module: its multi-phase init, the module as its functions see it, the names
// it binds at load, its functions and its stand-alone start.
//
// The module uses multi-phase initialisation, so the one shared library can be
// imported under several names (plugins.gopoint.point and gopoint.point) and each
// import gets a fresh module with its own classes. Nothing that holds a Python
// object may be a C++ static: a function that needs its module takes a
// `const kit::Mod &` first and is handed it by the registration.
#pragma once

#include "kit/args.hpp"
#include "kit/pch.hpp"
#include "kit/signatures.hpp"
#include "kit/values.hpp"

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

// ------------------------------------------------------------------ names bound at load

py::object import(const char *dotted);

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

// The module's own package prefix: "plugins.gocube.extfmt" for
// "plugins.gocube.extfmt.qmxvol", "gocube.extfmt" for "gocube.extfmt.qmxvol".
std::string package_of(const py::module_ &m);
// Import a sibling plug-in module relative to the module's own name:
// import_relative(m, 1, "function") from plugins.gocube.extfmt.javaseis imports
// plugins.gocube.function (or gocube.function without the prefix).
py::module_ import_relative(const py::module_ &m, int levels_up, const std::string &rest);

// ------------------------------------------------------------------ functions

namespace detail {

template <class T>
struct fn_traits : fn_traits<decltype(&std::remove_reference_t<T>::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
    using args = std::tuple<A...>;
    using ret = R;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> {
    using args = std::tuple<A...>;
    using ret = R;
};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
    using args = std::tuple<A...>;
    using ret = R;
};
template <class R, class... A>
struct fn_traits<R(A...)> {
    using args = std::tuple<A...>;
    using ret = R;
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

// ---- parameters the kit converts (kit/args.hpp)

template <class... E>
constexpr size_t named_args = (size_t(std::is_base_of_v<py::arg, E>) + ... + 0);

// What pybind11 hands over for a parameter P: the caller's object itself where
// P is a kit type, which the adapter then converts naming the parameter.
template <class P>
using facing_t = std::conditional_t<is_arg_v<P>, py::object, P>;
template <class P>
using stored_t = std::conditional_t<is_arg_v<P>, std::remove_cv_t<std::remove_reference_t<P>>, facing_t<P> &&>;

template <class P>
decltype(auto) convert_param(facing_t<P> &&v, const std::vector<py::object> &names, size_t i) {
    if constexpr (is_arg_v<P>) {
        refuse_masked(v, names[i]);  // every argument passes the door of values (a 0-d masked count too)
        return std::remove_cv_t<std::remove_reference_t<P>>::take(v, names[i]);
    } else
        return std::forward<facing_t<P>>(v);
}

template <class F, class R, class Tuple>
struct Adapted;
template <class F, class R, class... P>
struct Adapted<F, R, std::tuple<P...>> {
    F f;
    std::shared_ptr<const std::vector<py::object>> names;

    R operator()(facing_t<P>... a) const {
        return call(std::index_sequence_for<P...>{}, std::forward<facing_t<P>>(a)...);
    }
    template <size_t... I>
    R call(std::index_sequence<I...>, facing_t<P> &&...a) const {
        // a braced list converts left to right: the first bad argument is named
        std::tuple<stored_t<P>...> args{convert_param<P>(std::forward<facing_t<P>>(a), *names, I)...};
        return std::apply(f, std::move(args));
    }
};

template <class Tuple>
struct any_arg;
template <class... P>
struct any_arg<std::tuple<P...>> : std::bool_constant<(is_arg_v<P> || ...)> {};

// Parameters that py::arg names: all but *args and **kwargs.
template <class Tuple>
struct nameable;
template <class... P>
struct nameable<std::tuple<P...>>
    : std::integral_constant<size_t, (size_t(!std::is_same_v<std::decay_t<P>, py::args> &&
                                             !std::is_same_v<std::decay_t<P>, py::kwargs>) +
                                      ... + 0)> {};

template <class Tuple>
struct kinds_of;
template <class... P>
struct kinds_of<std::tuple<P...>> {
    static std::vector<std::string> get() { return {param_kind<P>()...}; }
};

// fn, or, when a parameter is of a kit type, fn behind an adapter that
// converts it. `names` are the parameters' names in order (self, added here,
// first for a method); every parameter must have one then. Records the
// function's parameters in the module's __kit_signatures__ under `qualname`,
// from which detail::sign then gives the function made of it its signature.
template <size_t SELF, class... Extra, class G>
auto adapt(const py::module_ &m, const std::string &qualname, G &&fn, std::vector<Name> names) {
    using D = std::decay_t<G>;
    using Params = typename fn_traits<D>::args;
    if (SELF) names.insert(names.begin(), self_name(names));
    record(m, qualname, names, kinds_of<Params>::get());
    // names make the refusals of the kit's types, and the tables of the tests
    static_assert(named_args<Extra...> + SELF == nameable<Params>::value || nameable<Params>::value == SELF,
                  "a bound function names all its parameters (py::arg), or has none");
    if constexpr (any_arg<Params>::value) {
        auto held = std::make_shared<std::vector<py::object>>();
        for (const Name &n : names) held->push_back(py::str(n.name));
        return Adapted<D, typename fn_traits<D>::ret, Params>{std::forward<G>(fn), std::move(held)};
    } else {
        return D(std::forward<G>(fn));
    }
}

}  // namespace detail

// A module function: f may take `const kit::Mod &` first, and parameters of the
// kit's types (kit/args.hpp, kit/paths.hpp). Its docstring (a const char *
// among extra) is the whole __doc__.
template <class F, class... Extra>
void def(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
    py::options options;
    options.disable_function_signatures();
    m.def(name,
          detail::adapt<0, Extra...>(m, name, detail::with_mod(m, std::forward<F>(f)), detail::arg_names(extra...)),
          extra...);
    detail::sign(m, name, m.attr(name), name);
}

// Calls the module's main() when the module is started as the program
// (__name__ "__main__"), as "if __name__ == '__main__': main()" would.
void run_if_main(py::module_ &m);
// Defines main() (fn, which may take the module first) and runs it as above.
template <class F, class... Extra>
void def_main(py::module_ &m, F &&fn, const Extra &...extra) {
    def(m, "main", std::forward<F>(fn), extra...);
    run_if_main(m);
}

}  // namespace kit
