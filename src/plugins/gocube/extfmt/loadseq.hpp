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

// A value of a cube's grid (dict_vidx) through the door of values: a masked
// one is refused naming its key, a missing key is that key's KeyError.
inline py::object grid_value(py::handle grid, const char *key) {
    py::object v = grid[key];
    kit::refuse_masked(v, key);
    return v;
}

// The amount of lines a grid gives one axis (IL_AMNT, XL_AMNT or DP_AMNT), as
// the grid's own formatting takes it: a whole number, also given as a float
// (6.0) or a text that spells a decimal integer ("6"); 3.5, "6.0", a bool or
// anything else is refused naming the key (kit::grid_count).
inline long long grid_amount(py::handle grid, const char *key) { return kit::grid_count<long long>(grid[key], key); }

// A line number or a step of the grid (IL_FRST, XL_NCRT, ...), as amounts are
// taken but for the count (kit::grid_whole).
inline long long grid_line(py::handle grid, const char *key) { return kit::grid_whole<long long>(grid[key], key); }

// The last lines a grid gives (IL_LAST, XL_LAST, each where it is given) must
// be where its first line and step lead over the array's lines: else the
// file would number the lines otherwise than the grid, and a cube whose
// IL_LAST says 7 would read back ending at 5. A ValueError names the key.
inline void check_last_lines(py::handle grid, long long nil, long long nxl) {
    const std::pair<const char *, long long> axes[2] = {{"IL", nil}, {"XL", nxl}};
    for (const auto &[ax, amount] : axes) {
        const std::string p(ax), key = p + "_LAST";
        if (!grid.contains(py::str(key))) continue;
        const long long first = grid_line(grid, (p + "_FRST").c_str()), step = grid_line(grid, (p + "_NCRT").c_str());
        const py::int_ want = py::int_(first) + py::int_(step) * py::int_(amount - 1);
        if (!py::int_(grid_line(grid, key.c_str())).equal(want))
            kit::raise_obj(PyExc_ValueError,
                           kit::format("{} = {!r} is not the last line: {}_FRST {} by {}_NCRT {} over {}_AMNT {} lines "
                                       "ends at {}",
                                       key, grid[py::str(key)], ax, first, ax, step, ax, amount, want));
    }
}

// The cube array of an exported property, refused before anything is written
// unless it is the grid's: an array of real numbers (a complex, text or object
// array is a TypeError naming the property; a value that 32-bit floats cannot
// hold a ValueError) in three dimensions, each as large as the grid's amount of
// that axis (a ValueError naming the key and both sizes). Traces are numbered
// from the grid: an array of another shape would have its traces written on
// the wrong lines.
inline py::array exported_array(py::handle grid, py::handle array, py::handle prop_name) {
    py::array a = kit::float32_values(array, kit::format("property {}", prop_name));
    if (a.ndim() != 3)
        kit::raise_obj(PyExc_ValueError, kit::format("property {} holds an array of {} dimensions; a cube's has 3 "
                                                     "(IL_AMNT, XL_AMNT, DP_AMNT)",
                                                     prop_name, a.ndim()));
    const char *const keys[3] = {"IL_AMNT", "XL_AMNT", "DP_AMNT"};
    const char *const lines[3] = {"inlines", "crosslines", "samples"};
    for (int axis = 0; axis < 3; ++axis) {
        const long long n = grid_amount(grid, keys[axis]);
        if (n != a.shape(axis))
            kit::raise_obj(PyExc_ValueError,
                           kit::format("{} = {}, but the array of property {} holds {} {} (its shape is {})",
                                       keys[axis], n, prop_name, a.shape(axis), lines[axis], a.attr("shape")));
    }
    return a;
}

}  // namespace loadseq
