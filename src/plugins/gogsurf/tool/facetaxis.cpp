// Normals of grid surfaces: only collects the surface names; the host computes.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

const kit::Row ROWS[] = {
    {"grabob", "Gsurface", kit::GRAB, "Gsurface"},
};

}  // namespace

KIT_MODULE(facetaxis, m) {
    kit::PageSpec spec("Gsurface calculate normal", ROWS);
    spec.widgets = {"QLabel"};
    kit::Page page(m, spec);
    // the grab row tells what to enter; a note sits under it
    page.method("setup_page", [](const kit::Mod &M, py::object self) {
        py::object tr = M["_"];
        py::list kinds;
        kinds.append("Gsurface");
        py::object row = self.attr("create_grabob")(tr("Gsurface"), py::arg("default") = tr("gsurfaces seperated by comma"),
                                                    py::arg("geom") = kinds);
        self.attr("grabob") = row;
        py::object layout = self.attr("layout");
        layout.attr("addWidget")(row);
        layout.attr("addWidget")(M["QLabel"](tr("Not work yet")));
        layout.attr("addWidget")(self.attr("create_action")());
    });
    page.build();
}
