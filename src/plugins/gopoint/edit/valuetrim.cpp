// Keep the vertices of a point object whose value of one property lies in a
// range; a blank bound is sent as None, no limit on that side.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

py::object bound(const kit::Mod &, const kit::Row &, py::handle, py::handle text) {
    py::object stripped = text.attr("strip")();
    if (py::len(stripped) == 0) return py::none();
    return kit::to_float(stripped);
}

const kit::Row ROWS[] = {
    {"grabob", "Input Point", kit::GRAB, "Point"},
    {"prop", "Property", kit::COMBO, nullptr, kit::PROPS},
    {"vmin", "Minimum value", kit::TEXT, nullptr, 0, bound, "object"},
    {"vmax", "Maximum value", kit::TEXT, nullptr, 0, bound, "object"},
};

}  // namespace

KIT_MODULE(valuetrim, m) {
    kit::PageSpec spec("Subset from property value range", ROWS);
    spec.help =
        "If no limit on minimum value, leave it blank.<br>"
        "If no limit on maximum value, leave it blank.<br>";
    kit::Page(m, spec).build();
}
