// Resampling of cube samples onto another grid given as a complete dict_vidx.
//
// rspCube_Map samples the old array at the fractional old-grid index of every new
// node (trilinear, edges held); rspCube_RGI interpolates over line numbers. The node
// coordinates are written by C++ straight into the NumPy buffers handed to SciPy.
#include "kit/kit.hpp"

#include "core/resample/grid.hpp"

namespace py = pybind11;

namespace {

const char *const AXES[3] = {"IL", "XL", "DP"};

// Points from which rspCube_RGI evaluates its nodes in parts.
const std::size_t NPTS_CAP = 1000000000;

// Fixed inputs of the stand-alone run, read from the working folder.
const char *const MAIN_SGMT = "survey.sgmt";
const char *const MAIN_PARM = "velocity.parm";

// The parameters a resampled cube takes over: keyword of instofgridD, dict_parm key.
const char *const PASSED_PARMS[7][2] = {
    {"dataPrecision", "DATA_PRECISION"}, {"dataVelType", "DATA_VEL_TYPE"},
    {"depthOutput", "DEPTH_OUTPUT"},     {"traceUnit", "TRACE_UNIT"},
    {"panelUnit", "PANEL_UNIT"},         {"sampleUnit", "SAMPLE_UNIT"},
    {"dataUnit", "DATA_UNIT"}};

py::object item(const py::object &d, const std::string &axis, const char *what) {
    return d[py::str(axis + "_" + what)];
}

void say(const kit::Mod &M, py::tuple items) { M["myprint"](*items); }

py::object now(const kit::Mod &M) { return M["datetime"].attr("now")(); }

// Product of the three amounts of the new grid, as the dictionary holds them.
py::object node_count(const py::object &vidx) {
    return item(vidx, "IL", "AMNT") * item(vidx, "XL", "AMNT") * item(vidx, "DP", "AMNT");
}

py::tuple new_shape(const py::object &vidx) {
    return py::make_tuple(item(vidx, "IL", "AMNT"), item(vidx, "XL", "AMNT"),
                          item(vidx, "DP", "AMNT"));
}

// The node count of a grid's three amounts, each a count of lines or samples
// and the product within 64 bits, refused by name before anything is sized.
std::size_t checked_nodes(const py::object &vidx, const char *dict) {
    long long n = 1;
    for (const char *A : AXES) {
        const std::string key = std::string(A) + "_AMNT";
        const long long amount = kit::Count<long long>::of(
            vidx[py::str(key)], [&] { return key + " of " + dict; }, kit::Whole::INDEX);
        if (__builtin_mul_overflow(n, amount, &n))
            kit::raise_obj(PyExc_ValueError, kit::format("the grid of {} has {} nodes, beyond 64 bits", dict,
                                                         node_count(vidx)));
    }
    return static_cast<std::size_t>(n);
}

template <class T>
using carray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Values as float32 without a copy when they already are.
py::object as_f32(const py::object &np, const py::object &values) {
    return values.attr("astype")(np.attr("float32"), py::arg("copy") = false);
}

py::object rsp_map(const kit::Mod &M, py::object array3d, py::object dict_vidx,
                   py::object dict_vidx_new) {
    say(M, py::make_tuple("$$Interpolation Start @", now(M)));
    py::object np = M["np"];
    const std::size_t n = checked_nodes(dict_vidx_new, "dict_vidx_new");

    std::vector<carray<float>> axis(3);
    for (int a = 0; a < 3; ++a) {
        const std::string A = AXES[a];
        py::object ncrt = item(dict_vidx, A, "NCRT");
        py::object frst = item(dict_vidx, A, "FRST");
        py::object start = (item(dict_vidx_new, A, "FRST") - frst) / ncrt;
        py::object end = (item(dict_vidx_new, A, "LAST") - frst) / ncrt;
        py::object v = np.attr("linspace")(start, end, item(dict_vidx_new, A, "AMNT"));
        axis[a] = carray<float>::ensure(as_f32(np, v));
        if (!axis[a]) throw py::error_already_set();
    }
    const std::size_t ni = axis[0].size(), nx = axis[1].size(), nd = axis[2].size();

    // One (3, npts) buffer: its rows are the three coordinate vectors, and SciPy
    // takes it as the coordinate list without stacking a copy.
    py::array_t<float> coords = kit::empty_f32({static_cast<py::ssize_t>(3), static_cast<py::ssize_t>(n)});
    {
        const float *vi = axis[0].data(), *vx = axis[1].data(), *vd = axis[2].data();
        float *out = coords.mutable_data();
        py::gil_scoped_release nogil;
        resample::fill_node_rows(vi, ni, vx, nx, vd, nd, out, resample::NODES_PER_THREAD);
    }

    py::object input = np.attr("asarray")(array3d, py::arg("dtype") = np.attr("float32"));
    say(M, py::make_tuple("Number of points to interpolate =", node_count(dict_vidx_new)));

    py::object values = M["ndimage"].attr("map_coordinates")(
        input, coords, py::arg("order") = 1, py::arg("mode") = "nearest");
    coords = py::array_t<float>();  // the coordinates go before the caller gets the result
    values = as_f32(np, values);
    say(M, py::make_tuple("Number of points interpolated =", values.attr("size")));

    values = values.attr("reshape")(new_shape(dict_vidx_new));
    say(M, py::make_tuple("$$Interpolation Ended @", now(M)));
    return values;
}

// Evenly spaced line numbers of one axis, in double precision: depths such as
// 2.5 and increments under one stay where they are.
py::object line_axis(const py::object &np, const py::object &vidx, const std::string &A) {
    return np.attr("linspace")(item(vidx, A, "FRST"), item(vidx, A, "LAST"), item(vidx, A, "AMNT"),
                               py::arg("dtype") = np.attr("float64"));
}

// The n x 3 point array of nodes [first, last) of the new grid.
py::array_t<double> node_points(const std::vector<carray<double>> &ax, std::size_t first,
                                std::size_t last) {
    py::array_t<double> pts(
        {static_cast<py::ssize_t>(last - first), static_cast<py::ssize_t>(3)});
    const double *vi = ax[0].data(), *vx = ax[1].data(), *vd = ax[2].data();
    const std::size_t nx = ax[1].size(), nd = ax[2].size();
    double *out = pts.mutable_data();
    py::gil_scoped_release nogil;
    resample::fill_node_points(vi, vx, nx, vd, nd, first, last, out);
    return pts;
}

py::object rsp_rgi(const kit::Mod &M, py::object array3d, py::object dict_vidx,
                   py::object dict_vidx_new) {
    say(M, py::make_tuple("$$Interpolation Start @", now(M)));
    py::object np = M["np"];
    checked_nodes(dict_vidx, "dict_vidx");
    const std::size_t n = checked_nodes(dict_vidx_new, "dict_vidx_new");

    py::object old_axes = py::make_tuple(line_axis(np, dict_vidx, "IL"),
                                         line_axis(np, dict_vidx, "XL"),
                                         line_axis(np, dict_vidx, "DP"));
    py::object interp = M["RegularGridInterpolator"](old_axes, array3d);

    std::vector<carray<double>> ax(3);
    for (int a = 0; a < 3; ++a) {
        ax[a] = carray<double>::ensure(line_axis(np, dict_vidx_new, AXES[a]));
        if (!ax[a]) throw py::error_already_set();
    }

    py::object npts = node_count(dict_vidx_new);
    say(M, py::make_tuple("Number of points to interpolate =", npts));

    // Each part's points are built only when it is evaluated, and its values
    // land in their place of the one result.
    py::array_t<float> values(static_cast<py::ssize_t>(n));
    resample::evaluate_in_parts(
        n, NPTS_CAP,
        [&](std::size_t p, std::size_t nsplit) {
            if (p == 0)
                say(M, py::make_tuple(py::str("So many points - Split to %i parts").attr("__mod__")(nsplit)));
            say(M, py::make_tuple(
                       py::str("Interpolating part %i of %i").attr("__mod__")(py::make_tuple(p, nsplit))));
        },
        [&](const resample::Range &r) {
            values[py::slice(static_cast<py::ssize_t>(r.first), static_cast<py::ssize_t>(r.last), 1)] =
                interp(node_points(ax, r.first, r.last));
        });
    say(M, py::make_tuple("Number of points interpolated =", py::len(values)));

    py::object shaped = values.attr("reshape")(new_shape(dict_vidx_new));
    say(M, py::make_tuple("$$Interpolation Ended @", now(M)));
    return shaped;
}

py::object rsp_slab(const kit::Mod &M, kit::Int<> i, py::object xv, py::object yv,
                    py::object zv, py::object f) {
    say(M, py::make_tuple("Interpolating", i.get()));
    py::object np = M["np"];
    // Double precision keeps fractional line numbers and depths as given.
    py::object pts = np.attr("zeros")(py::make_tuple(py::len(xv), 3),
                                      py::arg("dtype") = np.attr("float64"));
    py::object all = py::slice(py::none(), py::none(), py::none());
    pts[py::make_tuple(all, 0)] = xv;
    pts[py::make_tuple(all, 1)] = yv;
    pts[py::make_tuple(all, 2)] = zv;
    return f(pts);
}

py::object cube_class() { return kit::import("tavra.gocube.cube").attr("Cube"); }

py::object rsp_wrap(const kit::Mod &M, py::object qel, py::object dict_vidx_new,
                    py::object dict_sgmt) {
    py::object array3d = qel.attr("array3d");
    py::object dict_vidx = qel.attr("dict_vidx");
    py::object resampled = M["rspCube_Map"](array3d, dict_vidx, dict_vidx_new);

    py::object dict_parm = qel.attr("dict_parm");
    py::dict kw;
    for (const auto &p : PASSED_PARMS) kw[p[0]] = dict_parm[py::str(p[1])];

    py::object cube = cube_class()();
    cube.attr("instofgridD")(dict_vidx_new, dict_sgmt, resampled, **kw);
    return cube;
}

void run_main(const kit::Mod &M) {
    py::object dict_sgmt = M["read_sgmt"](MAIN_SGMT);
    py::object qel = cube_class()();
    qel.attr("instfromParmF")(MAIN_PARM, MAIN_SGMT);

    // The target grid: first, last and increment per axis; the amount follows.
    const long long grid[3][3] = {{4100, 6300, 1}, {3800, 5550, 1}, {0, 5400, 4}};
    py::dict dict_vidx_new;
    for (int a = 0; a < 3; ++a) {
        const long long frst = grid[a][0], ncrt = grid[a][2];
        const long long amnt =
            static_cast<long long>(kit::divide(double(grid[a][1] - frst), double(ncrt))) + 1;
        const long long last = frst + ncrt * (amnt - 1);
        const std::string A = AXES[a];
        dict_vidx_new[py::str(A + "_FRST")] = frst;
        dict_vidx_new[py::str(A + "_LAST")] = last;
        dict_vidx_new[py::str(A + "_NCRT")] = ncrt;
        dict_vidx_new[py::str(A + "_AMNT")] = amnt;
    }

    M["rspCube_wrap"](qel, dict_vidx_new, dict_sgmt);
    say(M, py::make_tuple("stop here"));
    kit::import("sys").attr("exit")();
}

}  // namespace

KIT_MODULE(resample, m) {
    m.attr("__doc__") = "Re-sampling of a 3D cube onto another grid.";
    kit::bind(m, {{"datetime", "datetime"},
                  {"numpy", nullptr, "np"},
                  {"scipy.interpolate", "RegularGridInterpolator"},
                  {"scipy", "ndimage"},
                  {"tavra.gosurvey.impt.geomparse", "read_sgmt"},
                  {"tavra.utils.print_overload", "myprint"}});

    kit::def(m, "main", run_main,
            "Stand-alone run: resample a fixed parm/seis cube (velocity.parm, placed by survey.sgmt of the working "
            "folder) onto a fixed grid, then end the process.");
    kit::def(m, "rspCube_wrap", rsp_wrap, py::arg("qel"), py::arg("dict_vidx_new"), py::arg("dict_sgmt"),
             "Return a new cube holding qel's samples resampled onto the grid dict_vidx_new (trilinear by old-grid "
             "index, nodes beyond the old grid taking the nearest edge values), with qel's parameters; qel is left "
             "as it was. Deprecated: a cube resamples itself with the host's Cube.resample(dict_vidx_new); this "
             "module-level form remains for callers that hold a cube.\n\n"
             "qel: the cube to resample.\n"
             "dict_vidx_new: the new grid, a whole dict_vidx: first and last line, increment and amount on every "
             "axis.\n"
             "dict_sgmt: the survey corners that place the new grid's line numbers in map X and Y.");
    kit::def(m, "rspCube_Map", rsp_map, py::arg("array3d"), py::arg("dict_vidx"), py::arg("dict_vidx_new"),
             "Return a new float32 array of the samples resampled onto a new grid, trilinear by old-grid array "
             "index; nodes beyond the old grid take the nearest edge values.\n\n"
             "array3d: the samples, (IL_AMNT, XL_AMNT, DP_AMNT) of the old grid.\n"
             "dict_vidx: the old grid.\n"
             "dict_vidx_new: the new grid, a whole dict_vidx.");
    kit::def(m, "rspCube_RGI", rsp_rgi, py::arg("array3d"), py::arg("dict_vidx"), py::arg("dict_vidx_new"),
             "Return a new array of the samples resampled onto a new grid, linear over line numbers and depths; "
             "every new node must lie inside the old grid.\n\n"
             "array3d: the samples, (IL_AMNT, XL_AMNT, DP_AMNT) of the old grid.\n"
             "dict_vidx: the old grid.\n"
             "dict_vidx_new: the new grid, a whole dict_vidx.");
    kit::def(m, "rspSlab", rsp_slab, py::arg("i"), py::arg("xv"), py::arg("yv"), py::arg("zv"), py::arg("f"),
             "Return f evaluated at the points whose columns are xv, yv and zv (stacked as int32, fractions cut "
             "toward zero), saying \"Interpolating\" and the slab's number.\n\n"
             "i: the slab's number, only shown.\n"
             "xv: the points' inline numbers.\n"
             "yv: the points' crossline numbers.\n"
             "zv: the points' depths.\n"
             "f: a callable that takes an (n, 3) point array, such as the interpolator of rspCube_RGI.");

    kit::run_if_main(m);
}
