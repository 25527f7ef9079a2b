// One inline, crossline or depth section of a cube drawn as a textured image in
// survey coordinates, depth downward; answers a 3D click with the picked sample.
#include "kit/pick.hpp"

#include "plugins/gocube/placement.hpp"

namespace py = pybind11;

namespace {

enum class Section { ILINE, XLINE, DEPTH, OTHER };

Section kind_of(py::handle section_type) {
    py::object t = py::reinterpret_borrow<py::object>(section_type);
    if (t.equal(py::str("iline"))) return Section::ILINE;
    if (t.equal(py::str("xline"))) return Section::XLINE;
    if (t.equal(py::str("depth"))) return Section::DEPTH;
    return Section::OTHER;
}

py::tuple vec(double x, double y, double z) { return py::make_tuple(x, y, z); }

// A single line has no step length; its one pixel column is then drawn one
// unit wide (a pixel centre does not depend on it, and a zero scale would make
// the placement singular).
double drawn_step(double len) { return len == 0.0 ? 1.0 : len; }

// The first line (or depth) of the section's axis: where an image of the cube's
// origin stands before it moves to its section number.
double axis_start(py::handle cube, Section kind) {
    if (kind == Section::ILINE) return placement::value(cube.attr("dict_vidx"), "IL_FRST");
    if (kind == Section::XLINE) return placement::value(cube.attr("dict_vidx"), "XL_FRST");
    return placement::value(cube.attr("dict_vxyz"), "AXIS_ORZ");
}

// The move in survey coordinates from section number `from` to `to`: whole line
// steps along the inline or crossline step vector, or down the depth axis.
py::tuple shift(py::handle cube, Section kind, double from, double to) {
    if (kind == Section::DEPTH) return vec(0, 0, -(to - from));
    if (kind == Section::OTHER) return vec(0, 0, 0);
    const bool il = kind == Section::ILINE;
    py::object parm = cube.attr("dict_parm");
    const double s = placement::steps(from, to, placement::value(cube.attr("dict_vidx"), il ? "IL_NCRT" : "XL_NCRT"));
    return vec(placement::value(parm, il ? "PNDX" : "TRDX") * s, placement::value(parm, il ? "PNDY" : "TRDY") * s, 0);
}

// The placement of the section image: pixel centres on the grid lines in survey
// coordinates, applied to `tr` one call after the other.
void place(const kit::Mod &M, py::object tr, py::handle cube, py::handle section_type, Section kind) {
    auto rotate = [&](double angle, py::tuple axis) { tr.attr("rotate")(angle, axis); };
    auto scale = [&](py::tuple v) { tr.attr("scale")(v); };

    tr.attr("translate")(vec(-0.5, -0.5, 0));  // pixel centres on whole numbers
    // the image's rows and columns onto the section's plane and handedness
    if (kind == Section::XLINE || kind == Section::ILINE) rotate(90, vec(1, 0, 0));
    if (kind == Section::ILINE) rotate(90, vec(0, 0, 1));
    py::object survey = cube.attr("survey");
    if (py::object(survey.attr("thumb")).equal(py::str("up"))) {
        if (kind == Section::DEPTH) rotate(180, vec(0, 1, 0));
        if (kind == Section::XLINE) rotate(180, vec(0, 0, 1));
    }
    scale(vec(1, 1, -1));  // depth downward

    py::object parm = cube.attr("dict_parm");
    const double il = drawn_step(placement::step_length(M, parm, "PNDX", "PNDY"));
    const double xl = drawn_step(placement::step_length(M, parm, "TRDX", "TRDY"));
    const double dp = drawn_step(placement::value(cube.attr("dict_vidx"), "DP_NCRT"));
    if (kind == Section::DEPTH) scale(vec(il, xl, 1));
    if (kind == Section::ILINE) scale(vec(1, xl, dp));
    if (kind == Section::XLINE) scale(vec(il, 1, dp));

    rotate(kit::as_double(py::object(survey.attr("azimuth"))[py::str("iline")]) - 90.0, vec(0, 0, 1));
    py::object vxyz = cube.attr("dict_vxyz");
    tr.attr("translate")(vec(placement::value(vxyz, "AXIS_ORX"), placement::value(vxyz, "AXIS_ORY"),
                             -placement::value(vxyz, "AXIS_ORZ")));
    // the cube's first sample is at -AXIS_ORZ, so a depth image moves by its depth from there
    const double n = kit::as_double(py::object(cube.attr("section_number"))[section_type]);
    tr.attr("translate")(shift(cube, kind, axis_start(cube, kind), n));
}

void add_construction(kit::ClassBuilder &cb) {
    auto cls = cb.cls_ref();
    cb.init(
        [cls](const kit::Mod &M, py::object self, py::object cube, py::object section_type) {
            const Section kind = kind_of(section_type);
            if (kind == Section::OTHER) kit::log(M, "error", py::str("Unknown section type"));
            auto prepared = kit::unpack(self.attr("prepare_data")(cube, section_type), 3);
            kit::super(*cls, self).attr("__init__")(py::arg("data") = prepared[0], py::arg("cmap") = prepared[1],
                                                   py::arg("clim") = prepared[2]);
            py::object tr = M["MatrixTransform"]();
            self.attr("transform") = tr;
            place(M, tr, cube, section_type, kind);
            self.attr("interactive") = true;
            self.attr("unfreeze")();
            self.attr("queryable_in_3d") = true;
            self.attr("host_dob") = cube;
            self.attr("section_type") = section_type;
            self.attr("freeze")();
        },
        py::arg("cube"), py::arg("section_type"),
        "Make the image of a cube's current section, placed in the 3D scene by the cube's grid and survey and "
        "answering clicks there.\n\n"
        "cube: the cube whose section is shown.\n"
        "section_type: \"iline\", \"xline\" or \"depth\".");
}

void add_texture(kit::ClassBuilder &cb) {
    cb.method(
        "update_texture",
        [](py::object self) {
            auto prepared = kit::unpack(self.attr("prepare_data")(self.attr("host_dob"), self.attr("section_type")), 3);
            self.attr("set_data")(prepared[0]);
            self.attr("cmap") = prepared[1];
            self.attr("clim") = prepared[2];
        },
        "Show the cube's current section of this visual's type again, with the current property's colour map and "
        "clip.");

    cb.staticmethod(
        "prepare_data",
        [](py::object cube, py::object section_type) {
            py::object section_number = py::object(cube.attr("section_number"))[section_type];
            py::object prop_name = cube.attr("current_property");
            py::object data = cube.attr("get_section")(prop_name, section_type, section_number);
            py::object record = py::object(cube.attr("prop"))[prop_name];
            py::object cmap = record[py::str("colormap_vs")];
            py::object clim = record[py::str("colorClip")];
            return py::make_tuple(data, cmap, clim);
        },
        py::arg("cube"), py::arg("section_type"),
        "Return (data, cmap, clim) of a cube's current section: its samples of the current property, that "
        "property's colour map and clip.\n\n"
        "cube: the cube.\n"
        "section_type: \"iline\", \"xline\" or \"depth\".");
}

void add_move(kit::ClassBuilder &cb) {
    cb.method(
        "move_section",
        [](py::object self, py::object from_number, py::object to_number) {
            py::object cube = self.attr("host_dob");
            const Section kind = kind_of(self.attr("section_type"));
            self.attr("transform").attr("translate")(
                shift(cube, kind, kit::as_double(from_number), kit::as_double(to_number)));
        },
        py::arg("from_number"), py::arg("to_number"),
        "Shift the image from the section number it is placed at to another one; the texture is not touched.\n\n"
        "from_number: the number the image is placed at: a line number, or a depth or time value.\n"
        "to_number: the new number, of the same kind.");
}

void add_picking(kit::ClassBuilder &cb) {
    cb.method(
        "query_in_3d",
        [](const kit::Mod &M, py::object self, py::object canvas, py::object event) {
            py::object data = self.attr("_data"), cmap = self.attr("cmap"), clim = self.attr("clim");
            py::object shape = data.attr("shape");
            auto dims = kit::unpack(shape, 2);  // a section is a 2-D array
            const auto n = static_cast<size_t>(kit::Int<long long>::of(data.attr("size"), "size", kit::Whole::INDEX));
            py::object id_data = kit::pick_colors(n).attr("reshape")(dims[0], dims[1], 4);
            kit::pick(self, canvas, event, n,
                      {[&] {
                           self.attr("set_data")(id_data);
                           self.attr("_need_colortransform_update") = true;  // RGBA now: no colour map
                           self.attr("update")();
                       },
                       [&] {
                           self.attr("set_data")(data);
                           self.attr("cmap") = cmap;
                           self.attr("clim") = clim;
                       },
                       [&](size_t i) {
                           py::object image_index = M["np"].attr("unravel_index")(i, shape);
                           self.attr("host_dob").attr("print_section_val")(self.attr("section_type"), image_index);
                       }});
        },
        py::arg("canvas"), py::arg("event"),
        "Report the section pixel under a mouse press in the 3D viewer to the cube's print_section_val, found by "
        "identifier colours; a miss prints \"No vertex is clicked\".\n\n"
        "canvas: the viewer's scene canvas.\n"
        "event: the mouse-press event, whose pos is read.");
}

}  // namespace

KIT_MODULE(planetex, m) {
    kit::bind(m, {{"math", "sqrt"},
                  {"numpy", nullptr, "np"},
                  {"vispy.scene.visuals", "Image"},
                  {"vispy.visuals.transforms", "MatrixTransform"},
                  {"tavra.utils.logger", "logger"}});

    kit::ClassBuilder cb(m, "Planetex", py::make_tuple(m.attr("Image")));
    cb.doc("A vispy image visual for cube section display in 3D viewer.");
    add_construction(cb);
    add_texture(cb);
    add_move(cb);
    add_picking(cb);
    cb.build();
}
