// A triangulated surface from a point object: its vertices, every property and
// its current property.
#include "kit/kit.hpp"

namespace py = pybind11;

KIT_MODULE(new, m) {
    m.attr("__doc__") = "A triangulated surface from a point object.";
    // The two leading dots make this a relative import, so it depends on where this module sits in
    // the package tree. The function below looks the class up on the module by the name bound
    // here.
    kit::bind(m, {{"..surface", "Tsurface"}});

    kit::def(
        m, "ofscatters",
        [](const kit::Mod &M, py::object points, py::object name) {
            py::object xyz = points.attr("vertexes")[py::str("xyz")];
            py::object surface = M["Tsurface"](py::arg("name") = name, py::arg("vertexes") = xyz);
            surface.attr("set_triangles")();
            py::object prop = points.attr("prop");
            // Iterating yields the names, which then index prop again for the entry that holds the
            // array. An empty prop adds nothing.
            for (py::handle prop_name : prop) {
                py::object array = prop[prop_name][points.attr("prop_array_key")];
                surface.attr("add_property")(prop_name, py::arg("array") = array);
            }
            // Comes after the loop, so the properties taken from the points are already on the
            // surface when one is named current.
            surface.attr("set_current_property")(py::arg("prop_name") = points.attr("current_property"));
            surface.attr("set_xyz_range")();
            return surface;
        },
        py::arg("points"), py::arg("name"),
        "Return a new triangulated surface on a point object's vertices, triangulated, with its properties and "
        "current property.\n\n"
        "points: the point object whose vertices the surface joins.\n"
        "name: the new surface's name.");
}
