// The Label data object: a Point whose every vertex carries one text, all
// texts drawn with one text style as one VisPy Text visual per viewer, and
// saved with its kind, vertices, texts and style.
#include "kit/dob.hpp"
#include "kit/saves.hpp"

namespace py = pybind11;

namespace {

using kit::truthy;

// A label keeps no marker style, property or current property.
const std::vector<kit::Write> LABEL_WRITES = {
    {"save_geom", "geometry_type"},
    {"save_vtx", "vertexes", nullptr, true, "xyz"},
    {"save_lbl", "vertexes", nullptr, true, "label"},
    {"save_tsty", "text_style"},
};
// The style exists before the font is rebuilt from it.
const std::vector<kit::Load> LABEL_LOADS = {
    {"load_from_sqlite_vtx", true},
    {"load_from_sqlite_lbl", true},
    {"load_from_sqlite_tsty"},
    {"set_font"},
};

// What a label's save checks first: its vertices, and its texts (or None)
// one per vertex in a list, tuple or one-dimensional array; a text itself
// would come back as its characters, a set in another order.
void check_label_to_save(py::handle self) {
    const py::ssize_t n = kit::vertices_to_save(self);
    py::object texts = self.attr("vertexes")["label"];
    if (texts.is_none()) return;
    if (PyUnicode_Check(texts.ptr()) || PyBytes_Check(texts.ptr()) || !PySequence_Check(texts.ptr()))
        kit::refuse(PyExc_TypeError, self, kit::format("label must be a list or array of texts, one per vertex, not {}",
                                            py::type::of(texts).attr("__name__")));
    if (py::isinstance<py::array>(texts) && py::reinterpret_borrow<py::array>(texts).ndim() != 1)
        kit::refuse(PyExc_ValueError, self, kit::format("label must be a one-dimensional array of texts, not one of shape {}",
                                             texts.attr("shape")));
    const py::ssize_t have = py::len(texts);
    if (have != n) kit::refuse(PyExc_ValueError, self, kit::format("label holds {} texts for {} vertices", have, n));
}

// Texts follow the marker protocol of the point edits: `pos` moves them, the
// marker look has no text counterpart.
const char *const MARKER_KEYWORDS[] = {"pos", "symbol", "size", "face_color", "edge_color", "edge_width"};

// a < b and a > b of Python (rich comparison, then bool())
bool less(py::handle a, double b) { return py::reinterpret_borrow<py::object>(a) < py::float_(b); }
bool greater(py::handle a, double b) { return py::reinterpret_borrow<py::object>(a) > py::float_(b); }

// The three bands of an anchor fraction: below 0.25, above 0.75, the rest.
const char *anchor_word(py::handle fraction, const char *low, const char *high) {
    if (less(fraction, 0.25)) return low;
    if (greater(fraction, 0.75)) return high;
    return "center";
}

py::object style_of(py::object self) {
    py::object style = self.attr("text_style");
    if (style.is_none())
        kit::raise_obj(PyExc_ValueError,
                       kit::format("label {!r} has no text style: set_text_style first", self.attr("name")));
    return style;
}

// Put texts at positions; a visual of no position shows no text (VisPy's
// Text refuses an empty position array).
void place(py::object visual, py::object texts, py::object pos) {
    if (py::len(pos) == 0) {
        visual.attr("text") = py::list();
        return;
    }
    if (!texts.is_none()) visual.attr("text") = texts;
    visual.attr("pos") = pos;
}

// The positions of the vertices for a visual of the given kind.
py::object positions(py::object self, const char *which) {
    py::object xyz = self.attr("vertexes")["xyz"];
    return std::string(which) == "vs2d" ? kit::xy_columns(xyz) : xyz;
}

void add_core(kit::ClassBuilder &cb) {
    auto cls = cb.cls_ref();
    cb.doc("Point data object with one text per vertex, drawn with one text style.");
    cb.attr("geometry_type", py::str("Label"));

    cb.init(
        [cls](const kit::Mod &M, py::object self, py::object name) {
            kit::super(*cls, self).attr("__init__")(name);
            py::object vertexes = self.attr("vertexes");
            vertexes["label"] = py::none();
            kit::stamp(M, vertexes, "label", kit::Stamp::NEW);
            self.attr("vs2d") = py::dict();
            self.attr("vs3d") = py::dict();
            self.attr("text_style") = py::none();
        },
        py::arg("name") = py::none(),
        "Make an empty label: a point object with no texts and no text style yet (the default style follows).\n\n"
        "name: the label's name, stored unchanged.");

    cb.method(
        "set_labels",
        [](const kit::Mod &M, py::object self, py::object labels, py::object save) {
            bool due = truthy(save);
            py::object vertexes = self.attr("vertexes");
            vertexes["label"] = labels;
            kit::stamp(M, vertexes, "label", due);
        },
        py::arg("labels") = py::none(), py::arg("save") = true,
        "Store the texts as given and stamp them; drawn texts stay as they are.\n\n"
        "labels: the texts, one per vertex.\n"
        "save: true when the texts still have to be saved with the project, false when they are as stored.");

    cb.method(
        "keep_vertexes",
        [cls](const kit::Mod &M, py::object self, py::object index) {
            py::object vertexes = self.attr("vertexes");
            py::object labels = vertexes["label"];
            py::array_t<py::ssize_t> at =
                kit::vertex_positions(index, kit::Int<py::ssize_t>::of(self.attr("n_vertexes"), "n_vertexes"));
            // Select the texts first: texts that cannot take the selection fail
            // before the point trims anything.
            py::object kept = labels;
            if (py::isinstance<py::array>(labels)) {
                kept = labels[at];
            } else if (!labels.is_none()) {
                py::list texts;
                for (py::handle i : at) texts.append(labels[i]);
                kept = texts;
            }
            kit::super(*cls, self).attr("keep_vertexes")(at);
            if (labels.is_none()) return;
            vertexes["label"] = kept;
            kit::stamp(M, vertexes, "label", true);
        },
        py::arg("index"),
        "Keep only the vertices at the given positions, their texts included.\n\n"
        "index: the positions kept, a list or array of integers, negative ones counting from the end.");
}

void add_style(kit::ClassBuilder &cb) {
    kit::add_style_setter(cb, "set_text_style", "text_style", "TEXT_STYLE",
                          "Store the text style: colour, opacity, angle, anchor, font size and font.");

    cb.method(
        "set_font",
        [](const kit::Mod &M, py::object self, py::object font) {
            py::object style = style_of(self);
            if (font.is_none()) {
                // Rebuilt from what is stored: the family of the stored font (a
                // QFont or its text form), and the style's size, since a default
                // font may carry no point size at all (-1) and the texts vanish.
                py::object QFont = M["QFont"];
                font = QFont();
                py::object stored = style.attr("get")("QFont");
                if (py::isinstance(stored, QFont)) stored = stored.attr("toString")();
                if (py::isinstance<py::str>(stored) && py::len(stored) > 0) font.attr("fromString")(stored);
                // a size that is no number float() takes (a NumPy date, NaT) is
                // none: the load that sets the font never fails on a stored style
                py::object size = style.attr("get")("font_size");
                double points = 0;
                if (!size.is_none() && !PyBool_Check(size.ptr()) && PyNumber_Check(size.ptr())) {
                    try {
                        points = kit::as_double(size);
                    } catch (py::error_already_set &e) {
                        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) &&
                            !e.matches(PyExc_OverflowError))
                            throw;
                    }
                }
                if (points > 0) font.attr("setPointSizeF")(points);
            }
            style["QFont"] = font;
        },
        py::arg("font") = py::none(),
        "Store a font under QFont of the text style; nothing else changes and no visual is touched.\n\n"
        "font: the QFont; None builds one from the stored font's family and the style's font size.");

    cb.method(
        "prepare_text_style",
        [](py::object self) {
            py::object style = style_of(self);
            py::object color = style["color"];
            py::object angle = style["angle"];
            py::object anchor = style["anchor"];
            py::object font_size = style["font_size"];
            py::list rgba;
            const py::float_ full(255.0);
            for (py::handle c : color) rgba.append(py::reinterpret_borrow<py::object>(c) / full);
            const char *h = anchor_word(anchor[py::int_(0)], "left", "right");
            const char *v = anchor_word(anchor[py::int_(1)], "bottom", "top");
            return py::make_tuple(rgba, font_size, angle, h, v);
        },
        "Return (colour, font size, angle, horizontal anchor, vertical anchor) of the text style, as the text "
        "visuals take them.");
}

// A new Text visual of the texts at the vertices, for a viewer of dimension dim.
py::object make_text_visual(const kit::Mod &M, py::object self, py::object dim) {
    py::object n = self.attr("n_vertexes");  // AttributeError while there are no vertices
    (void)n;
    py::object pos = positions(self, kit::viewer_dim(M, dim) == 3 ? "vs3d" : "vs2d");
    py::object texts = self.attr("vertexes")["label"];
    std::vector<py::object> s = kit::unpack(self.attr("prepare_text_style")(), 5);
    py::dict kw;
    if (py::len(pos) > 0) {
        kw["text"] = texts;
        kw["pos"] = pos;
    } else {
        kw["text"] = py::list();  // no vertex: no text, at VisPy's own position
    }
    kw["color"] = s[0];
    kw["font_size"] = s[1];
    kw["rotation"] = s[2];
    kw["anchor_x"] = s[3];
    kw["anchor_y"] = s[4];
    py::object visual = M["Text"](**kw);
    visual.attr("interactive") = true;
    visual.attr("unfreeze")();
    visual.attr("host_dob") = self;
    visual.attr("freeze")();
    return visual;
}

// One text visual per viewer name in vs2d and vs3d.
void add_text_visuals(kit::ClassBuilder &cb) {
    cb.method("make_text_visual", make_text_visual, py::arg("dim") = 3,
              "Return a new Text visual of the texts at the vertices in the current style; nothing is stored.\n\n"
              "dim: 3 for the 3D viewer (X, Y, Z), 2 for a map view (X, Y).");
    kit::add_visual_makers(cb, "make_text_visual", "Make the text visual for the named viewer and keep it under that name.");
}

// What moves and restyles the texts: the point edits' marker updates, the
// translation and the text style.
void add_text_updates(kit::ClassBuilder &cb) {
    for (const char *which : {"vs2d", "vs3d"}) {
        std::string attr = which;
        // The point edits send marker updates; a text visual takes the new
        // positions with the current texts (a crop trims both).
        cb.method(
            ("update_" + attr).c_str(),
            [attr](py::object self, py::kwargs kwargs) {
                for (auto item : kwargs) {
                    std::string key = py::str(item.first);
                    bool known = false;
                    for (const char *k : MARKER_KEYWORDS) known = known || key == k;
                    if (!known) kit::raise(PyExc_TypeError, "unknown text visual update: '" + key + "'");
                }
                if (!kwargs.contains("pos")) return;
                py::object pos = kwargs["pos"];
                py::object texts = self.attr("vertexes")["label"];
                for (py::handle visual : self.attr(attr.c_str()).attr("values")())
                    place(py::reinterpret_borrow<py::object>(visual), texts, pos);
            },
            ("Move every text of the " + std::string(attr == "vs2d" ? "2D" : "3D") +
             " visuals to pos, with the current texts; the point object's other marker updates are accepted and "
             "change no text.\n\nkwargs: the updates: pos, the new positions; symbol, size, face_color, edge_color, "
             "edge_width, taken and left alone; any other name is a TypeError.").c_str());
    }

    cb.method(
        "translate_plot",
        [](py::object self) {
            for (const char *which : {"vs2d", "vs3d"}) {
                py::object pos = positions(self, which);
                for (py::handle visual : self.attr(which).attr("values")())
                    place(py::reinterpret_borrow<py::object>(visual), py::none(), pos);
            }
        },
        "Move every text visual to the current vertices.");

    cb.method(
        "update_style_vs",
        [](py::object self) {
            std::vector<py::object> s = kit::unpack(self.attr("prepare_text_style")(), 5);
            py::tuple anchors = py::make_tuple(s[3], s[4]);
            for (const char *which : {"vs2d", "vs3d"})
                for (py::handle visual : self.attr(which).attr("values")()) {
                    visual.attr("color") = s[0];
                    visual.attr("font_size") = s[1];
                    visual.attr("rotation") = s[2];
                    visual.attr("anchors") = anchors;
                }
        },
        "Apply the current text style to every text visual.");
}

// What the style page's opacity bar recolours: one item per 2D text visual.
void add_2d_items(py::module_ &m, kit::ClassBuilder &label) {
    kit::ClassBuilder cb(m, "TextItem2D");
    cb.doc("A label's 2D text visual as the style page recolours it.");
    cb.init([](py::object self, py::object visual) { self.attr("visual") = visual; }, py::arg("visual"),
            "Wrap one 2D text visual for the style page.\n\n"
            "visual: the label's 2D Text visual.");
    cb.method(
        "setColor",
        [](py::object self, py::object qcolor) { self.attr("visual").attr("color") = qcolor.attr("getRgbF")(); },
        py::arg("qcolor"),
        "Draw the texts in a colour, its alpha included.\n\n"
        "qcolor: the QColor to draw in.");
    py::object item = cb.build();

    label.property(
        "pg2d_labels",
        py::cpp_function([item](py::object self) {
            py::list items;
            for (py::handle visual : self.attr("vs2d").attr("values")()) items.append(item(visual));
            return items;
        }),
        py::none(), "The label's texts in 2D views, as items taking setColor (a new list each time).");
}

void add_persistence(kit::ClassBuilder &cb) {
    cb.method(
        "create_sqlite_tables",
        [](py::object self) {
            py::object db = self.attr("db_sqlite");
            for (const char *maker : {"ct_geometry_type", "ct_point_vertexes", "ct_text_labels", "ct_text_style"})
                db.attr(maker)();
        },
        "Make the tables of a label (kind, vertices, texts, text style) in the attached database.");

    cb.method(
        "save_to_sqlite",
        [](const kit::Mod &M, py::object self, py::object db_sqlite, py::object to_project, py::object to_object) {
            kit::save_components(M, self, db_sqlite, LABEL_WRITES, to_project, to_object,
                                 [&] { check_label_to_save(self); });
        },
        py::arg("db_sqlite") = py::none(), py::arg("to_project") = true, py::arg("to_object") = false,
        "Save kind, coordinates, texts and text style as one unit; a refused save writes nothing.\n\n"
        "db_sqlite: the database to write to for this call only; None writes to the attached one.\n"
        "to_project: the database writer's flag: save for the project, writing only what its stamps say is unsaved.\n"
        "to_object: the database writer's flag: save the object itself, whatever its stamps say.");

    cb.method(
        "load_from_sqlite",
        [](const kit::Mod &M, py::object self, py::object db_sqlite, py::object save) {
            kit::load_components(M, self, db_sqlite, save, "Start load {}", "Complete load {}", LABEL_LOADS);
        },
        py::arg("db_sqlite") = py::none(), py::arg("save") = true,
        "Load the coordinates, texts and text style stored under the label's name, then rebuild the font.\n\n"
        "db_sqlite: the database to read; None reads the attached one (a given one stays attached).\n"
        "save: true when what is loaded still has to be saved with the project, false when it is as stored.");

    cb.method(
        "load_from_sqlite_lbl",
        [](py::object self, py::object save) { kit::load_component(self, "load_lbl", "set_labels", save); },
        py::arg("save") = true,
        "Load the stored texts through set_labels.\n\n"
        "save: true when the texts still have to be saved with the project, false when they are as stored.");

    cb.method(
        "load_from_sqlite_tsty",
        [](py::object self) { kit::load_component(self, "load_tsty", "set_text_style"); },
        "Load the stored text style (none stored: the default); no visual is restyled.");
}

}  // namespace

KIT_MODULE(label, m) {
    m.attr("__doc__") = "The Label data object: a point object with one text per vertex.";
    kit::bind(m, {{"gopoint.point", "Point"},
                  {"vispy.scene.visuals", "Text"},
                  {"qtpy.QtGui", "QFont"},
                  {"tavra.utils.plotting", "TEXT_STYLE"},
                  {"tavra.utils.logger", "logger"},
                  {"tavra.utils.envars", "LMT_LST_DELTA"},
                  {"copy"},
                  {"datetime", "datetime"}});

    kit::ClassBuilder cb(m, "Label", py::make_tuple(m.attr("Point")));
    add_core(cb);
    add_style(cb);
    add_text_visuals(cb);
    add_text_updates(cb);
    add_persistence(cb);
    add_2d_items(m, cb);
    cb.build();
}
