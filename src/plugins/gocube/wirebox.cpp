// The cage around a cube in the 3D viewer: the twelve edges of the unit cube,
// fitted to the cube by the visual's transform alone.
#include <limits>

#include "plugins/gocube/placement.hpp"

namespace py = pybind11;

namespace {

// Segment k runs from point 2k to point 2k + 1; the first three leave the origin.
const float EDGES[24][3] = {
    {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1},  //
    {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, 0, 1},  //
    {1, 1, 0}, {1, 1, 1}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1},  //
    {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {1, 1, 1}};

const char *const BASE_OPTIONS[] = {"pos", "color", "connect", "method"};

// The extents of the cage as scale factors. A single line or sample makes an
// extent zero, and a zero factor makes the transform singular, which VisPy
// refuses: such an extent becomes a tiny fraction of the largest one, so the
// cage is drawn flat.
py::tuple extent_factors(double lxl, double lil, double ldp) {
    double largest = std::max({std::fabs(lxl), std::fabs(lil), std::fabs(ldp), 1.0});
    const double flat = largest * 1e-12;
    auto f = [flat](double v) { return v == 0.0 ? flat : v; };
    return py::make_tuple(f(lxl), f(lil), f(ldp));
}

// The base LineVisual made with the cage's segments and colours; its own
// options pass through, except the four the cage sets itself.
void add_construction(kit::ClassBuilder &cb) {
    auto cls = cb.cls_ref();
    cb.init(
        [cls](const kit::Mod &M, py::object self, py::object use_rgb, py::object edge_color, py::kwargs kwargs) {
            py::array_t<float> pos({24, 3});
            std::memcpy(pos.mutable_data(), EDGES, sizeof EDGES);
            py::object np = M["np"];
            py::object color = np.attr("empty")(py::make_tuple(24, 4), py::arg("dtype") = "float64");
            color[py::slice(0, 24, 1)] = edge_color;
            if (kit::truthy(use_rgb)) {
                const double rgb[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
                for (int k = 0; k < 3; ++k) {
                    py::tuple c = py::make_tuple(rgb[k][0], rgb[k][1], rgb[k][2], rgb[k][3]);
                    color[py::slice(2 * k, 2 * k + 2, 1)] = c;
                }
            }
            py::dict options;
            options["pos"] = pos;
            options["color"] = color;
            options["connect"] = "segments";
            options["method"] = "gl";
            py::object base_init = kit::super(*cls, self).attr("__init__");
            for (const char *name : BASE_OPTIONS)
                if (kwargs.contains(name))
                    kit::raise(PyExc_TypeError, std::string(py::str(base_init.attr("__qualname__"))) +
                                                    "() got multiple values for keyword argument '" + name + "'");
            for (auto item : kwargs) options[item.first] = item.second;
            base_init(**options);
        },
        py::arg("use_rgb") = true, py::arg("edge_color") = py::make_tuple(1, 0.8, 0.08, 1),
        "Make the unit cage: twelve edges drawn as segments.\n\n"
        "use_rgb: true to colour the three origin edges red, green and blue.\n"
        "edge_color: the RGBA colour of the other edges (of all twelve when use_rgb is false).\n"
        "kwargs: further options of VisPy's line visual, handed on unchanged.");
}

void add_fit(kit::ClassBuilder &cb) {
    cb.method(
        "transform_to_cube",
        [](const kit::Mod &M, py::object self, py::object cube) {
            py::object tr = M["MatrixTransform"]();
            self.attr("transform") = tr;  // each fit starts afresh
            py::object vidx = cube.attr("dict_vidx");
            const long long nil = kit::Count<long long>::of(vidx[py::str("IL_AMNT")], "IL_AMNT", kit::Whole::INT);
            const long long nxl = kit::Count<long long>::of(vidx[py::str("XL_AMNT")], "XL_AMNT", kit::Whole::INT);
            const long long ndp = kit::Count<long long>::of(vidx[py::str("DP_AMNT")], "DP_AMNT", kit::Whole::INT);
            py::object parm = cube.attr("dict_parm");
            const double sil = placement::step_length(M, parm, "PNDX", "PNDY");
            const double sxl = placement::step_length(M, parm, "TRDX", "TRDY");
            const double sdp = placement::value(vidx, "DP_NCRT");
            // from the first line or sample to the last one
            tr.attr("scale")(extent_factors(sxl * double(nxl - 1), sil * double(nil - 1), sdp * double(ndp - 1)));
            tr.attr("scale")(py::make_tuple(1, 1, -1));  // depth downward
            py::object survey = cube.attr("survey");
            if (py::object(survey.attr("thumb")).equal(py::str("down"))) tr.attr("scale")(py::make_tuple(1, -1, 1));
            tr.attr("rotate")(py::object(survey.attr("azimuth"))[py::str("iline")], py::make_tuple(0, 0, 1));
            py::object vxyz = cube.attr("dict_vxyz");
            tr.attr("translate")(py::make_tuple(placement::value(vxyz, "AXIS_ORX"), placement::value(vxyz, "AXIS_ORY"),
                                                -placement::value(vxyz, "AXIS_ORZ")));
            self.attr("interactive") = true;
            self.attr("unfreeze")();
            self.attr("queryable_in_3d") = true;
            self.attr("host_dob") = cube;
            self.attr("freeze")();
        },
        py::arg("cube"),
        "Fit the cage onto a cube's grid, placed by its survey; each call starts from a new transform.\n\n"
        "cube: the cube to frame.");
}

void add_picking(kit::ClassBuilder &cb) {
    cb.method(
        "query_in_3d",
        [](py::object self, py::object canvas, py::object event) {
            PyErr_SetNone(PyExc_NotImplementedError);
            throw py::error_already_set();
        },
        py::arg("canvas"), py::arg("event"),
        "Refused: the cage answers no 3D click (NotImplementedError).\n\n"
        "canvas: the viewer's scene canvas.\n"
        "event: the mouse-press event.");
}

}  // namespace

KIT_MODULE(wirebox, m) {
    kit::bind(m, {{"math", "sqrt"},
                  {"numpy", nullptr, "np"},
                  {"vispy.visuals", "LineVisual"},
                  {"vispy.visuals.transforms", "MatrixTransform"},
                  {"vispy.scene.visuals", "create_visual_node"}});

    kit::ClassBuilder cb(m, "CageVisual", py::make_tuple(m.attr("LineVisual")));
    cb.doc("Visual that displays a unit cage.");
    add_construction(cb);
    add_fit(cb);
    add_picking(cb);
    py::object cage_visual = cb.build();
    m.attr("Cage") = m.attr("create_visual_node")(cage_visual);
}
