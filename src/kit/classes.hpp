// The class builder: plug-in classes made as real Python classes.
#pragma once

#include "kit/module.hpp"

namespace kit {

namespace detail {

// A method whose other parameters are named gets self named too.
template <class... E>
constexpr bool names_self() {
    return named_args<E...> > 0;
}

}  // namespace detail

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
        const std::string iname = internal_name(name), qualname = qualname_ + "." + name;
        py::cpp_function fn(detail::adapt<0, Extra...>(m_, qualname, detail::with_mod(m_, std::forward<F>(f)),
                                                       detail::arg_names(extra...)),
                            py::name(iname.c_str()), extra...);
        detail::sign(m_, qualname, fn, name);
        return add_static(name, std::move(fn));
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
        const std::string qualname = qualname_ + "." + name;
        auto fn = detail::adapt<1, Extra...>(m_, qualname, detail::with_mod(m_, std::forward<F>(f)),
                                             detail::arg_names(extra...));
        const std::string iname = internal_name(name);  // py::name keeps only the pointer
        py::name n(iname.c_str());
        py::cpp_function made;
        if constexpr (detail::names_self<Extra...>())
            made = py::cpp_function(std::move(fn), n, py::arg("self"), extra...);
        else
            made = py::cpp_function(std::move(fn), n, extra...);
        detail::sign(m_, qualname, made, name);
        return made;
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

}  // namespace kit
