// Grid surface from a point object: the surface gridding page with a point
// object as its input.
#include "kit/page.hpp"

#include "plugins/gogsurf/new/inputrow.hpp"

namespace py = pybind11;

KIT_MODULE(ofscatter, m) {
    kit::PageSpec spec("Create Gsurf from Point");
    spec.base = "BaseDialog";
    spec.imports = {{".oftrimesh", "Dialog", "BaseDialog"}};
    spec.main = false;
    kit::Page page(m, spec);  // its constructor only calls BaseDialog's
    page.method("setup_page_input", [](const kit::Mod &M, py::object self) {
        inputrow::add_input_row(M, self, "Input Point", "Point");
    }, "Lay out the input row: the point object to grid.");
    page.build();
}
