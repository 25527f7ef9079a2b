#include "kit/signatures.hpp"

namespace kit {

namespace detail {

void record(const py::module_ &m, const std::string &qualname, const std::vector<Name> &names,
            const std::vector<std::string> &kinds) {
    py::dict table;
    if (py::hasattr(m, "__kit_signatures__")) {
        table = m.attr("__kit_signatures__");
    } else {
        m.attr("__kit_signatures__") = table;
    }
    py::list params;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const bool named = i < names.size();
        params.append(py::make_tuple(py::str(named ? names[i].name : ""), py::str(kinds[i]),
                                     py::bool_(named && names[i].has_default)));
    }
    table[py::str(qualname)] = py::tuple(params);
}

}  // namespace detail

}  // namespace kit
