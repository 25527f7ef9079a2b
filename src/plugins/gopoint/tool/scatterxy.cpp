// Cross-plot properties of a point object: a grab lists its properties and
// selects the pair it holds (else its current property); the receiver stores
// the chosen pair with set_xplot_prop.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

const kit::Row ROWS[] = {
    {"grabob", "Input Point", kit::GRAB, "Point"},
    {"propX", "Property X", kit::COMBO, nullptr, kit::PROPS},
    {"propY", "Property Y", kit::COMBO, nullptr, kit::PROPS},
};

}  // namespace

KIT_MODULE(scatterxy, m) {
    kit::PageSpec spec("Cross plot properties", ROWS);
    spec.prefer = "xplot_prop";
    kit::Page page(m, spec);
    auto cls = page.cls_ref();
    page.method(
        "closeEvent",
        [cls](py::object self, py::object event) {
            kit::print_items("closing dialog");
            kit::super(*cls, self).attr("closeEvent")(event);
        },
        py::arg("event"),
        "Print that the page closes, then close it as the base does.\n\n"
        "event: Qt's close event.");
    page.build();
}
