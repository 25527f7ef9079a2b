// Edits of a Point: clip by property range, crop by polygon, translation,
// depth flip, line numbers; the module's own point-in-polygon test.
//
// Clip and crop first decide which vertices stay, then hand the kept indexes
// to the instance's keep_vertexes, which Line and Label extend to trim their
// own per-vertex components. Every edit stamps xyz as still to be saved:
// properties are written whole at every save, so the coordinates must follow.
#include "core/geom/ray_casting.hpp"

#include "plugins/gopoint/point/parts.hpp"

namespace py = pybind11;

namespace point_parts {

namespace {

// a <op> b of Python (elementwise for arrays)
py::object compare(py::handle a, py::handle b, int op) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

double number(py::handle o) {
    if (PyFloat_Check(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
    if (PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr()) || !PyNumber_Check(o.ptr()))
        kit::raise(PyExc_TypeError, std::string("a coordinate must be a number, not '") +
                                        Py_TYPE(o.ptr())->tp_name + "'");
    double v = PyFloat_AsDouble(o.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// The polygon as x0, y0, x1, y1, ...; read vertex by vertex from vertex 0, so
// an empty polygon fails on vertex 0 and a vertex that is not a pair fails
// with the interpreter's unpacking error.
std::vector<double> ring_of(py::handle poly) {
    py::ssize_t n = py::len(poly);
    std::vector<double> ring;
    ring.reserve(2 * size_t(n));
    for (py::ssize_t i = 0; i < std::max<py::ssize_t>(n, 1); ++i) {
        py::object vertex = py::reinterpret_borrow<py::object>(poly)[py::int_(i)];
        std::vector<py::object> v = kit::unpack(vertex, 2);
        ring.push_back(number(v[0]));
        ring.push_back(number(v[1]));
    }
    return ring;
}

// True while the module's ray_tracing_method is still the one defined here
// (a test or a caller may have put another in its place).
bool own_ray_tracing(py::handle f) {
    return PyCFunction_Check(f.ptr()) &&
           std::string(py::str(f.attr("__name__"))) == "ray_tracing_method";
}

// One flag per row of the (n, 2) XY array, by the C++ ray casting over the
// whole array with the GIL released.
py::array_t<bool> ray_cast_rows(py::object xyz, py::object xy, py::handle polygon,
                                const kit::Mod &M) {
    py::object np = M["np"];
    py::ssize_t n = py::len(xy);
    py::array_t<bool> flags(n);
    if (n == 0) return flags;  // no vertex, so the polygon is never read
    std::vector<double> ring = ring_of(polygon);

    // Read X and Y straight from a float32 or float64 coordinate array.
    py::array src;
    auto usable = [&](py::handle a) {
        if (!py::isinstance<py::array_t<float>>(a) && !py::isinstance<py::array_t<double>>(a))
            return false;
        py::array arr = py::reinterpret_borrow<py::array>(a);
        return arr.ndim() == 2 && arr.shape(1) >= 2;
    };
    if (usable(xyz))
        src = py::reinterpret_borrow<py::array>(xyz);
    else
        src = np.attr("ascontiguousarray")(xy, py::arg("dtype") = np.attr("float64"));
    const bool f32 = py::isinstance<py::array_t<float>>(src);
    const char *base = static_cast<const char *>(src.data());
    const py::ssize_t row = src.strides(0), col = src.strides(1);
    std::uint8_t *out = reinterpret_cast<std::uint8_t *>(flags.mutable_data());
    {
        py::gil_scoped_release release;
        geom::RayCaster rc(ring.data(), ring.size() / 2);
        if (f32)
            rc.classify<float>(base, row, base + col, row, size_t(n), out);
        else
            rc.classify<double>(base, row, base + col, row, size_t(n), out);
    }
    return flags;
}

// One flag per row, by a point test called vertex after vertex with X and Y.
template <class Test>
py::array_t<bool> rows_one_by_one(py::object xy, const kit::Mod &M, Test test) {
    py::object np = M["np"];
    py::array_t<double> pts = np.attr("asarray")(xy, py::arg("dtype") = np.attr("float64"));
    py::ssize_t n = pts.shape(0);
    py::array_t<bool> flags(n);
    auto p = pts.unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i)
        flags.mutable_at(i) = truthy(test(py::float_(p(i, 0)), py::float_(p(i, 1))));
    return flags;
}

// Which vertices lie inside the polygon, by the first method the module found.
py::object inside_flags(py::object self, py::object polygon, const kit::Mod &M) {
    py::object xyz = self.attr("vertexes")["xyz"];
    py::object xy = kit::xy_columns(xyz);
    if (truthy(M["point_in_polygon_use_mpltpath"]))
        return M["mpltpath"].attr("Path")(polygon).attr("contains_points")(xy);
    if (truthy(M["point_in_polygon_use_shapely"])) {
        py::object contains = M["Polygon"](polygon).attr("contains");
        py::object make_point = M["ShapelyPoint"];
        return rows_one_by_one(xy, M, [&](py::object x, py::object y) {
            return contains(make_point(x, y));
        });
    }
    py::object test = M["ray_tracing_method"];
    if (own_ray_tracing(test)) return ray_cast_rows(xyz, xy, polygon, M);
    return rows_one_by_one(xy, M, [&](py::object x, py::object y) { return test(x, y, polygon); });
}

// Keep the vertices at `index` (ascending positions) and show the result.
void apply_selection(py::object self, py::object index, const kit::Mod &M) {
    self.attr("keep_vertexes")(index);
    kit::stamp(M, self.attr("vertexes"), "xyz", true);
    py::object xyz = self.attr("vertexes")["xyz"];
    self.attr("update_vs2d")(py::arg("pos") = kit::xy_columns(xyz));
    self.attr("update_vs3d")(py::arg("pos") = xyz);
}

}  // namespace

void add_edits(kit::ClassBuilder &cb) {
    cb.method(
        "keep_vertexes",
        [](py::object self, py::object index) {
            py::object key = self.attr("prop_array_key");
            py::object vertexes = self.attr("vertexes");
            py::ssize_t n = kit::Int<py::ssize_t>::of(self.attr("n_vertexes"), "n_vertexes");
            // positions only: NumPy would take a bool, a mask or a scalar too,
            // and leave xyz of another shape
            py::array_t<py::ssize_t> at = kit::vertex_positions(index, n);
            py::list items = py::list(self.attr("prop").attr("items")());
            // Select everything first: an array that cannot take the selection
            // fails before any component is trimmed.
            std::vector<py::object> kept;
            for (py::handle item : items) kept.push_back(item[py::int_(1)][key][at]);
            py::object xyz = vertexes["xyz"][at];
            for (size_t i = 0; i < kept.size(); ++i) {
                py::object name = items[i][py::int_(0)];
                items[i][py::int_(1)][key] = kept[i];
                self.attr("update_prop_percentiles")(name);
            }
            vertexes["xyz"] = xyz;
        },
        py::arg("index"),
        "Keep only the vertices at the given positions, in xyz and in every property; subclasses trim their own "
        "per-vertex components here too.\n\n"
        "index: the positions kept, a list or array of integers, negative ones counting from the end.");

    cb.method(
        "valuetrim",
        [](const kit::Mod &M, py::object self, py::object prop_name, py::object vmin, py::object vmax) {
            py::object np = M["np"];
            py::object values = self.attr("prop")[prop_name][self.attr("prop_array_key")];
            // An open bound ignores NaN values; a NaN value itself never passes.
            py::object lo = vmin.is_none() ? np.attr("nanmin")(values) : vmin;
            py::object hi = vmax.is_none() ? np.attr("nanmax")(values) : vmax;
            py::object keep = np.attr("logical_and")(compare(values, lo, Py_GE),
                                                     compare(values, hi, Py_LE));
            apply_selection(self, np.attr("where")(keep)[py::int_(0)], M);
        },
        py::arg("prop_name"), py::arg("vmin") = py::none(),
        py::arg("vmax") = py::none(),
        "Keep the vertices whose value of a property lies between two bounds, both included; the visuals follow.\n\n"
        "prop_name: the name of the property whose values decide.\n"
        "vmin: the lower bound; None takes the property's minimum.\n"
        "vmax: the upper bound; None takes the property's maximum.");

    cb.method(
        "fencekeep",
        [](const kit::Mod &M, py::object self, py::object polygon) {
            py::object np = M["np"];
            py::object flags = np.attr("asarray")(inside_flags(self, polygon, M),
                                                  py::arg("dtype") = np.attr("bool_"));
            apply_selection(self, np.attr("flatnonzero")(flags), M);
        },
        py::arg("polygon"),
        "Keep the vertices whose X and Y lie inside a polygon; the visuals follow.\n\n"
        "polygon: the polygon, a sequence of (X, Y) pairs.");

    cb.method(
        "translate_xyz",
        [](const kit::Mod &M, py::object self, py::object x, py::object y, py::object z) {
            py::object xyz = self.attr("vertexes")["xyz"];
            const py::object shifts[3] = {x, y, z};
            for (int i = 0; i < 3; ++i) {
                if (!truthy(compare(shifts[i], py::int_(0), Py_NE))) continue;
                py::tuple key = kit::column_key(i);
                py::object column = xyz[key];
                column += shifts[i];
                xyz[key] = column;
            }
            kit::stamp(M, self.attr("vertexes"), "xyz", true);
            self.attr("set_xyz_range")();
            self.attr("translate_plot")();
            kit::refresh_coordinate_properties(M, self, xyz);
        },
        py::arg("x") = 0, py::arg("y") = 0, py::arg("z") = 0,
        "Shift every vertex in place; refresh the range, the visuals and the coordinate properties.\n\n"
        "x: the shift along X.\n"
        "y: the shift along Y.\n"
        "z: the shift along Z.");

    cb.method(
        "flip_depth",
        [](const kit::Mod &M, py::object self) {
            py::object xyz = self.attr("vertexes")["xyz"];
            py::tuple key = kit::column_key(2);
            xyz[key] = -xyz[key];
            kit::stamp(M, self.attr("vertexes"), "xyz", true);
            self.attr("update_vs3d")(py::arg("pos") = xyz);
            self.attr("set_xyz_range")();
        },
        "Negate Z of every vertex in place; refresh the range and the 3D visuals.");

    cb.method(
        "calc_line_numbers",
        [](const kit::Mod &M, py::object self) {
            return M["xy2ln"](self.attr("vertexes")["xyz"],
                                            py::arg("survey") = self.attr("survey"));
        },
        "Return the (n, 2) inline and crossline numbers of the vertices, converted through the linked survey at "
        "every call.");

    cb.staticmethod(
        "flip_vertexes_negative",
        [](const kit::Mod &M, py::object vertexes) {
            py::object any = M["np"].attr("any");
            py::tuple key = kit::column_key(2);
            auto any_positive = [&] {
                return truthy(any(compare(vertexes[key], py::int_(0), Py_GT)));
            };
            if (any_positive()) vertexes[key] = -vertexes[key];
            if (any_positive())
                kit::log(M, "warning", py::str("Z has both positive and negative values."));
        },
        py::arg("vertexes"),
        "Turn the positive depths (Z) of a coordinate array negative, in place, with a warning; no object is "
        "involved.\n\n"
        "vertexes: an (n, 3) coordinate array.");
}

void add_module_functions(py::module_ &m) {
    kit::def(
        m, "ray_tracing_method",
        [](py::object x, py::object y, py::object poly) {
            std::vector<double> ring = ring_of(poly);
            return geom::ray_cast(number(x), number(y), ring.data(), ring.size() / 2);
        },
        py::arg("x"), py::arg("y"), py::arg("poly"),
        "Return True when the point (x, y) lies inside the polygon, by even-odd ray casting toward increasing X "
        "(points on the right and upper boundary count as inside).\n\n"
        "x: the point's X.\n"
        "y: the point's Y.\n"
        "poly: the polygon, a sequence of (X, Y) pairs.");
}

}  // namespace point_parts
