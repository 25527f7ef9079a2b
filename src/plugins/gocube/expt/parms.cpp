// Export of one cube property to a qmx parm/seis pair: the grabbed cube's
// properties fill the list.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

// sized for 20 characters, also while the list is empty
void widen(const kit::Mod &, py::handle row) { row.attr("combobox").attr("setMinimumContentsLength")(20); }

const kit::Row ROWS[] = {
    {"grabob", "Output cube", kit::GRAB, "Cube"},
    {"property", "Property", kit::COMBO, nullptr, 0, nullptr, nullptr, {}, widen},
    {"file", "Parms name", kit::NEWFILE},
};

}  // namespace

KIT_MODULE(parms, m) {
    kit::Page page(m, kit::PageSpec("Export cube to parms file", ROWS));
    // A cube without a current property (none at all, or one it does not hold)
    // keeps Qt's own selection: the grab is a slot, and an error there could end
    // the application.
    page.method("load_object", [](py::object self) {
        py::object cube = self.attr("object");
        kit::fill_combo(self.attr("property").attr("combobox"), kit::builtins().attr("list")(cube.attr("prop")),
                        cube.attr("current_property"));
    }, "Fill the property list from the cube the user grabbed (self.object), its current property chosen.");
    page.build();
}
