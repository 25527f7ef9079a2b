// The section player: sliders and spin boxes that step the current inline,
// crossline and depth section of one cube, telling the cube and the data tree.
#include <climits>

#include "kit/page.hpp"

namespace py = pybind11;

namespace {

// Keeps one current section number per axis in step between a slider, a spin box, the loaded cube
// and the data tree. One set of functions serves the three axes: an Axis supplies the middle of
// the Python attribute and method names, so the inline axis lives in il0, il1, ils, iln, ilno,
// ilno_old, sld_il and sp_il. Slider and spin box handlers store the number in ilno and call
// check_ilno, which compares it with ilno_old and passes a new one to section_changed. The widgets
// must exist before load_cube fills them, and an axis's range members must be set before a number
// is turned into a slider position.
struct Axis {
    const char *key;    // "il": the member names' axis part
    const char *type;   // section type
    const char *title;  // group title
    const char *word;   // the axis in the docstrings
};

// The order matters: load_cube reads four bounds per axis from a flat list in this order. The type
// strings are also the keys into the cube's section_number and the names given to move_section.
const Axis AXES[3] = {{"il", "iline", "Select inline", "inline"},
                      {"xl", "xline", "Select crossline", "crossline"},
                      {"dp", "depth", "Select depth", "depth"}};

// Labels pair by index with FIELD_ENDS below, so "Increment" heads the field whose suffix is "s".
const char *const FIELD_LABELS[4] = {"First", "Last", "Increment", "Amount"};
// Member suffixes in the order in which load_cube reads an axis's bounds; reordering them would
// put values in the wrong members.
const char *const FIELD_ENDS[4] = {"0", "1", "s", "n"};

const char *const HELP_TEXT =
    "To avoid update when type number in the spinbox, I disconnect its valueChanged signal and connect the "
    "editingFinished signal to the update slot. You can type number in the spinbox, then hit Enter. You can "
    "change the spinbox value by holding the un/down key in keyboard, then hit Enter. You can click the "
    "up/down arrow in spinbox, then click any other box (to take away the focus which means editing "
    "finished).<br>";

// Joins prefix, axis key and suffix: "check_", the inline axis and "no" give check_ilno.
std::string member(const char *prefix, const Axis &ax, const char *suffix = "") {
    return std::string(prefix) + ax.key + suffix;
}

// Returns an object, not pybind11's lazy accessor, which would keep only the character pointer and
// outlive the temporary name.
py::object get(py::handle self, const std::string &name) { return self.attr(name.c_str()); }
void set(py::handle self, const std::string &name, py::handle value) { self.attr(name.c_str()) = value; }

// The whole part of a real number (toward zero), as Qt's int takes it.
int whole(double v) {
    // NaN would fail both comparisons below and reach the int conversion, which is undefined for
    // it.
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    // Clamps first, because converting a double outside int's range is undefined in C++.
    return v >= double(INT_MAX) ? INT_MAX : v <= double(INT_MIN) ? INT_MIN : int(v);
}
int whole(py::handle v) { return whole(kit::as_double(v)); }

// Slider position of a section number. A single-line axis has no increment and
// one position.
int position(py::handle number, py::handle first, py::handle inc) {
    const double step = kit::as_double(inc);
    if (step == 0.0) return 0;
    // With first 100 and increment 4, number 112 gives position 3, and 110 gives 2.5, cut to 2. A
    // number before the first of a rising axis can give a negative position, which QSlider clamps
    // to its minimum.
    return whole((kit::as_double(number) - kit::as_double(first)) / step);
}

// Reads the axis's first number and increment from self at the moment of the call, so both must
// already belong to the cube being shown.
int slider_position(py::handle self, const Axis &ax, py::handle number) {
    return position(number, get(self, member("", ax, "0")), get(self, member("", ax, "s")));
}

// Shows the axis's stored range and current number in its widgets. Expects the four range members
// and the "no" member to be set, and the widgets to have been made by the setup_page_ method.
void fill_axis(py::handle self, const Axis &ax) {
    for (const char *end : FIELD_ENDS)
        get(self, member("le_", ax, end)).attr("setText")(kit::to_str(get(self, member("", ax, end))));
    py::object first = get(self, member("", ax, "0")), last = get(self, member("", ax, "1"));
    py::object inc = get(self, member("", ax, "s")), amount = get(self, member("", ax, "n"));
    py::object sld = get(self, member("sld_", ax)), sp = get(self, member("sp_", ax));
    // A new range may pull the handle back from beyond the new last position;
    // its handler would send a number nobody chose. Only the cube's own
    // current number is sent, when it moves the handle.
    py::object was_blocked = sld.attr("blockSignals")(true);
    // Positions count from 0, so an amount of 100 ends at 99. An increment of zero leaves the
    // single position 0, matching what position() returns.
    const int last_position = kit::as_double(inc) == 0.0 ? 0 : whole(kit::as_double(amount) - 1);
    // The range goes in before the value, since QSlider clamps a value to the range it has at that
    // time.
    sld.attr("setRange")(0, last_position);
    // About five tick intervals over the range: 100 sections give a tick every 20. Fewer than five
    // sections give 0, for which Qt picks the interval itself.
    sld.attr("setTickInterval")(whole(kit::as_double(amount) / 5.0));
    // Puts back the earlier state instead of a plain false, so a block set by a caller stays in
    // force.
    sld.attr("blockSignals")(was_blocked);
    // Signals are live again here. If the position changes, the slider handler runs inside this
    // call and may reach section_changed, so the cube and the axis's members must be in place
    // beforehand.
    sld.attr("setValue")(slider_position(self, ax, get(self, member("", ax, "no"))));
    sp.attr("setRange")(whole(first), whole(last));
    sp.attr("setSingleStep")(whole(inc));
    // Runs no handler: the spin box is connected through editingFinished only, which setValue does
    // not emit.
    sp.attr("setValue")(whole(get(self, member("", ax, "no"))));
}

// The number that the spin box (or its value) names: the slider follows, and
// the check sends it when new.
void take_spin_number(py::handle self, const Axis &ax, py::handle number) {
    set(self, member("", ax, "no"), number);
    get(self, member("sld_", ax)).attr("setValue")(slider_position(self, ax, number));
    get(self, member("check_", ax, "no"))();
}

// Registers setup_page_il, setup_page_xl or setup_page_dp. The lambda copies the Axis, whose
// pointers refer to string literals, so it stays valid after this function returns.
void add_axis_page(kit::ClassBuilder &cb, const Axis &ax) {
    cb.method(member("setup_page_", ax).c_str(), [ax](const kit::Mod &M, py::object self) {
        py::object group = M["QGroupBox"](M["_"](ax.title));
        py::object row = M["QHBoxLayout"]();
        for (int i = 0; i < 4; ++i) {
            py::object field = M["QLineEdit"]();
            set(self, member("le_", ax, FIELD_ENDS[i]), field);
            row.attr("addWidget")(M["QLabel"](FIELD_LABELS[i]));
            row.attr("addWidget")(field);
        }
        py::object sld = M["QSlider"](M["Qt"].attr("Horizontal"));
        py::object sp = M["QSpinBox"]();
        set(self, member("sld_", ax), sld);
        set(self, member("sp_", ax), sp);
        py::object column = M["QVBoxLayout"]();
        column.attr("addLayout")(row);
        py::object controls = M["QHBoxLayout"]();
        controls.attr("addWidget")(sld);
        controls.attr("addWidget")(sp);
        column.attr("addLayout")(controls);
        group.attr("setLayout")(column);
        for (const char *end : FIELD_ENDS) get(self, member("le_", ax, end)).attr("setReadOnly")(true);
        // Without tracking, a drag reports its value on release only, so the cube is not moved
        // through every section passed on the way. A setValue from code still emits valueChanged
        // when the value differs.
        sld.attr("setTracking")(false);
        sld.attr("setTickPosition")(M["QSlider"].attr("TicksBelow"));
        sld.attr("setSingleStep")(1);
        sld.attr("valueChanged").attr("connect")(kit::relay_args(self, member("slider_value_changed_", ax).c_str(), 1));
        // Qt emits editingFinished on Enter and on loss of focus, even if the number is unchanged;
        // the check_ method then finds nothing new to send.
        sp.attr("editingFinished").attr("connect")(kit::relay(self, member("spinbox_editing_finished_", ax).c_str()));
        return group;
    }, (std::string("Make and return the group box of the ") + ax.word + " section: its first, last, increment and "
        "amount, read-only, and the slider and spin box that choose the section.").c_str());
}

void add_axis_handlers(kit::ClassBuilder &cb, const Axis &ax) {
    cb.method(
        member("slider_value_changed_", ax).c_str(),
        [ax](py::object self, py::object sliderValue) {
            // The inverse of position(): first 100, increment 4 and slider value 3 give 112. The
            // sum is done on Python objects, so a fractional depth keeps its fraction here, while
            // the spin box gets only the whole part.
            py::object number = get(self, member("", ax, "0")) + get(self, member("", ax, "s")) * sliderValue;
            set(self, member("", ax, "no"), number);
            get(self, member("sp_", ax)).attr("setValue")(whole(number));
            get(self, member("check_", ax, "no"))();
        },
        py::arg("sliderValue"),
        (std::string("Take the ") + ax.word + " section at a slider position: the spin box follows, and a new "
         "number moves the cube's section.\n\nsliderValue: the slider's position, from 0 at the first section.")
            .c_str());
    // Follows the same route as the end of spin box editing, but with the number given by the
    // caller.
    cb.method(
        member("spinbox_value_changed_", ax).c_str(),
        [ax](py::object self, py::object spinboxValue) { take_spin_number(self, ax, spinboxValue); },
        py::arg("spinboxValue"),
        (std::string("Take the ") + ax.word + " section a number names: the slider follows, and a new number "
         "moves the cube's section (no signal reaches it: the spin box reports through its editing's end).\n\n"
         "spinboxValue: the section number.")
            .c_str());
    cb.method(member("spinbox_editing_finished_", ax).c_str(), [ax](py::object self) {
        // If the slider moves, its own handler runs first, within setValue: it recomputes the
        // number from the position and sends it, and the check that follows finds it already sent.
        // If the slider stays where it is, that last check does the sending.
        take_spin_number(self, ax, get(self, member("sp_", ax)).attr("value")());
    }, (std::string("Take the ") + ax.word + " section whose number the spin box holds once its editing ends: "
        "the slider follows, and a new number moves the cube's section.").c_str());
}

void load_cube(const kit::Mod &M, py::object self) {
    // Forgets what was sent before, so that a number equal to the previous cube's is still sent to
    // the new one. This happens before the lookup, so it also applies when the name is not found.
    for (const Axis &ax : AXES) set(self, member("", ax, "no_old"), py::int_(-1));
    py::object text = self.attr("le_cube").attr("text")();
    // Only this test strips the text; the lookup below uses it exactly as it stands in the row.
    if (!kit::truthy(text.attr("strip")())) {
        // With no cube, section_changed prints the change and stops there, so the sliders still
        // work over the placeholder range.
        self.attr("dob") = py::none();
        for (const Axis &ax : AXES) {
            set(self, member("", ax, "0"), py::int_(0));
            set(self, member("", ax, "1"), py::int_(99));
            set(self, member("", ax, "s"), py::int_(1));
            set(self, member("", ax, "n"), py::int_(100));
        }
        // The current number starts at the first section, which is slider position 0.
        for (const Axis &ax : AXES) set(self, member("", ax, "no"), get(self, member("", ax, "0")));
    } else {
        // A name the tree does not hold (or no tree: the page started alone) is
        // told, not raised: an error escaping this slot would end the program.
        py::object dob;
        try {
            dob = self.attr("database")[text];
        } catch (py::error_already_set &e) {
            // KeyError means an unknown name, and AttributeError covers a page without a parent,
            // which has no database member. Anything else is passed on.
            if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_AttributeError)) throw;
            M["myprint"](kit::format("{}: no cube named {!r} in the data tree", self.attr("NAME"), text));
            // Leaves before dob and the ranges are touched, so the previously loaded cube stays in
            // use.
            return;
        }
        // Set before fill_axis, whose slider update can call section_changed, which moves whatever
        // cube dob holds.
        self.attr("dob") = dob;
        // A flat list of twelve values, four per axis. The crossline increment, with a = 1 and i =
        // 2, is item 6.
        py::list bounds = M["vidx_dict2list"](dob.attr("dict_vidx"));
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 4; ++i) set(self, member("", AXES[a], FIELD_ENDS[i]), bounds[4 * a + i]);
        py::object numbers = dob.attr("section_number");
        for (const Axis &ax : AXES) set(self, member("", ax, "no"), numbers[py::str(ax.type)]);
    }
    // Runs only after all three axes have their numbers, because filling one can already trigger
    // handlers.
    for (const Axis &ax : AXES) fill_axis(self, ax);
}

// The cube row, one group per axis and the help button.
void setup_page(const kit::Mod &M, py::object self) {
    py::object tr = M["_"];
    self.attr("setWindowTitle")(tr(self.attr("NAME")));
    py::object outer = M["QVBoxLayout"]();
    py::object cube_row = M["QHBoxLayout"]();
    py::object grab = M["QPushButton"](tr("Grab")), load = M["QPushButton"](tr("Load"));
    grab.attr("clicked").attr("connect")(kit::relay(self, "grab_cube"));
    load.attr("clicked").attr("connect")(kit::relay(self, "load_cube"));
    self.attr("le_cube") = M["QLineEdit"]();
    cube_row.attr("addWidget")(M["QLabel"](tr("Cube object")));
    cube_row.attr("addWidget")(self.attr("le_cube"));
    cube_row.attr("addWidget")(grab);
    cube_row.attr("addWidget")(load);
    outer.attr("addLayout")(cube_row);
    // These calls create the le_, sld_ and sp_ members that fill_axis uses, so setup_page has to
    // run before load_cube.
    for (const Axis &ax : AXES) outer.attr("addWidget")(get(self, member("setup_page_", ax))());
    py::object help = M["create_toolbutton_help"](self, py::arg("triggered") = kit::relay(self, "show_help"));
    py::object help_row = M["QHBoxLayout"]();
    help_row.attr("addStretch")();
    help_row.attr("addWidget")(help);
    outer.attr("addLayout")(help_row);
    self.attr("setLayout")(outer);
}

void show_help(const kit::Mod &M, py::object self) {
    py::object tr = M["_"];
    M["QMessageBox"].attr("information")(self, tr("How to use"), tr(HELP_TEXT));
}

// The page with its rows: the cube and, per axis, its range, slider and number.
void add_page(kit::ClassBuilder &page) {
    page.init(
        [](const kit::Mod &M, py::object self, py::object parent) {
            // The Qt base must be initialised before the page is used as a widget or given a
            // layout.
            M["QDialog"].attr("__init__")(self, parent);
            // Started alone, the page gets neither treebase nor database; grab_cube tests for the
            // first, and load_cube catches the error from the missing second.
            if (!parent.is_none()) {
                self.attr("treebase") = parent;
                self.attr("database") = parent.attr("object_data");
            }
            self.attr("setup_page")();
            // The cube row is still empty here, so this takes the branch without a cube and sets
            // dob to None, which section_changed needs to find.
            self.attr("load_cube")();
        },
        py::arg("parent") = py::none(),
        "Make the section player: its rows, then the ranges of no cube yet.\n\n"
        "parent: the host's data tree, whose object_data the page looks cubes up in, or None to start alone.");

    page.method("setup_page", setup_page, "Lay out the page: the cube row with Grab and Load, the inline, "
                                          "crossline and depth groups, and the help button.");
    for (const Axis &ax : AXES) add_axis_page(page, ax);
}

// The cube from the data tree, or named in the cube row.
void add_cube(kit::ClassBuilder &page) {
    page.method("grab_cube", [](py::object self) {
        // started alone there is no tree, and a tree may have no cube selected
        if (!py::hasattr(self, "treebase")) return;
        py::list geom;
        geom.append("Cube");
        py::object cube = self.attr("treebase").attr("grab_object")(geom);
        if (cube.is_none()) return;
        self.attr("cube") = cube;
        // The name goes into the row first because load_cube takes its cube from that text, not
        // from the cube member.
        self.attr("le_cube").attr("setText")(cube.attr("name"));
        self.attr("load_cube")();
    }, "Take the cube selected in the data tree into the cube row and load it; nothing happens without one.");
    page.method("load_cube", &load_cube,
                "Load the cube named in the cube row: its three ranges and current sections fill the groups "
                "(an empty row gives the ranges 0 to 99; a name the tree does not hold is said and changes nothing).");
}

// A new section number, from a slider, spin box or typed, moves the cube's
// section and is reported to the data tree.
void add_section_moves(kit::ClassBuilder &page) {
    for (const Axis &ax : AXES) add_axis_handlers(page, ax);
    for (const Axis &ax : AXES) {
        page.method(member("check_", ax, "no").c_str(), [ax](py::object self) {
            py::object number = get(self, member("", ax, "no"));
            // A Python comparison, so 5 and 5.0 count as the same section.
            if (number.not_equal(get(self, member("", ax, "no_old")))) {
                // The number is remembered only after the call returns; if the move raises an
                // error, the same number can be sent again.
                self.attr("section_changed")(ax.type, number);
                set(self, member("", ax, "no_old"), number);
            }
        }, (std::string("Move the cube's ") + ax.word + " section to the number chosen, when it differs from the "
            "one sent last (section_changed).").c_str());
    }
    page.method(
        "section_changed",
        [](const kit::Mod &M, py::object self, py::object section_type, py::object section_number) {
            // The %i format cuts a fractional depth for the printed line only: 1500.5 prints as
            // 1500, while move_section receives the full value.
            M["myprint"](py::str("%s changes to %s %i")
                             .attr("__mod__")(py::make_tuple(self.attr("NAME"), section_type, section_number)));
            py::object dob = self.attr("dob");
            // Past this point treebase exists: dob is set to a cube only through database, which
            // the constructor stores together with treebase.
            if (dob.is_none()) return;
            dob.attr("move_section")(section_type, section_number);
            py::object object_name = dob.attr("name");
            self.attr("treebase").attr("update_cube_secno")(object_name, section_type, section_number);
        },
        py::arg("section_type"), py::arg("section_number"),
        "Print the change, move the loaded cube's section and tell the data tree the new number.\n\n"
        "section_type: \"iline\", \"xline\" or \"depth\".\n"
        "section_number: the new section's number: a line number, or a depth or time value.");
}

}  // namespace

KIT_MODULE(slicedeck, m) {
    kit::PageSpec spec("Section player");
    spec.cls = "Slicedeck";
    spec.base = "QDialog";
    spec.translate_title = false;
    spec.first = {{"qtpy.QtCore", "Qt"}};
    // Holds the widget classes that the methods above look up through M, so a method using another
    // widget needs its name added here.
    spec.widgets = {"QDialog",      "QLabel",      "QLineEdit",   "QSpinBox",    "QSlider",
                    "QMessageBox",  "QPushButton", "QVBoxLayout", "QHBoxLayout", "QGroupBox"};
    spec.imports = {{"tavra.utils.qthelpers", "create_toolbutton_help"},
                    {"tavra.utils.functions", "myprint"},
                    {".function", "vidx_dict2list"}};
    kit::Page page(m, spec);

    add_page(page);
    add_cube(page);
    add_section_moves(page);
    page.method("show_help", show_help, "Show how the spin boxes take a number, in a message box.");
    page.build();
}
