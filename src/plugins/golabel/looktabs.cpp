// Style-editor pages of a label: the graphics page edits the label's own
// text-style dictionary (opacity, colour, font, angle, anchor) and restyles
// its visuals on apply; the information page shows its name and size.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

// Python's float() of a field's text, blanks around the number allowed.
py::object number(py::handle text) { return kit::to_float(text); }

// The methods share state on the page object: setup_page makes the widgets, then load_style sets
// text_style, font and qcolor. The pickers, the opacity bar and apply_changes all read these, so
// load_style has to come after setup_page and before any of them.
void add_graphics_page(py::module_ &m) {
    kit::Mod M(m);
    kit::ClassBuilder cb(m, "GraphicsPage", py::make_tuple(M["StylePage"]));
    cb.doc("Style page of a label's texts: opacity, colour, font, rotation angle and anchor.");
    // Translated once, while the module is being set up.
    cb.attr("NAME", M["_"]("Graphics"));
    cb.attr("ICON", M["ima"].attr("icon")("genprefs"));

    cb.method("setup_page", [](const kit::Mod &M, py::object self) {
        py::object _ = M["_"], QLabel = M["QLabel"], QLineEdit = M["QLineEdit"];
        py::object QPushButton = M["QPushButton"];

        py::object text_group = M["QGroupBox"](_("Text"));
        py::object text_form = M["QFormLayout"]();
        text_group.attr("setLayout")(text_form);
        py::object opacity = M["QScrollBar"](M["Qt"].attr("Horizontal"));
        // With Qt's default minimum of 0 the bar spans 0 to 255, the range of a QColor alpha, so
        // its value goes into setAlpha unscaled.
        opacity.attr("setMaximum")(255);
        // sliderMoved fires while the user drags, not when load_style calls setValue; filling the
        // page therefore starts no preview before qcolor exists.
        opacity.attr("sliderMoved").attr("connect")(kit::relay(self, "opacity_changed"));
        self.attr("opacity") = opacity;
        text_form.attr("addRow")(QLabel(_("Opacity")), opacity);
        py::object color_button = QPushButton(_("Pick color"));
        py::object font_button = QPushButton(_("Pick font"));
        color_button.attr("clicked").attr("connect")(kit::relay(self, "color_picker"));
        font_button.attr("clicked").attr("connect")(kit::relay(self, "font_picker"));
        text_form.attr("addRow")(color_button, font_button);

        py::object geometry_group = M["QGroupBox"](_("Geometry"));
        py::object geometry_form = M["QFormLayout"]();
        geometry_group.attr("setLayout")(geometry_form);
        self.attr("angle") = QLineEdit();
        geometry_form.attr("addRow")(QLabel(_("Angle")), self.attr("angle"));
        self.attr("anchor") = QLineEdit();
        geometry_form.attr("addRow")(QLabel(_("Anchor")), self.attr("anchor"));
        for (const char *caption : {"Text Width", "Border", "Fill"})
            geometry_form.attr("addRow")(QLabel(_(caption)), QLabel(_("TODO")));

        py::object box = M["QVBoxLayout"]();
        box.attr("addWidget")(text_group);
        box.attr("addWidget")(geometry_group);
        self.attr("setLayout")(box);
    }, "Build the Text and Geometry groups.");

    cb.method("load_style", [](const kit::Mod &M, py::object self) {
        // This is a reference, not a copy. A label starts with None here, which cannot be indexed,
        // so a text style with its QFont must be set before the page loads.
        py::object style = self.attr("dob").attr("text_style");
        self.attr("text_style") = style;
        self.attr("font") = style["QFont"];
        py::object opacity = self.attr("opacity");
        // The bar is set before the colour is built, because QColor below takes its alpha from the
        // bar. Qt also clamps to the bar's range: a stored 300 becomes 255.
        opacity.attr("setValue")(kit::to_int(style["opacity"]));  // Qt takes no float
        // With colour (255, 0, 0, 10) and opacity 128 the page colour becomes (255, 0, 0, 128).
        std::vector<py::object> rgba = kit::unpack(style["color"], 4);
        // the stored fourth value is passed over: the opacity is the alpha
        self.attr("qcolor") = M["QColor"](kit::to_int(rgba[0]), kit::to_int(rgba[1]),
                                          kit::to_int(rgba[2]), opacity.attr("value")());
        self.attr("angle").attr("setText")(kit::to_str(style["angle"]));
        std::vector<py::object> xy = kit::unpack(style["anchor"], 2);
        // Joined with a comma because apply_changes splits the field at commas: 0.5 and 1 show as
        // "0.5, 1".
        self.attr("anchor").attr("setText")(kit::to_str(xy[0]) + py::str(", ") + kit::to_str(xy[1]));
    }, "Fill the widgets, the page font and the page colour from the label's style.");

    // Everything that parses or checks input runs before the first write to the style, so a bad
    // angle or anchor raises with the label's dictionary unchanged.
    cb.method("apply_changes", [](const kit::Mod &M, py::object self) {
        py::object angle_text = self.attr("angle").attr("text")();
        py::object anchor_text = self.attr("anchor").attr("text")();
        py::object opacity = self.attr("opacity").attr("value")();
        py::object angle = number(angle_text);
        py::object qcolor = self.attr("qcolor");
        qcolor.attr("setAlpha")(opacity);
        py::object red = qcolor.attr("red")(), green = qcolor.attr("green")(), blue = qcolor.attr("blue")();
        py::list anchor;
        // "0.5, 1" gives [0.5, 1.0]. A decimal comma as in "0,5, 1" gives three pieces and is
        // refused below; an empty field gives one empty piece, which already fails as a number.
        for (py::handle piece : anchor_text.attr("split")(","))
            anchor.append(number(piece.attr("strip")()));
        // any other count would break every later load of this label's style
        if (anchor.size() != 2)
            kit::raise_obj(PyExc_ValueError,
                           kit::format("the anchor needs two numbers, x and y, not {!r}", anchor_text));
        py::object font = self.attr("font");
        py::object style = self.attr("text_style");
        // a font sized in pixels has no point size (-1): keep the drawn size
        py::object points = font.attr("pointSize")();
        // A 12 point font stores 12; a result of -1 beside a stored size of 18 leaves 18.
        py::object font_size =
            kit::Int<int>::of(points, "pointSize", kit::Whole::INDEX) > 0 ? points : py::object(style["font_size"]);
        style["angle"] = angle;
        style["anchor"] = anchor;
        // Channels stay in 0 to 255 here; prepare_text_style divides them by 255 for the visuals,
        // so an opacity of 128 is drawn as about 0.5. The same number goes into opacity, the one
        // load_style reads back.
        style["color"] = py::make_tuple(red, green, blue, opacity);
        style["opacity"] = opacity;
        // a copy: the page colour changes with the bar until the next apply
        style["QColor"] = M["QColor"](qcolor);
        // No copy is needed, unlike the colour: font_picker replaces the page font with another
        // object and never alters it in place.
        style["QFont"] = font;
        style["font_size"] = font_size;
        self.attr("dob").attr("set_text_style")(py::arg("text_style") = style, py::arg("update_plots") = true);
    }, "Write every page value into the label's style and restyle its visuals.");

    // Works through the items of pg2d_labels, so 3D texts and the style dictionary wait for
    // apply_changes. The whole page colour is sent, so a colour picked but not yet applied shows
    // up here too.
    cb.method("opacity_changed", [](py::object self) {
        py::object qcolor = self.attr("qcolor");
        qcolor.attr("setAlpha")(self.attr("opacity").attr("value")());
        for (py::handle item : self.attr("dob").attr("pg2d_labels")) item.attr("setColor")(qcolor);
    }, "Preview the bar's opacity on the label's 2D texts.");

    cb.method("color_picker", [](const kit::Mod &M, py::object self) {
        py::object chosen = M["QColorDialog"].attr("getColor")(self.attr("qcolor"));
        // A cancelled dialog returns an invalid colour. The alpha of a chosen one does not matter,
        // since apply_changes overwrites it from the bar.
        if (kit::truthy(chosen.attr("isValid")())) self.attr("qcolor") = chosen;
    }, "Let the user choose the page colour (kept when cancelled).");

    cb.method("font_picker", [](const kit::Mod &M, py::object self) {
        // The pair is read as the font, then the flag telling whether the user accepted.
        std::vector<py::object> got = kit::unpack(M["QFontDialog"].attr("getFont")(self.attr("font")), 2);
        if (kit::truthy(got[1])) self.attr("font") = got[0];
    }, "Let the user choose the page font (kept when cancelled).");
    cb.build();
}

void add_info_page(py::module_ &m) {
    kit::Mod M(m);
    kit::ClassBuilder cb(m, "DataInfoPage", py::make_tuple(M["StylePage"]));
    cb.doc("Style page that shows a label's name and number of labels.");
    cb.attr("NAME", py::str("Information"));
    cb.attr("ICON", M["ima"].attr("icon")("DataInformation"));

    // Reads the label while building the widgets, so dob must be set before this runs; the
    // graphics page first needs it in load_style.
    cb.method("setup_page", [](const kit::Mod &M, py::object self) {
        py::object _ = M["_"], QLabel = M["QLabel"];
        py::object dob = self.attr("dob");
        py::object form = M["QFormLayout"]();
        form.attr("addRow")(QLabel(_("Object name")), QLabel(kit::to_str(dob.attr("name"))));
        // Counts vertices, not texts: a label whose texts are None still shows its vertex count.
        // Reading n_vertexes raises AttributeError while there are no vertices.
        form.attr("addRow")(QLabel(_("Number of labels")), QLabel(kit::to_str(dob.attr("n_vertexes"))));
        py::object box = M["QVBoxLayout"]();
        box.attr("addLayout")(form);
        self.attr("setLayout")(box);
    }, "Show the label's name and number of labels, read once.");
    // The page has no editable field, so this and apply_changes do nothing.
    cb.method("load_style", [](py::object) {}, "Nothing to load.");
    cb.method("apply_changes", [](py::object) {}, "Nothing to apply.");
    cb.build();
}

}  // namespace

KIT_MODULE(looktabs, m) {
    m.attr("__doc__") = "Style-editor pages of a label object.";
    // Has to precede the two page builders: they look up StylePage, the icon manager and the
    // translator while defining their classes.
    kit::bind(m, {{"qtpy.QtCore", "Qt"},
                  {"qtpy.QtGui", "QColor"},
                  {"qtpy.QtWidgets", "QLabel"},
                  {"qtpy.QtWidgets", "QVBoxLayout"},
                  {"qtpy.QtWidgets", "QFormLayout"},
                  {"qtpy.QtWidgets", "QGroupBox"},
                  {"qtpy.QtWidgets", "QLineEdit"},
                  {"qtpy.QtWidgets", "QPushButton"},
                  {"qtpy.QtWidgets", "QColorDialog"},
                  {"qtpy.QtWidgets", "QFontDialog"},
                  {"qtpy.QtWidgets", "QScrollBar"},
                  {"tavra.config.base", "_"},
                  {"tavra.utils", "icon_manager", "ima"},
                  {"tavra.widgets.style_page", "StylePage"}});
    add_graphics_page(m);
    add_info_page(m);
}
