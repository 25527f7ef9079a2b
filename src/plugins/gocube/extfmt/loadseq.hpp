// The loading sequence and the small steps shared by the cube format modules.
#pragma once
#include "kit/kit.hpp"

namespace loadseq {

namespace py = pybind11;

// A new host cube named object_name (by default the file's name without folder and
// extension), filled by fill(cube) and then set up. A failed fill lets the error
// through: no half-filled cube reaches the caller.
template <class F>
py::object load_cube(py::object fufn, py::object object_name, F &&fill) {
    if (object_name.is_none()) {
        py::object os_path = py::module_::import("os.path");
        py::object file = os_path.attr("split")(fufn)[py::int_(1)];
        object_name = os_path.attr("splitext")(file)[py::int_(0)];
    }
    py::object Cube = py::module_::import("tavra.gocube.cube").attr("Cube");
    py::object cube = Cube(object_name);
    fill(cube);
    for (const char *step : {"calc_prop_percentile", "init_xyz_range", "set_section_number",
                             "init_colormap", "set_current_property"})
        cube.attr(step)();
    return cube;
}

// The property to export: the one named, else the cube's current one (chosen
// first when the cube has none).
inline py::object chosen_property(py::object cube, py::object prop_name) {
    if (!prop_name.is_none()) return prop_name;
    if (cube.attr("current_property").is_none()) cube.attr("set_current_property")();
    return cube.attr("current_property");
}

}  // namespace loadseq
