// What a module records of each function it binds: the parameters' names, in
// order, their kinds (the kit's parameter types, kit/args.hpp and
// kit/paths.hpp) and whether each has a default, in the module's
// __kit_signatures__. kit::def and the class builder record every function
// they bind; the tests derive their tables of hostile arguments from it, and a
// parameter of a C++ integer type is recorded as such, so a test finds any that
// bypasses the conversion.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "kit/args.hpp"

namespace kit {

namespace py = pybind11;

namespace detail {

// What __kit_signatures__ records of a parameter of type P.
template <class P>
std::string param_kind() {
    using D = std::remove_cv_t<std::remove_reference_t<P>>;
    if constexpr (is_arg_v<D>)
        return D::kind();
    else if constexpr (std::is_same_v<D, bool>)
        return "bool";
    else if constexpr (std::is_integral_v<D>)
        return "c++ integer";  // converted by pybind11, past the kit's refusals
    else if constexpr (std::is_floating_point_v<D>)
        return "float";
    else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, py::str>)
        return "str";
    else if constexpr (std::is_same_v<D, py::args>)
        return "*args";
    else if constexpr (std::is_same_v<D, py::kwargs>)
        return "**kwargs";
    else if constexpr (std::is_base_of_v<py::handle, D>)
        return "object";
    else
        return "c++";
}

// A parameter's name as py::arg gives it, and whether it has a default.
struct Name {
    std::string name;
    bool has_default = false;
};

// Records the parameters of the function `qualname` of module `m` in its
// __kit_signatures__: (name, kind, has a default) of each, in order.
void record(const py::module_ &m, const std::string &qualname, const std::vector<Name> &names,
            const std::vector<std::string> &kinds);

template <class E>
void add_name(std::vector<Name> &names, const E &e) {
    if constexpr (std::is_base_of_v<py::arg_v, E>)
        names.push_back({e.name, true});
    else if constexpr (std::is_base_of_v<py::arg, E>)
        names.push_back({e.name, false});
}
template <class... E>
std::vector<Name> arg_names(const E &...extra) {
    std::vector<Name> names;
    (add_name(names, extra), ...);
    return names;
}

}  // namespace detail

}  // namespace kit
