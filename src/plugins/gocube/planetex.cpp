// One inline, crossline or depth section of a cube drawn as a textured image in
// survey coordinates, depth downward; answers a 3D click with the picked sample.
#include "kit/pick.hpp"
#include "placement.hpp"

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

// The placement of the section image: pixel centres on the grid lines in survey
// coordinates, applied to `tr` one call after the other.
void place(py::object tr, py::handle cube, py::handle section_type, Section kind) {
    auto translate = [&](py::tuple v) { tr.attr("translate")(v); };
    auto rotate = [&](double angle, py::tuple axis) { tr.attr("rotate")(angle, axis); };
    auto scale = [&](py::tuple v) { tr.attr("scale")(v); };

    translate(vec(-0.5, -0.5, 0));  // pixel centres on whole numbers
    if (kind == Section::XLINE) {
        rotate(90, vec(1, 0, 0));
    } else if (kind == Section::ILINE) {
        rotate(90, vec(1, 0, 0));
        rotate(90, vec(0, 0, 1));
    }
    py::object survey = cube.attr("survey");
    if (py::object(survey.attr("thumb")).equal(py::str("up"))) {
        if (kind == Section::DEPTH)
            rotate(180, vec(0, 1, 0));
        else if (kind == Section::XLINE)
            rotate(180, vec(0, 0, 1));
    }
    scale(vec(1, 1, -1));  // depth downward

    py::object parm = cube.attr("dict_parm"), vidx = cube.attr("dict_vidx");
    const double len_il = placement::step_length(parm, "PNDX", "PNDY");
    const double len_xl = placement::step_length(parm, "TRDX", "TRDY");
    const double len_dp = placement::value(vidx, "DP_NCRT");
    if (kind == Section::DEPTH)
        scale(vec(drawn_step(len_il), drawn_step(len_xl), 1));
    else if (kind == Section::ILINE)
        scale(vec(1, drawn_step(len_xl), drawn_step(len_dp)));
    else if (kind == Section::XLINE)
        scale(vec(drawn_step(len_il), 1, drawn_step(len_dp)));

    const double azimuth = kit::as_double(py::object(survey.attr("azimuth"))[py::str("iline")]);
    rotate(azimuth - 90.0, vec(0, 0, 1));
    py::object vxyz = cube.attr("dict_vxyz");
    const double orz = placement::value(vxyz, "AXIS_ORZ");
    translate(vec(placement::value(vxyz, "AXIS_ORX"), placement::value(vxyz, "AXIS_ORY"), -orz));

    const double ila = placement::value(vidx, "IL_FRST"), ils = placement::value(vidx, "IL_NCRT");
    const double xla = placement::value(vidx, "XL_FRST"), xls = placement::value(vidx, "XL_NCRT");
    const double n = kit::as_double(py::object(cube.attr("section_number"))[section_type]);
    double tx = 0, ty = 0, tz = 0;
    if (kind == Section::ILINE) {
        const double s = placement::steps(ila, n, ils);
        tx = placement::value(parm, "PNDX") * s;
        ty = placement::value(parm, "PNDY") * s;
    } else if (kind == Section::XLINE) {
        const double s = placement::steps(xla, n, xls);
        tx = placement::value(parm, "TRDX") * s;
        ty = placement::value(parm, "TRDY") * s;
    } else if (kind == Section::DEPTH) {
        tz = -(n - orz);  // at the depth it shows, as the cube's first sample is at -AXIS_ORZ
    }
    translate(vec(tx, ty, tz));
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
            place(tr, cube, section_type, kind);
            self.attr("interactive") = true;
            self.attr("unfreeze")();
            self.attr("queryable_in_3d") = true;
            self.attr("host_dob") = cube;
            self.attr("section_type") = section_type;
            self.attr("freeze")();
        },
        py::arg("cube"), py::arg("section_type"));

    cb.method(
        "update_texture",
        [](py::object self) {
            auto prepared = kit::unpack(self.attr("prepare_data")(self.attr("host_dob"), self.attr("section_type")), 3);
            self.attr("set_data")(prepared[0]);
            self.attr("cmap") = prepared[1];
            self.attr("clim") = prepared[2];
        },
        "Show the cube's current section again with the current property's colour map and clip.");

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
        "(data, cmap, clim) of the cube's current section of that type and current property.");

    cb.method(
        "move_section",
        [](py::object self, py::object from_number, py::object to_number) {
            py::object cube = self.attr("host_dob");
            const Section kind = kind_of(self.attr("section_type"));
            py::object vidx = cube.attr("dict_vidx");
            const double ils = placement::value(vidx, "IL_NCRT"), xls = placement::value(vidx, "XL_NCRT");
            double tx = 0, ty = 0, tz = 0;
            if (kind == Section::ILINE || kind == Section::XLINE) {
                const bool il = kind == Section::ILINE;
                const double s = placement::steps(kit::as_double(from_number), kit::as_double(to_number), il ? ils : xls);
                py::object parm = cube.attr("dict_parm");
                tx = placement::value(parm, il ? "PNDX" : "TRDX") * s;
                ty = placement::value(parm, il ? "PNDY" : "TRDY") * s;
            } else if (kind == Section::DEPTH) {
                tz = -(kit::as_double(to_number) - kit::as_double(from_number));
            }
            self.attr("transform").attr("translate")(vec(tx, ty, tz));
        },
        py::arg("from_number"), py::arg("to_number"),
        "Shift the image from the section number it is placed at to another one; the texture is not touched.");

    cb.method(
        "query_in_3d",
        [](const kit::Mod &M, py::object self, py::object canvas, py::object event) {
            py::object data = self.attr("_data"), cmap = self.attr("cmap"), clim = self.attr("clim");
            py::object shape = data.attr("shape");
            auto dims = kit::unpack(shape, 2);  // a section is a 2-D array
            const size_t n = data.attr("size").cast<size_t>();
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
        "Report the section pixel under a 3D click to the cube's print_section_val.");

    cb.build();
}
