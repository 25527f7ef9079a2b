// Marker style and the visual protocol: one visual per viewer name in vs2d and
// vs3d, every update forwarded through update_vs2d / update_vs3d of the
// instance, so a subclass's replacement is the one that runs.
#include "kit/dob.hpp"

#include "plugins/gopoint/point/parts.hpp"

namespace py = pybind11;

namespace point_parts {

namespace {

// Keeps the lookup apart from the colouring: building one proves that the current property exists,
// while map() does the per-vertex work. It computes afresh on each call, so callers needing the
// colours twice should keep the result.
struct PropColors {
    py::object values, colormap;
    py::object map() const { return colormap.attr("map")(values, py::arg("mode") = "float"); }
};

// The current property's data and colour map; KeyError when there is none.
PropColors current_prop_colors(py::object self) {
    // A current_property of None fails here like an unknown name does, since neither is a key of
    // prop.
    py::object record = self.attr("prop")[self.attr("current_property")];
    py::object values = record[self.attr("prop_array_key")];
    return {values, record[py::str("colormap")]};
}

}  // namespace

void add_styles(kit::ClassBuilder &cb) {
    kit::add_style_setter(cb, "set_atom_style", "atom_style", "ATOM_STYLE",
                          "Store the marker style of the vertices.");

    cb.method(
        "prepare_atom_style",
        [](py::object self) {
            // All entries are read before the colouring is chosen, so a style must hold every one
            // of these keys, including face_color and opacity when the colour comes from a
            // property.
            py::object style = self.attr("atom_style");
            py::object symbol = style["symbol"];
            py::object size = style["size"];
            py::object coloring = style["coloring"];
            py::object edge_width = style["edge_width"];
            std::vector<py::object> rgba = kit::unpack(style["face_color"], 4);
            py::object opacity = style["opacity"];
            py::object color;
            // The value 1 selects the single colour of the style. Any other value colours by
            // property and so needs a current property, or KeyError is raised.
            if (coloring.equal(py::int_(1))) {
                // alpha from opacity; the fourth number of face_color is never drawn
                color = py::list();
                // Style colours and opacity run from 0 to 255, the drawn ones from 0 to 1. A
                // face_color of (255, 0, 51, 9) with opacity 204 becomes [1.0, 0.0, 0.2, 0.8].
                const py::float_ full(255.0);
                for (int i = 0; i < 3; ++i) color.attr("append")(rgba[i] / full);
                color.attr("append")(opacity / full);
            } else {
                // The colours are used as the map returns them; the style's opacity is not applied
                // in this branch.
                color = current_prop_colors(self).map();
            }
            // The order is a contract: update_style_vs and make_markers unpack these four by
            // position, so a change here must be made in both.
            return py::make_tuple(symbol, size, color, edge_width);
        },
        "Return (symbol, size, colour, edge width) of the markers: the colour is the style's, or the current "
        "property's colour per vertex when the style colours by property.");

    cb.staticmethod(
        "get_tuple_atom",
        [](py::object atom_style) {
            // Nothing is scaled, and size precedes symbol, the reverse of prepare_atom_style. A
            // colorRGB of (10, 20, 30) comes out as 10, 20, 30 in places four to six.
            std::vector<py::object> rgb = kit::unpack(atom_style["colorRGB"], 3);
            return py::make_tuple(atom_style["size"], atom_style["symbol"], atom_style["coloring"],
                                  rgb[0], rgb[1], rgb[2], atom_style["opacity"]);
        },
        py::arg("atom_style"), py::pos_only(),
        "Return (size, symbol, coloring, r, g, b, opacity) of a style dictionary, as stored.\n\n"
        "atom_style: a marker style dictionary.");

    cb.method(
        "update_style_vs",
        [](py::object self) {
            // Prepared once for both kinds of viewer. If the style needs a current property and
            // there is none, this raises before any visual has been changed.
            std::vector<py::object> t = kit::unpack(self.attr("prepare_atom_style")(), 4);
            for (const char *which : {"update_vs2d", "update_vs3d"})
                self.attr(which)(py::arg("symbol") = t[0], py::arg("size") = t[1],
                                 py::arg("face_color") = t[2], py::arg("edge_width") = t[3]);
        },
        "Send the current marker style to every 2D and 3D visual.");

    cb.method(
        "update_plots_by_prop",
        [](py::object self, py::object vs2d, py::object vs3d) {
            // The lookup precedes the flag test, so a missing current property raises KeyError
            // even when both flags are false.
            PropColors pc = current_prop_colors(self);
            bool do2 = truthy(vs2d), do3 = truthy(vs3d);
            if (!do2 && !do3) return;
            // Reached only when some visuals are to be recoloured. The one result serves faces and
            // outlines in 2D and 3D alike, so they match.
            py::object colors = pc.map();
            if (do2) self.attr("update_vs2d")(py::arg("face_color") = colors, py::arg("edge_color") = colors);
            if (do3) self.attr("update_vs3d")(py::arg("face_color") = colors, py::arg("edge_color") = colors);
        },
        py::arg("vs2d") = true, py::arg("vs3d") = true,
        "Colour the markers' faces and outlines by the current property.\n\n"
        "vs2d: true to recolour the 2D visuals.\n"
        "vs3d: true to recolour the 3D visuals.");

    // Registers update_vs2d and update_vs3d from one body. The lambda takes attr by value because
    // it is called long after the loop variable is gone.
    for (const char *which : {"vs2d", "vs3d"}) {
        std::string attr = which;
        cb.method(
            ("update_" + attr).c_str(),
            [attr](py::object self, py::kwargs kwargs) {
                // With no visuals this does nothing. The dictionary is walked live, so an
                // easy_update must not add or remove viewers: Python raises RuntimeError when a
                // dictionary changes size during iteration.
                for (py::handle visual : self.attr(attr.c_str()).attr("values")())
                    visual.attr("easy_update")(**kwargs);
            },
            ("Pass keyword updates to the easy_update of every " + std::string(which == std::string("vs2d") ? "2D" : "3D") +
             " visual.\n\nkwargs: the updates (pos, symbol, size, face_color, edge_color, edge_width), handed on "
             "unchanged.").c_str());
    }

    cb.method(
        "make_markers",
        [](const kit::Mod &M, py::object self, py::object dim) {
            const bool queryable = kit::viewer_dim(M, dim) == 3;
            py::object xyz = self.attr("vertexes")["xyz"];
            // Five vertices give a (5, 3) array in 3D and (5, 2) in 2D. translate_plot sends
            // positions with the same column counts, so a change here belongs there too.
            py::object pos = queryable ? xyz : kit::xy_columns(xyz);
            std::vector<py::object> t = kit::unpack(self.attr("prepare_atom_style")(), 4);
            py::object visual = M["Markers"](
                py::arg("pos") = pos, py::arg("symbol") = t[0], py::arg("size") = t[1],
                py::arg("face_color") = t[2], py::arg("edge_width") = t[3]);
            visual.attr("queryable_in_3d") = py::bool_(queryable);
            // Links the visual back to its point object. The visual is only returned, not entered
            // in vs2d or vs3d; until it is kept there, the update methods do not reach it.
            visual.attr("host_dob") = self;
            return visual;
        },
        py::arg("dim") = 3,
        "Return a new Markers visual of the vertices in the current style.\n\n"
        "dim: 3 for the 3D viewer (X, Y, Z, pickable), 2 for a map view (X, Y).");

    kit::add_visual_makers(cb, "make_markers", "Make the markers for the named viewer and keep them under that name.");

    cb.method(
        "translate_plot",
        [](py::object self) {
            // Only positions are sent. Colours per vertex are not refreshed, so this suits moves
            // that keep the number and order of vertices.
            self.attr("update_vs2d")(py::arg("pos") = kit::xy_columns(self.attr("vertexes")["xyz"]));
            self.attr("update_vs3d")(py::arg("pos") = self.attr("vertexes")["xyz"]);
        },
        "Send the current vertex positions to every visual (X, Y to the 2D ones, X, Y, Z to the 3D ones).");
}

}  // namespace point_parts
