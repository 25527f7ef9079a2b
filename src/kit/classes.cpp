/*
 * Collects a name, bases and a namespace, and turns them into a Python class when build() runs.
 * The constructor gets the metaclass and its namespace from types.prepare_class; the adders write
 * into that one namespace, where a later entry replaces an earlier one of the same name. Entries
 * belong before build(), because type copies the namespace.
 */
#include "kit/classes.hpp"

#include "kit/py.hpp"

namespace kit {

ClassBuilder::ClassBuilder(py::module_ m, std::string name, py::tuple bases, std::string qualname)
    : m_(std::move(m)),
      name_(std::move(name)),
      qualname_(qualname.empty() ? name_ : std::move(qualname)),
      bases_(std::move(bases)),
      cls_(std::make_shared<py::object>()) {
    py::tuple prepared = py::module_::import("types").attr("prepare_class")(name_, bases_);
    meta_ = prepared[0];
    ns_ = prepared[1];
    ns_["__module__"] = m_.attr("__name__");
    ns_["__qualname__"] = qualname_;
}

std::string ClassBuilder::internal_name(const char *name) const {
    std::string n = name;
    // "__init__" becomes "_kit__init__": under its own name pybind11 would take the function for a
    // constructor of one of its own types.
    if (n == "__init__" || n == "__setstate__" || n == "__new__") return "_kit" + n;
    return n;
}

ClassBuilder &ClassBuilder::doc(const std::string &text) {
    ns_["__doc__"] = py::str(text);
    return *this;
}

ClassBuilder &ClassBuilder::attr(const char *name, py::object value) {
    ns_[name] = std::move(value);
    return *this;
}

ClassBuilder &ClassBuilder::add_method(const char *name, py::cpp_function fn) {
    // A plain built-in function does not bind self when looked up on an instance; this wrapper
    // does. It returns a new reference, hence the steal.
    ns_[name] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
    return *this;
}

ClassBuilder &ClassBuilder::add_static(const char *name, py::cpp_function fn) {
    ns_[name] = builtins().attr("staticmethod")(fn);
    return *this;
}

ClassBuilder &ClassBuilder::add_classmethod(const char *name, py::cpp_function fn) {
    ns_[name] = builtins().attr("classmethod")(fn);
    return *this;
}

ClassBuilder &ClassBuilder::property(const char *name, py::cpp_function getter, py::object setter,
                                     const char *doc) {
    ns_[name] = builtins().attr("property")(getter, setter, py::none(),
                                            doc ? py::object(py::str(doc)) : py::none());
    return *this;
}

py::object ClassBuilder::build(bool store_in_module) {
    *cls_ = meta_(name_, bases_, ns_);
    if (store_in_module) m_.attr(name_.c_str()) = *cls_;
    return *cls_;
}

}  // namespace kit
