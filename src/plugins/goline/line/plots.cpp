// The line's plots: one LinePlot (the visual of plugins.goline.visual) per
// viewer name in vs2d and vs3d, built from the vertices, the segments, the line
// style and the atom style, restyled and updated through the Line.
#include "kit/dob.hpp"

#include "plugins/goline/line/parts.hpp"

namespace py = pybind11;

namespace line_parts {

namespace {

// The line colour (0..255 per component) as floats from 0 to 1, and the width.
std::pair<py::list, py::object> line_look(py::object self) {
    py::object style = self.attr("line_style");
    py::list color;
    // Dividing by a Python float gives floats even for integer components: 0, 255, 0 becomes 0.0,
    // 1.0, 0.0. The results go into a new list, so the stored style is not altered.
    for (py::handle c : style["color"]) color.append(c / py::float_(255.0));
    return {color, style["width"]};
}

py::object make_line_visual(const kit::Mod &M, py::object self, py::object dim) {
    py::object xyz = self.attr("vertexes")["xyz"];
    // One flag decides two things: whether the plot gets all three columns or only X and Y, and
    // whether it answers clicks.
    const bool queryable = kit::viewer_dim(M, dim) == 3;
    py::object pos = queryable ? xyz : kit::xy_columns(xyz);
    // The order, as used below, is symbol, marker size, face colour, edge width; update_style_vs
    // relies on the same order.
    std::vector<py::object> atom = kit::unpack(self.attr("prepare_atom_style")(), 4);
    auto [color, width] = line_look(self);
    py::object vertexes = self.attr("vertexes");
    // The constructor call below needs the segment entry. make_segment in turn needs stored
    // connection flags, so those must be set before a line is first plotted.
    if (!vertexes.contains("segment")) self.attr("set_segment")(self.attr("make_segment")(), py::arg("save") = true);
    py::object visual = M["LinePlot"](py::arg("data") = pos, py::arg("symbol") = atom[0], py::arg("width") = width,
                                      py::arg("color") = color, py::arg("face_color") = atom[2],
                                      py::arg("edge_width") = atom[3], py::arg("marker_size") = atom[1],
                                      py::arg("connect") = vertexes["segment"]);
    visual.attr("queryable_in_3d") = py::bool_(queryable);
    visual.attr("host_dob") = self;
    return visual;
}

}  // namespace

void add_plots(kit::ClassBuilder &cb) {
    auto cls = cb.cls_ref();
    cb.method(
        "update_style_vs",
        [](py::object self) {
            std::vector<py::object> atom = kit::unpack(self.attr("prepare_atom_style")(), 4);
            auto [color, width] = line_look(self);
            // Both looks are prepared once before the loop, so the 2D and 3D plots get the same
            // values.
            for (const char *which : {"update_vs2d", "update_vs3d"})
                self.attr(which)(py::arg("color") = color, py::arg("width") = width, py::arg("symbol") = atom[0],
                                 py::arg("marker_size") = atom[1], py::arg("edge_width") = atom[3],
                                 py::arg("face_color") = atom[2]);
        },
        "Send the current line style and atom style (colour, width, symbol, marker size, edge width, face colour) "
        "to every visual.");

    // The maker is given by name, so the method registered at the end of this function has to keep
    // that name.
    kit::add_visual_makers(cb, "make_line_visual", "Make the line plot for the named viewer and keep it under that name.");

    for (const char *which : {"update_vs2d", "update_vs3d"}) {
        std::string name = which;
        // The method outlives the loop, so it captures its own copy of the name.
        cb.method(
            which,
            [cls, name](py::object self, py::kwargs kwargs) {
                // the point object's edits send new positions as pos; the line
                // plot takes them as its data
                if (kwargs.contains("pos")) {
                    // Copied before the old key is deleted; a data keyword given together with pos
                    // is overwritten. The dictionary belongs to this call, so the caller's own is
                    // not changed.
                    kwargs["data"] = kwargs["pos"];
                    PyDict_DelItemString(kwargs.ptr(), "pos");
                }
                kit::super(*cls, self).attr(name.c_str())(**kwargs);
            },
            ("Pass keyword updates to the easy_update of every " + std::string(name == "update_vs2d" ? "2D" : "3D") +
             " line plot.\n\nkwargs: the updates, handed on unchanged but for pos, which goes as data (the "
             "LinePlot's easy_update names the rest).").c_str());
    }

    cb.method("make_line_visual", make_line_visual, py::arg("dim") = 3,
              "Return a new LinePlot of the line's vertices and segments in its line and atom styles (segments are "
              "made and stored when the line has none).\n\n"
              "dim: 3 for the 3D viewer (X, Y, Z, answering clicks), 2 for a map view (X, Y).");
}

}  // namespace line_parts
