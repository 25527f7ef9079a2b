// What a module records of each function it binds: the parameters' names, in
// order, their kinds (the kit's parameter types, kit/args.hpp and
// kit/paths.hpp), their defaults and how each is passed, in the module's
// __kit_signatures__. kit::def and the class builder record every function
// they bind, and give it the signature that Python's inspect and help() show
// from that record, so that the two cannot differ; the build writes each
// module's stub (.pyi) from it. The tests derive their tables of hostile
// arguments from it, and a parameter of a C++ integer type is recorded as
// such, so a test finds any that bypasses the conversion.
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

// How a parameter is passed, as inspect.Parameter names its kinds.
enum class How { POSITIONAL_ONLY, POSITIONAL_OR_KEYWORD, KEYWORD_ONLY };

// A parameter as py::arg gives it: its name, its default if it has one, and
// how it is passed (py::pos_only and py::kw_only among the arguments).
struct Name {
    std::string name;
    bool has_default = false;
    py::object value{};
    How how = How::POSITIONAL_OR_KEYWORD;
};

// Records the parameters of the function `qualname` of module `m` in its
// __kit_signatures__: of each, in order, (name, kind, has a default, the
// default or None, how it is passed: "POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD",
// "VAR_POSITIONAL", "KEYWORD_ONLY" or "VAR_KEYWORD"). `kinds` holds every
// parameter, `names` those that py::arg names (*args and **kwargs are "args"
// and "kwargs"; a parameter after *args is keyword-only, as pybind11 takes it).
void record(const py::module_ &m, const std::string &qualname, const std::vector<Name> &names,
            const std::vector<std::string> &kinds);

// Gives the function `fn` (a builtin that pybind11 made) the signature that
// __kit_signatures__ records under `qualname`, as CPython reads one from a
// docstring ("name(a, b=None)\n--\n\n" before the text), so that
// inspect.signature and help() show it; and `name`, the name it is stored under
// (the class builder makes __init__ under another one).
void sign(const py::module_ &m, const std::string &qualname, py::handle fn, const char *name);

// "(a, b=None, *, c=1, **kwargs)" of a recorded entry. A default shows as the
// literal Python reads it back as an equal value; any other is a logic_error.
std::string signature_text(py::handle params);

struct Names {
    std::vector<Name> list;
    bool keyword_only = false;
};
template <class E>
void add_name(Names &names, const E &e) {
    const How how = names.keyword_only ? How::KEYWORD_ONLY : How::POSITIONAL_OR_KEYWORD;
    if constexpr (std::is_base_of_v<py::arg_v, E>) {
        names.list.push_back({e.name, true, e.value, how});
    } else if constexpr (std::is_base_of_v<py::arg, E>) {
        names.list.push_back({e.name, false, py::object(), how});
    } else if constexpr (std::is_same_v<E, py::pos_only>) {
        for (Name &n : names.list) n.how = How::POSITIONAL_ONLY;
    } else if constexpr (std::is_same_v<E, py::kw_only>) {
        names.keyword_only = true;
    }
}
template <class... E>
std::vector<Name> arg_names(const E &...extra) {
    Names names;
    (add_name(names, extra), ...);
    return names.list;
}

// A method's first parameter, passed as the one after it is when that one is
// positional-only (pybind11's py::pos_only covers every parameter before it).
inline Name self_name(const std::vector<Name> &names) {
    Name self{"self"};
    if (!names.empty() && names.front().how == How::POSITIONAL_ONLY) self.how = How::POSITIONAL_ONLY;
    return self;
}

}  // namespace detail

}  // namespace kit
