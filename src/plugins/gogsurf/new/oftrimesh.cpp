// Grid surface from a triangulated surface: the input, the new grid surface's
// name, the interpolation method and the output grid in line numbers. The point
// gridding page derives from this class and replaces only setup_page_input.
#include "kit/grid_axis.hpp"
#include "kit/page.hpp"

#include "plugins/gogsurf/new/inputrow.hpp"

namespace py = pybind11;

namespace {

// Keys in the order set_method compares their translated labels.
const char *const METHODS[] = {"linear", "nearest", "cubic"};

// Builds the output half of the page and stores the widgets that apply and load_object read later.
// Rows are appended to the layout, so the order of the statements is the order on screen.
void setup_page_output(const kit::Mod &M, py::object self) {
    py::object tr = M["_"];
    py::object layout = self.attr("layout");
    py::object gsurf = self.attr("create_lineedit")(tr("Output Gsurf"));
    self.attr("gsurf") = gsurf;
    layout.attr("addWidget")(gsurf);

    py::object box = M["QHBoxLayout"]();
    box.attr("addWidget")(M["QLabel"](tr("Interpolation method")));
    py::object group = M["QButtonGroup"](self);  // held by the page: stays exclusive
    py::list buttons;
    // The order on screen differs from METHODS, which is harmless because set_method matches by
    // label. It does decide which button buttons[1] is below.
    for (const char *key : {"nearest", "linear", "cubic"}) {
        py::object rb = M["QRadioButton"](tr(key));
        group.attr("addButton")(rb);
        box.attr("addWidget")(rb);
        buttons.append(rb);
    }
    layout.attr("addLayout")(box);

    py::object ln_group = M["QGroupBox"](tr("Output gsurf range (in LN domain)"));
    py::object grid = M["QGridLayout"]();
    const char *const labels[2] = {"Iline first, last, step", "Xline first, last, step"};
    // Each edit becomes a member under these names, so the inline step is self.le_il_ncrt. In the
    // grid, column 0 holds the label and columns 1 to 3 hold first, last and step.
    const char *const fields[2][3] = {{"le_il_frst", "le_il_last", "le_il_ncrt"},
                                      {"le_xl_frst", "le_xl_last", "le_xl_ncrt"}};
    for (int r = 0; r < 2; ++r) {
        grid.attr("addWidget")(M["QLabel"](tr(labels[r])), r, 0);
        for (int c = 0; c < 3; ++c) {
            py::object edit = M["QLineEdit"]();
            self.attr(fields[r][c]) = edit;
            grid.attr("addWidget")(edit, r, c + 1);
        }
    }
    ln_group.attr("setLayout")(grid);
    layout.attr("addWidget")(ln_group);
    layout.attr("addWidget")(M["QGroupBox"](tr("Output gsurf range (in XY domain)")));
    layout.attr("addWidget")(self.attr("create_action")());

    // connected first, then "linear" checked: its slot sets the first method
    for (py::handle rb : buttons) rb.attr("toggled").attr("connect")(kit::relay(self, "set_method", rb));
    // Index 1 is "linear" in the list of buttons built above. Checking it gives self.method a
    // value before the user touches the buttons, and apply reads that member without a fallback.
    buttons[1].attr("setChecked")(true);
}

void set_method(const kit::Mod &M, py::object self, py::object rb) {
    // In an exclusive group one click toggles two buttons, the one losing the mark and the one
    // gaining it; only the latter may set the method.
    if (!rb.attr("isChecked")().cast<bool>()) return;
    // The label is translated text, so it is compared with the translation of each key, and the
    // untranslated key is what gets stored. The receiver of sig_start thus sees the same word in
    // any language.
    py::object text = rb.attr("text")();
    for (const char *key : METHODS) {
        if (text.equal(M["_"](key))) {
            self.attr("method") = py::str(key);
            return;
        }
    }
    // Reached when a label equals no key's current translation, for example if the translation
    // changed after the buttons were made.
    kit::raise(PyExc_ValueError, "Unknown value");
}

// Collects names and plain values, not the objects themselves, and hands them over in one signal.
// An error while the grid is being read leaves sig_start unsent.
void apply(py::object self) {
    py::object input = self.attr("grabob").attr("lineedit").attr("edit").attr("text")();
    py::object output = self.attr("gsurf").attr("edit").attr("text")();
    py::object method = self.attr("method");
    py::dict dict_sidx_ln = kit::snap_grid(self, {{"il", "IL", "inline"}, {"xl", "XL", "crossline"}});
    // The order follows the types declared for sig_start: str, str, dict, str.
    self.attr("sig_start").attr("emit")(input, output, dict_sidx_ln, method);
}

}  // namespace

KIT_MODULE(oftrimesh, m) {
    kit::PageSpec spec("Create Gsurf from Tsurf");
    spec.first = {{"qtpy.QtCore", "Signal"}};
    spec.widgets = {"QLabel",       "QLineEdit",   "QGroupBox",   "QGridLayout",
                    "QRadioButton", "QHBoxLayout", "QButtonGroup"};
    kit::Page page(m, spec);
    kit::Mod M(m);
    py::object b = kit::builtins();
    // Declared on the class, because Qt's Python bindings only turn class attributes into working
    // signals.
    page.attr("sig_start", M["Signal"](b.attr("str"), b.attr("str"), b.attr("dict"), b.attr("str")));
    page.init(
        [](const kit::Mod &M, py::object self, py::object parent) {
            // The base comes first, since both setup methods use the page's layout and its
            // row-making methods.
            M["EasyDialog"].attr("__init__")(self, parent);
            // Called through self, so a derived page's own setup_page_input runs here. Input goes
            // before output because each appends to the same layout.
            self.attr("setup_page_input")();
            self.attr("setup_page_output")();
        },
        py::arg("parent") = py::none(),
        "Make the gridding page: the input row, then the output rows.\n\n"
        "parent: the widget that holds the page (the host's data tree), or None.");
    page.method("setup_page_input", [](const kit::Mod &M, py::object self) {
        inputrow::add_input_row(M, self, "Input Tsurf", "Tsurface");
    }, "Lay out the input row: the triangulated surface to grid.");
    page.method("setup_page_output", setup_page_output,
            "Lay out the output rows: the new grid surface's name, the interpolation method and its grid in line "
            "numbers, then the host's action buttons.");
    // Needs self.object to be set already. An object called "top" gives "top_gs", replacing
    // whatever the output field held.
    page.method("load_object", [](py::object self) {
        self.attr("gsurf").attr("edit").attr("setText")(py::object(self.attr("object").attr("name")) + py::str("_gs"));
    }, "Name the new grid surface after the object the user grabbed (self.object), with \"_gs\" added.");
    page.method("set_method", set_method, py::arg("rb"),
            "Keep in method the interpolation of the checked radio button (\"nearest\", \"linear\" or \"cubic\").\n\n"
            "rb: the radio button whose state changed; one that is not checked changes nothing.");
    page.method("apply", apply,
            "Emit sig_start once with the input's name, the new grid surface's name, its grid in line numbers "
            "(dict_sidx, snapped to whole lines) and the interpolation method.");
    page.build();
}
