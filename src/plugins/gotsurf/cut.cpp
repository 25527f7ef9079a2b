// The cut of a triangulated surface along the cube's current inline or
// crossline section: one vertex per trace, at the surface's depth there.
#include "kit/kit.hpp"

#include "core/geom/triangle_interp.hpp"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Indexes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// An array that already has the element type and C order comes back as it is, anything else as a
// converted copy. The bare data pointers taken in cut_depths rely on that layout.
template <class A>
A as_array(py::handle obj) {
    A a = A::ensure(obj);
    if (!a) throw py::error_already_set();
    return a;
}

// The number of axes is compared first, and the short-circuit then keeps shape(i) from being read
// on an array with too few of them.
void require_shape(const py::array &a, std::initializer_list<py::ssize_t> shape, const char *what) {
    bool ok = a.ndim() == py::ssize_t(shape.size());
    py::ssize_t i = 0;
    for (py::ssize_t want : shape) ok = ok && (want < 0 || a.shape(i++) == want);
    if (!ok) kit::raise(PyExc_ValueError, std::string(what) + " has an unexpected shape");
}

// Z of each trace: linear in the triangle that holds it, so that the cut lies on
// the surface and passes through its vertices; NaN where the surface does not
// reach (find_simplex's -1 names no triangle).
py::array cut_depths(py::handle delaunay, py::handle xyz, Doubles xy, Indexes itri) {
    Indexes vertices = as_array<Indexes>(delaunay.attr("simplices"));
    Doubles transform = as_array<Doubles>(delaunay.attr("transform"));
    // Column 2 of the vertex table, made contiguous so that a vertex index is also an index into
    // z.
    Doubles z = as_array<Doubles>(py::reinterpret_borrow<py::object>(xyz)[py::make_tuple(
        py::slice(py::none(), py::none(), py::none()), 2)]);
    // An array that is not 2-D gets a count of 0 here, then fails the next check by its number of
    // axes.
    const py::ssize_t ntri = vertices.ndim() == 2 ? vertices.shape(0) : 0;
    require_shape(vertices, {ntri, 3}, "the triangulation's simplices");
    require_shape(transform, {ntri, 3, 2}, "the triangulation's transform");
    const py::ssize_t n = xy.shape(0);
    require_shape(itri, {n}, "find_simplex's result");
    // Only the upper end is refused: with 10 triangles, 9 and -1 pass and 10 raises.
    for (py::ssize_t k = 0; k < n; ++k)
        if (itri.at(k) >= ntri) kit::raise(PyExc_IndexError, "find_simplex named no triangle of the surface");
    const std::int64_t *v = vertices.data();
    // Every triangle is checked, not just those hit, because interpolate_z receives pz without its
    // length. With 4 vertices the indexes 0 to 3 pass.
    for (py::ssize_t i = 0; i < vertices.size(); ++i)
        if (v[i] < 0 || v[i] >= z.size()) kit::raise(PyExc_IndexError, "a triangle names no vertex of the surface");

    py::array_t<double> out(n);
    const geom::Triangles tris{v, transform.data(), size_t(ntri)};
    const double *pxy = xy.data(), *pz = z.data();
    const std::int64_t *pt = itri.data();
    double *po = out.mutable_data();
    {
        // The loop works on pointers taken beforehand, and the local arrays keep their memory
        // alive, so no Python object is touched without the lock.
        py::gil_scoped_release nogil;
        geom::interpolate_z(pxy, pt, size_t(n), tris, pz, po);
    }
    return out;
}

// Builds the section's traces as line numbers, turns them into map X and Y, finds the triangle
// under each and interpolates Z there. Both functions that make or move a cut line start from this
// result.
py::object calc_tsurf_cut_vertexes(const kit::Mod &M, py::object tsurf, py::object cube, py::object section_type) {
    const bool iline = section_type.equal(py::str("iline"));
    if (!iline && !section_type.equal(py::str("xline"))) kit::raise(PyExc_ValueError, "Unknown value");
    py::object np = M["np"];
    py::object vidx = cube.attr("dict_vidx");
    // An inline section keeps its inline number and runs over the crosslines, so its range comes
    // from XL_FRST, XL_LAST and XL_AMNT.
    const char *ax = iline ? "XL" : "IL";  // the axis along the section
    auto key = [&](const char *what) { return vidx[py::str(std::string(ax) + what)]; };
    // Both ends are included: first 100, last 110 and amount 6 give 100, 102, 104, 106, 108, 110.
    py::object along = np.attr("linspace")(key("_FRST"), key("_LAST"), key("_AMNT"));
    py::object shown = np.attr("full_like")(along, cube.attr("section_number")[section_type], py::arg("dtype") = "float64");
    // The inline number goes in the first column for either section type: inline 120 over
    // crosslines 300 to 302 gives (120, 300), (120, 301), (120, 302).
    py::object traces_ln =
        np.attr("column_stack")(iline ? py::make_tuple(shown, along) : py::make_tuple(along, shown));
    py::object survey = cube.attr("survey");
    // A Survey derives its step only in initialize, so new corners without that call would be
    // combined with the old step.
    Doubles traces_xy = as_array<Doubles>(M["ln2xy"](traces_ln, survey.attr("geometry"), survey.attr("step")));
    require_shape(traces_xy, {py::ssize_t(py::len(traces_ln)), 2}, "ln2xy's result");
    py::object delaunay = tsurf.attr("delaunay");
    // The triangle numbers hold only for this triangulation, so cut_depths gets the same delaunay
    // object.
    Indexes itri = as_array<Indexes>(delaunay.attr("find_simplex")(traces_xy));
    py::object z = cut_depths(delaunay, tsurf.attr("vertexes")[py::str("xyz")], traces_xy, itri);
    py::object all = py::slice(py::none(), py::none(), py::none());
    // Traces off the surface keep their row with a NaN Z, so row i still belongs to trace i.
    return np.attr("column_stack")(
        py::make_tuple(traces_xy[py::make_tuple(all, 0)], traces_xy[py::make_tuple(all, 1)], z));
}

}  // namespace

KIT_MODULE(cut, m) {
    m.attr("__doc__") = "The cut of a triangulated surface along a cube's current inline or crossline.";
    kit::bind(m, {{"numpy", nullptr, "np"}, {"tavra.utils.convert_grid", "ln2xy"},
                  {"gogsurf.cut", "make_line_from_vertexes"}});

    kit::def(m, "calc_tsurf_cut_vertexes", &calc_tsurf_cut_vertexes, py::arg("tsurf"), py::arg("cube"),
             py::arg("section_type"),
             "Return the (n, 3) X, Y, Z of a triangulated surface along a cube's current section, one row per "
             "trace; Z is NaN where the surface does not reach.\n\n"
             "tsurf: the triangulated surface.\n"
             "cube: the cube whose section cuts it.\n"
             "section_type: \"iline\" or \"xline\".");
    kit::def(
        m, "make_tsurf_cut",
        [](const kit::Mod &M, py::object tsurf, py::object cube, py::object section_type, py::object line_name) {
            py::object vertexes = calc_tsurf_cut_vertexes(M, tsurf, cube, section_type);
            return M["make_line_from_vertexes"](line_name, vertexes);
        },
        py::arg("tsurf"), py::arg("cube"), py::arg("section_type"), py::arg("line_name"),
        "Return a new line along a triangulated surface's cut by a cube's current section.\n\n"
        "tsurf: the triangulated surface.\n"
        "cube: the cube whose section cuts it.\n"
        "section_type: \"iline\" or \"xline\".\n"
        "line_name: the new line's name.");
    kit::def(
        m, "update_tsurf_cut",
        [](const kit::Mod &M, py::object tsurf, py::object cube, py::object section_type, py::object line) {
            // The vertexes are complete before the line is touched, so a failed calculation leaves
            // it where it was.
            py::object vertexes = calc_tsurf_cut_vertexes(M, tsurf, cube, section_type);
            line.attr("set_pg3d_lines")(py::arg("pos") = vertexes);
        },
        py::arg("tsurf"), py::arg("cube"), py::arg("section_type"), py::arg("line"),
        "Move a cut line to a triangulated surface's cut by a cube's current section.\n\n"
        "tsurf: the triangulated surface.\n"
        "cube: the cube whose section cuts it.\n"
        "section_type: \"iline\" or \"xline\".\n"
        "line: the cut line to move.");
}
