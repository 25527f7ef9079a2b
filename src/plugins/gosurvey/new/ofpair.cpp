// New-survey page: the survey's name, the map X and Y of three corners and the
// lowest and highest inline and crossline numbers, emitted once per confirmation.
#include <climits>

#include "kit/page.hpp"

namespace py = pybind11;

namespace {

// sig_start carries line numbers as Qt ints: a wider number would arrive wrapped
// (3000000000 as -1294967296), so it is refused like any other bad field.
py::object line_number(const kit::Mod &, const kit::Row &row, py::handle, py::handle text) {
    py::object n = kit::builtins().attr("int")(text, 10);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow == 0 && v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < INT_MIN || v > INT_MAX)
        kit::raise(PyExc_ValueError, std::string(row.caption) + ": " + py::str(n).cast<std::string>() +
                                         " is out of range (" + std::to_string(INT_MIN) + " to " +
                                         std::to_string(INT_MAX) + ")");
    return n;
}

const kit::Row ROWS[] = {
    {"name", "Name"},
    {"xOrigin", "X of origin", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"yOrigin", "Y of origin", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"xInlineEnd", "X of far end of first inline", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"yInlineEnd", "Y of far end of first inline", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"xCrosslineEnd", "X of far end of first crossline", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"yCrosslineEnd", "Y of far end of first crossline", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"ilMin", "Minimum inline number", kit::INT, nullptr, kit::NO_WRAP, line_number},
    {"ilMax", "Maximum inline number", kit::INT, nullptr, kit::NO_WRAP, line_number},
    {"xlMin", "Minimum crossline number", kit::INT, nullptr, kit::NO_WRAP, line_number},
    {"xlMax", "Maximum crossline number", kit::INT, nullptr, kit::NO_WRAP, line_number},
};

}  // namespace

KIT_MODULE(ofpair, m) {
    kit::PageSpec spec("New survey from two coordinate systems", ROWS);
    spec.doc = "GUI, from two coordinate systems: XY and IL/XL";
    kit::Page(m, spec).build();
}
