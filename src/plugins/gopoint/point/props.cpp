// Named per-vertex properties. The records themselves belong to the host's
// property operations; the object forwards to them and adds table columns,
// data updates and a per-vertex report.
#include "plugins/gopoint/point/parts.hpp"

namespace py = pybind11;

namespace point_parts {

// Most of these methods hand self and their arguments to the host function of the same name in M.
// init_property and update_property build on them and call them through self, so a subclass's
// replacement takes effect there as well.
void add_properties(kit::ClassBuilder &cb) {
    cb.method(
        "add_property",
        [](const kit::Mod &M, py::object self, py::object prop_name, py::kwargs kwargs) {
            // load_from_sqlite_props relies on this pass-through: its array, clip, gradient and
            // save keywords reach the host without being named here.
            M["add_property"](self, prop_name, **kwargs);
        },
        py::arg("prop_name"),
        "Add a property through the host's add_property.\n\n"
        "prop_name: the new property's name.\n"
        "kwargs: handed on unchanged; array= gives its data, one value per vertex.");

    cb.method(
        "set_clip",
        [](const kit::Mod &M, py::object self, py::object prop_name, py::object clip) {
            M["set_clip"](self, prop_name, py::arg("clip") = clip);
        },
        py::arg("prop_name"), py::arg("clip") = py::none(),
        "Set the clip that colours the property's values, through the host.\n\n"
        "prop_name: the property's name.\n"
        "clip: [min, max] of the colour scale; None takes the host's default from the data.");

    cb.method(
        "set_gradient",
        [](const kit::Mod &M, py::object self, py::object prop_name, py::object gradient) {
            M["set_gradient"](self, prop_name, py::arg("gradient") = gradient);
        },
        py::arg("prop_name"), py::arg("gradient") = py::none(),
        "Set the colour gradient of the property's plotting, through the host.\n\n"
        "prop_name: the property's name.\n"
        "gradient: the gradient, a dictionary; None takes the host's default.");

    cb.method(
        "make_colormap",
        [](const kit::Mod &M, py::object self, py::object prop_name) {
            M["make_colormap"](self, prop_name);
        },
        py::arg("prop_name"),
        "Rebuild the property's colour map from its clip and gradient, through the host.\n\n"
        "prop_name: the property's name.");

    cb.method(
        "set_current_property",
        [](const kit::Mod &M, py::object self, py::kwargs kwargs) {
            // Only keywords are accepted, so the name must be given as prop_name=...; a positional
            // name raises TypeError.
            M["set_current_property"](self, **kwargs);
        },
        "Make a property current, through the host; the markers take its colours.\n\n"
        "kwargs: prop_name= names the property; without it the host chooses one.");

    cb.method(
        "update_prop_percentiles",
        [](const kit::Mod &M, py::object self, py::object prop_name) {
            // Unlike its neighbours, this passes the property's record rather than the object and
            // a name. An unknown name therefore raises KeyError here, before the host is called.
            M["add_array_percentile"](self.attr("prop")[prop_name]);
        },
        py::arg("prop_name"),
        "Refresh the property's percentiles from its data array, through the host.\n\n"
        "prop_name: the property's name.");

    cb.method(
        "init_property",
        [](py::object self, py::object prop_names, py::object prop_array) {
            // The counts are compared before anything is added, so a mismatch leaves the object
            // unchanged. Two names with an array of shape (100, 3) raise ValueError ending in "2
            // != 3". A one-dimensional array has no shape[1] and raises IndexError.
            py::ssize_t n_names = py::len(prop_names);
            py::object n_cols = prop_array.attr("shape")[py::int_(1)];
            if (!n_cols.equal(py::int_(n_names)))
                kit::raise_obj(PyExc_ValueError,
                               py::str("The number of properties is not equal to "
                                       "the number of data columns: {} != {}")
                                   .format(n_names, n_cols));
            int i = 0;
            for (py::handle name : prop_names) {
                // The counter advances after use, pairing names and columns in order: for shape
                // (4, 2) the first name gets column 0 and the second column 1, four values each.
                py::object column = prop_array[kit::column_key(i++)];
                self.attr("add_property")(name, py::arg("array") = column);
            }
            // Called once after the loop, when all the new properties are there to choose from,
            // and also when the list of names is empty.
            self.attr("set_current_property")();
        },
        py::arg("prop_names"), py::arg("prop_array"),
        "Add one property per column of a table, then let the host choose the current one.\n\n"
        "prop_names: a list of m property names.\n"
        "prop_array: an array of shape (n, m), one column per property.");

    cb.method(
        "update_property",
        [](py::object self, py::object prop_name, py::object array1d) {
            // Only the data entry of the existing record is replaced; its other entries stay. An
            // unknown name raises KeyError. The length is not checked here, so the caller must
            // supply one value per vertex.
            self.attr("prop")[prop_name][self.attr("prop_array_key")] = array1d;
            // No clip is passed, so the host derives one from the new data and a range set by hand
            // is not kept. This has to precede make_colormap, which builds the map from the clip.
            // The method itself sends nothing to the visuals; update_plots_by_prop does that.
            self.attr("set_clip")(prop_name);
            self.attr("make_colormap")(prop_name);
        },
        py::arg("prop_name"), py::arg("array1d"),
        "Replace a property's data array, then refresh its clip and colour map.\n\n"
        "prop_name: an existing property's name.\n"
        "array1d: its new data, one value per vertex.");

    cb.method(
        "print_properties",
        [](const kit::Mod &M, py::object self, py::object index) {
            // one position: NumPy would take a list, a bool or a mask as well
            py::int_ at(kit::vertex_position(index));
            // The index has already been converted at this point, so one that is refused leaves no
            // partial report in the log.
            kit::log(M, "info", kit::format("Object name: {}", self.attr("name")));
            kit::log(M, "info", kit::format("Vertex index = {}", index));
            py::object prop = self.attr("prop");
            // Sorting gives a report in name order, whatever order the properties were added in.
            // An object without properties logs just the two lines above.
            for (py::handle name : kit::builtins().attr("sorted")(prop))
                kit::log(M, "info", kit::format("{} = {}", name, prop[name]["array1d"][at]));
        },
        py::arg("index"),
        "Log the object's name, the index and every property's value at one vertex.\n\n"
        "index: the vertex's position, from 0.");
}

}  // namespace point_parts
