// The Point data object: vertices with their stamps, named per-vertex
// properties, a marker style and visuals per viewer, saved component by
// component to the project database. Line and Label derive from it, so every
// call between its operations goes through the instance.
#include "plugins/gopoint/point/parts.hpp"

namespace py = pybind11;

namespace {

using point_parts::truthy;

// The optional point-in-polygon libraries: a missing one leaves its names None
// and its flag false, with a warning on standard output.
void load_optional_libraries(py::module_ &m) {
    // Each library has its own try, so a missing matplotlib does not stop shapely from being
    // loaded.
    try {
        m.attr("mpltpath") = py::module_::import("matplotlib.path");
        m.attr("point_in_polygon_use_mpltpath") = true;
    } catch (py::error_already_set &e) {
        // Only an ImportError, which includes ModuleNotFoundError, counts as a missing library.
        // Any other error goes on and makes the import of this module fail.
        if (!e.matches(PyExc_ImportError)) throw;
        m.attr("mpltpath") = py::none();
        m.attr("point_in_polygon_use_mpltpath") = false;
        kit::print_items("WARNING: matplotlib not found");
    }
    try {
        // Shapely's Point is bound as ShapelyPoint because this module's own class takes the name
        // Point.
        kit::bind(m, {{"shapely.geometry.polygon", "Polygon"}, {"shapely.geometry", "Point", "ShapelyPoint"}});
        m.attr("point_in_polygon_use_shapely") = true;
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError)) throw;
        // Both names are reset, since the first may have been bound before the second failed.
        m.attr("Polygon") = py::none();
        m.attr("ShapelyPoint") = py::none();
        m.attr("point_in_polygon_use_shapely") = false;
        kit::print_items("WARNING: shapely not found");
    }
}

// The constructor, the accessors and the coordinate operations.
void add_core(kit::ClassBuilder &cb) {
    cb.doc("Vertex-based data object: vertices with stamps, named properties, a marker "
           "style and visuals per viewer.");
    cb.attr("NAME", py::str("Point"));
    cb.attr("geometry_type", py::str("Point"));
    // The key under which a property's dictionary holds its values: property "X" is read as
    // prop["X"]["array1d"]. Methods read it through the instance, so a derived class can replace
    // it.
    cb.attr("prop_array_key", py::str("array1d"));

    cb.init(
        [](const kit::Mod &M, py::object self, py::object name) {
            self.attr("_name") = name;
            py::dict vertexes;
            // The key exists from the start, so readers of an empty object get None rather than a
            // KeyError.
            vertexes["xyz"] = py::none();
            kit::stamp(M, vertexes, "xyz", kit::Stamp::NEW);
            self.attr("vertexes") = vertexes;
            self.attr("prop") = py::dict();
            self.attr("current_property") = py::none();
            self.attr("db_sqlite") = py::none();
            self.attr("xplot_prop") = py::none();
            self.attr("vs2d") = py::dict();
            self.attr("vs3d") = py::dict();
            self.attr("atom_style") = py::none();
            self.attr("survey") = py::none();
            self.attr("axes") = py::none();
            self.attr("xyz_range") = py::none();
            // Called last, when every field above exists. A derived class's override also runs
            // here, before any field that its own constructor sets after calling this one.
            self.attr("set_atom_style")();
        },
        py::arg("name") = py::none(),
        "Make an empty point object: no vertices, no properties, the default marker style.\n\n"
        "name: the object's name, stored unchanged (None when not given).");

    // Needs coordinates: while xyz is None, reading the count raises AttributeError.
    cb.property(
        "n_vertexes",
        py::cpp_function([](py::object self) -> py::object {
            return self.attr("vertexes")["xyz"].attr("shape")[py::int_(0)];
        }),
        py::none(), "Number of vertices (rows of xyz).");

    // Only records the names. The stored coordinates stay as they are until set_vertexes is called
    // without an array, and a name that is not in prop shows up only then, as a KeyError.
    cb.method(
        "set_axes",
        [](const kit::Mod &M, py::object self, py::object xyz_names) {
            self.attr("axes") =
                xyz_names.is_none() ? M["COORDINATE_PROPERTY_NAMES"] : xyz_names;
        },
        py::arg("xyz_names") = py::none(),
        "Take three named properties as the X, Y and Z of the vertices.\n\n"
        "xyz_names: a sequence of three property names, in X, Y, Z order; None takes the host's "
        "COORDINATE_PROPERTY_NAMES.");

    cb.method(
        "make_vertexes",
        [](const kit::Mod &M, py::object self) {
            // axes is None after construction, so set_axes has to come before this.
            std::vector<py::object> names = kit::unpack(self.attr("axes"), 3);
            py::object prop = self.attr("prop");
            py::object key = self.attr("prop_array_key");
            py::tuple cols(3);
            // The columns follow the order of the names in axes, and the three arrays must have
            // equal length or column_stack raises. Three arrays of 5 values give a (5, 3) result.
            for (size_t i = 0; i < 3; ++i) cols[i] = prop[names[i]][key];
            // float32 keeps about seven significant digits, so large map coordinates are rounded:
            // 6543210.3 becomes 6543210.5. The property arrays keep their own precision.
            py::object np = M["np"];
            // column_stack always builds a new array; astype skips a second copy
            return np.attr("column_stack")(cols).attr("astype")(np.attr("float32"),
                                                                 py::arg("copy") = false);
        },
        "Build a new float32 (n, 3) coordinate array from the three axis properties (set_axes), one row per vertex.");

    // xyz_range is not recomputed here; after a change of coordinates it keeps its old value until
    // set_xyz_range is called.
    cb.method(
        "set_vertexes",
        [](const kit::Mod &M, py::object self, py::object vertexes, py::object save) {
            if (vertexes.is_none()) vertexes = self.attr("make_vertexes")();
            // The truth test can raise, for instance on an array of several values, so it runs
            // before anything is stored. A failure here or in make_vertexes leaves the old
            // coordinates and their stamp together.
            bool due = truthy(save);
            // No copy is made: a caller that later writes into the same array changes this object
            // without a new stamp.
            self.attr("vertexes")["xyz"] = vertexes;
            kit::stamp(M, self.attr("vertexes"), "xyz", due);
        },
        py::arg("vertexes") = py::none(), py::arg("save") = true,
        "Store the coordinates and stamp them.\n\n"
        "vertexes: the (n, 3) coordinate array, held as given; None builds it with make_vertexes.\n"
        "save: true when the new coordinates still have to be saved with the project, false when they are as stored.");

    // Writing into the returned array changes the object but leaves its stamp as it was; passing
    // the result to set_vertexes renews the stamp.
    cb.method(
        "get_vertexes", [](py::object self) -> py::object { return self.attr("vertexes")["xyz"]; },
        "Return the stored (n, 3) coordinate array itself (None before the first set).");

    cb.method(
        "make_xyz_range",
        [](const kit::Mod &M, py::object self) {
            py::object np = M["np"];
            py::object xyz = self.attr("vertexes")["xyz"];
            // Vertices (1, 5, 9) and (4, 2, 7) give [[1, 2, 7], [4, 5, 9]]: each column is reduced
            // on its own, so a row need not be a real vertex. A NaN makes both limits of its
            // column NaN, and an array without rows raises ValueError.
            return np.attr("vstack")(py::make_tuple(np.attr("amin")(xyz, py::arg("axis") = 0),
                                                    np.attr("amax")(xyz, py::arg("axis") = 0)));
        },
        "Return a new (2, 3) array: the minima of X, Y and Z over the vertices in row 0, the maxima in row 1.");

    // The range is stored as a snapshot. It is computed through the instance, so a derived class
    // can supply its own make_xyz_range.
    cb.method(
        "set_xyz_range",
        [](py::object self, py::object xyz_range) {
            self.attr("xyz_range") =
                xyz_range.is_none() ? self.attr("make_xyz_range")() : xyz_range;
        },
        py::arg("xyz_range") = py::none(),
        "Store the range of the coordinates that the host's view-all reads.\n\n"
        "xyz_range: a (2, 3) array of minima over maxima; None computes it with make_xyz_range.");

    cb.method(
        "set_survey", [](py::object self, py::object survey) { self.attr("survey") = survey; },
        py::arg("survey"),
        "Link the survey whose geometry converts map XY to line numbers (calc_line_numbers).\n\n"
        "survey: a Survey object, stored without a check.");

    cb.method(
        "set_xplot_prop",
        [](py::object self, py::object px_name, py::object py_name) {
            self.attr("xplot_prop") = py::make_tuple(px_name, py_name);
        },
        py::arg("px_name"), py::arg("py_name"),
        "Name the properties on the cross plot's axes: xplot_prop becomes (px_name, py_name).\n\n"
        "px_name: the property on the X axis.\n"
        "py_name: the property on the Y axis.");
}

}  // namespace

KIT_MODULE(point, m) {
    m.attr("__doc__") = "The Point data object: vertices, properties, marker style and visuals.";
    kit::bind(m, {{"tavra.utils.envars", "point_in_polygon_use_mpltpath"},
                  {"tavra.utils.envars", "point_in_polygon_use_shapely"},
                  {"copy"},
                  {"datetime", "datetime"},
                  {"numpy", nullptr, "np"}});
    // Must follow the bindings above: they bring in the host's values for the two point-in-polygon
    // flags, and this call overwrites them with what could really be imported. In the other order
    // the host's values would win.
    load_optional_libraries(m);
    kit::bind(m, {{"tavra.utils.plotting", "ATOM_STYLE"},
                  {"tavra.utils.logger", "logger"},
                  {"tavra.utils.convert_grid", "xy2ln"},
                  {"tavra.utils.envars", "COORDINATE_PROPERTY_NAMES"},
                  {"tavra.utils.property_operations", "add_property"},
                  {"tavra.utils.property_operations", "set_clip"},
                  {"tavra.utils.property_operations", "set_gradient"},
                  {"tavra.utils.property_operations", "make_colormap"},
                  {"tavra.utils.property_operations", "set_current_property"},
                  {"tavra.widgets.property_table", "add_array_percentile"},
                  {"tavra.utils.envars", "DELIMITER2CHAR"},
                  {"tavra.utils.envars", "LMT_LST_DELTA"},
                  {"tavra.utils.dbsqlite", "DBSQLite"},
                  {".visual", "Markers"}});

    kit::ClassBuilder cb(m, "Point");
    // Every group adds its members to the same builder, and build() then makes the class from
    // them, so a new group belongs before that call.
    add_core(cb);
    point_parts::add_properties(cb);
    point_parts::add_persistence(cb);
    point_parts::add_styles(cb);
    point_parts::add_edits(cb);
    point_parts::add_export(cb);
    cb.build();
    // These go on the module itself rather than the class, so they take m and come after the class
    // is built.
    point_parts::add_module_functions(m);
}
