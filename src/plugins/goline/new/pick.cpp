// Hand-pick dialog: a new line from points picked in the 3D viewer. Every
// picked point fills the next row of the host's table editor and the line is
// rebuilt from the table: made and handed to the host once two points are
// counted, changed in place from the third point on.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

const char *const HELP_TEXT =
    "Input name of the new line, click <i>Start picking</i> <br>The line is not created until 2+ "
    "points are picked.";

// The vertex block of the first n table rows, columns X, Y, Z: a copy, so a
// later edit of the table cannot reach a line already handed over.
py::object vertex_block(py::handle data, py::ssize_t n) {
    // Takes rows 0..n - 1 and columns 2, 3 and 4, so three points give a (3, 3) block. Slices like
    // these only make a view of the table, which is why the copy below is needed.
    py::object block = py::reinterpret_borrow<py::object>(data)[py::make_tuple(
        py::slice(py::int_(0), py::int_(n), py::none()), py::slice(py::int_(2), py::int_(5), py::none()))];
    return block.attr("copy")();
}

// Coordinates, the properties X, Y, Z, connection and segments from the block.
void fill_line(py::object line, py::object block) {
    // The order matters. make_connect may append the first vertex to xyz and to every property, so
    // the properties must exist before it runs; set afterwards from the block, they would be one
    // row shorter than the closed line's vertices.
    line.attr("set_vertexes")(block);
    py::list names;
    for (const char *n : {"X", "Y", "Z"}) names.append(py::str(n));
    // the properties get their own copy: an edit of xyz in place must not move them
    line.attr("init_property")(names, block.attr("copy")());
    // For three points and a closed style this leaves four vertices, four flags and the segments
    // [0, 1], [1, 2], [2, 3]; make_segment has to wait until the flags are stored.
    line.attr("set_connect")(line.attr("make_connect")());
    line.attr("set_segment")(line.attr("make_segment")());
}

void new_line(const kit::Mod &M, py::object self, py::object block, py::ssize_t n) {
    // The name is read only at this moment; change_line does not look at the text field again.
    py::object line = M["Line"](self.attr("le_line").attr("text")());
    line.attr("set_atom_style")();
    line.attr("set_line_style")();
    line.attr("line_style")["colorRGB"] = py::make_tuple(0, 255, 0);
    // a table typed in and applied gives the line its choice at once
    if (n > 2) line.attr("line_style")["closed"] = py::bool_(kit::truthy(self.attr("isClosed")));
    fill_line(line, block);
    // Emitted only after the line is filled, because a directly connected slot runs inside emit
    // and may plot the line at once.
    self.attr("sigAddLine").attr("emit")(line, true);
    // update_line looks for this attribute to tell whether there is a line to change.
    self.attr("line") = line;
}

// Works on the object the host already holds, so the host's reference stays valid while points are
// added.
void change_line(py::object self, py::object block) {
    py::object line = self.attr("line");
    // Read again on each rebuild, so a switch between open and closed takes effect at the next
    // pick or Apply table. fill_line starts from the bare block, so a line switched back to open
    // loses its repeated vertex.
    line.attr("line_style")["closed"] = py::bool_(kit::truthy(self.attr("isClosed")));
    fill_line(line, block);
    // fill_line has just stored these positions, so set_pg3d_lines normally finds that the line
    // starts with them, with or without the closing vertex, and goes straight to the redraw.
    line.attr("set_pg3d_lines")(py::arg("pos") = block);
    line.attr("update_vs2d")();
    line.attr("update_vs3d")();
}

void setup_page(const kit::Mod &M, py::object self) {
    py::object _ = M["_"];
    self.attr("setWindowTitle")(_(self.attr("NAME")));
    py::object layout = M["QVBoxLayout"]();

    py::object name_row = M["QHBoxLayout"]();
    name_row.attr("addWidget")(M["QLabel"](_("New line")));
    self.attr("le_line") = M["QLineEdit"]();
    name_row.attr("addWidget")(self.attr("le_line"));
    layout.attr("addLayout")(name_row);

    py::object mode_row = M["QHBoxLayout"]();
    mode_row.attr("addWidget")(M["QLabel"](_("Head tail")));
    py::object rb_open = M["QRadioButton"](_("Open"));
    py::object rb_closed = M["QRadioButton"](_("Closed"));
    self.attr("rbOpen") = rb_open;
    self.attr("rbClosed") = rb_closed;
    // Gives the two buttons an exclusive choice. The dialog is the group's parent, which keeps the
    // group alive after this function returns.
    py::object group = M["QButtonGroup"](self);
    group.attr("addButton")(rb_open);
    group.attr("addButton")(rb_closed);
    mode_row.attr("addWidget")(rb_open);
    mode_row.attr("addWidget")(rb_closed);
    layout.attr("addLayout")(mode_row);

    // Read from the class attribute unless the instance has its own; with the initial None the
    // next line would fail, so the editor has to be set before the dialog is made.
    py::object editor = self.attr("editor");
    editor.attr("view").attr("resize_to_contents")();
    layout.attr("addWidget")(editor);

    py::object buttons = M["QHBoxLayout"]();
    buttons.attr("addStretch")();
    // The second entry of each pair is the name of a method of this dialog, so renaming a method
    // means changing it here too.
    const std::pair<const char *, const char *> actions[] = {
        {"Start picking", "start"}, {"Apply table", "apply"}, {"Close", "close"}, {"Help", "show_help"}};
    for (const auto &[text, slot] : actions) {
        py::object button = M["QPushButton"](_(text));
        button.attr("clicked").attr("connect")(kit::relay(self, slot));
        buttons.attr("addWidget")(button);
    }
    layout.attr("addLayout")(buttons);
    self.attr("setLayout")(layout);

    // connected before "Closed" is checked: that check gives isClosed its start value
    rb_open.attr("toggled").attr("connect")(kit::relay(self, "set_method", rb_open));
    rb_closed.attr("toggled").attr("connect")(kit::relay(self, "set_method", rb_closed));
    // setChecked emits toggled at once and so runs set_method; without it isClosed would not exist
    // when new_line reads it.
    rb_closed.attr("setChecked")(true);
}

// The dialog itself: its title, signals and the host's table editor, the rows
// and the open/closed choice.
void add_dialog(kit::ClassBuilder &cb, py::object Signal) {
    cb.doc("New line by picking points in the 3D viewer; the host sets HandPick.editor, its "
           "table editor, before making the dialog.");
    cb.attr("NAME", py::str("New line by hand picking"));
    // Qt signals have to be attributes of the class; set on an instance they could not be
    // connected or emitted.
    cb.attr("sig_start", Signal());
    cb.attr("sigClose", Signal());
    py::object builtins = kit::builtins();
    // Carries the new line and a flag; new_line emits it with true.
    cb.attr("sigAddLine", Signal(builtins.attr("object"), builtins.attr("bool")));
    cb.attr("editor", py::none());

    cb.init(
        [](const kit::Mod &M, py::object self, py::object parent) {
            // The Qt part must be initialised before the dialog is used as a parent or given a
            // layout in setup_page.
            M["QDialog"].attr("__init__")(self, parent);
            // Zero-based index of the row the next pick will fill. Only insert_point moves it on;
            // rows typed into the table do not.
            self.attr("currentRow") = 0;
            self.attr("setup_page")();
        },
        py::arg("parent") = py::none(),
        "Make the hand-pick dialog and lay out its rows; no line exists until two points are picked.\n\n"
        "parent: the widget that holds the dialog (the host's window), or None.");
    cb.method("setup_page", setup_page,
            "Lay out the dialog: the new line's name, open or closed, the table of picked points and the Start "
            "picking, Apply table, Close and Help buttons.");

    cb.method(
        "set_method",
        [](const kit::Mod &M, py::object self, py::object rb) {
            // Switching the choice makes both buttons emit toggled, one for losing the check and
            // one for gaining it; only the second may set isClosed.
            if (!kit::truthy(rb.attr("isChecked")())) return;
            py::object text = rb.attr("text")();
            // The label is compared in its translated form, so the strings here must stay the same
            // as those given to the buttons in setup_page.
            if (text.equal(M["_"]("Open")))
                self.attr("isClosed") = false;
            else if (text.equal(M["_"]("Closed")))
                self.attr("isClosed") = true;
            else
                kit::raise_obj(PyExc_ValueError, kit::format("unknown value {}", text));
        },
        py::arg("rb"),
        "Take the open or closed choice of the checked radio button into isClosed.\n\n"
        "rb: the radio button whose state changed; one that is not checked changes nothing.");
}

// The buttons that ask the host to start or stop picking and the one that
// rebuilds the line from the table.
void add_buttons(kit::ClassBuilder &cb) {
    cb.method(
        "start", [](py::object self) { self.attr("sig_start").attr("emit")(); },
        "Emit sig_start: the host enters picking mode.");
    cb.method(
        "apply", [](py::object self) { self.attr("update_line")(); },
        "Rebuild the line from the table as it stands (update_line).");
    cb.method(
        "close",
        [](const kit::Mod &M, py::object self) {
            // Emitted first, so the host is told while the dialog is still open.
            self.attr("sigClose").attr("emit")();
            // Calls the base class directly, because self.close is this very method and would call
            // itself without end.
            M["QDialog"].attr("close")(self);
        },
        "Emit sigClose (the host leaves picking mode), then close the window.");
}

// A picked point into the table, and the line rebuilt from it.
void add_picking(kit::ClassBuilder &cb) {
    cb.method(
        "insert_point",
        [](const kit::Mod &M, py::object self, py::object point) {
            py::object editor = self.attr("editor");
            py::object data = editor.attr("data");
            py::object i = self.attr("currentRow");
            // The table has a fixed number of rows: with 100, the valid indexes are 0 to 99, and a
            // pick at index 100 is logged and dropped with the table and the line unchanged.
            if (kit::truthy(i.attr("__ge__")(data.attr("shape")[py::int_(0)]))) {
                kit::log(M, "error", py::str("Too many points. Ask the developer."));
                return;
            }
            // Written straight into the editor's array, which the table model does not notice by
            // itself; the reset that follows makes the view show the new row.
            data[i] = point;
            editor.attr("model").attr("reset")();
            // Moved on before the rebuild, so if update_line raises, the next pick does not
            // overwrite this row.
            self.attr("currentRow") = i + py::int_(1);
            self.attr("update_line")();
        },
        py::arg("point"),
        "Write a picked point into the next table row and rebuild the line.\n\n"
        "point: one table row: five values in the table's column order, X, Y and Z at positions 2, 3 and 4.");

    cb.method(
        "get_npoints",
        [](py::object self) {
            py::object data = self.attr("editor").attr("data");
            const py::ssize_t rows =
                kit::Int<py::ssize_t>::of(data.attr("shape")[py::int_(0)], "rows", kit::Whole::INDEX);
            // Searches from the bottom up, so a row with X = 0 between points still counts: X
            // values 5, 0, 7, 0, 0 give 3. A table whose X column is all zeros gives 0.
            for (py::ssize_t j = rows - 1; j >= 0; --j) {
                py::object x = data[py::make_tuple(j, 2)];
                if (kit::truthy(x.attr("__ne__")(py::int_(0)))) return j + 1;
            }
            return py::ssize_t(0);
        },
        "Return the number of points: the rows down to the last one whose X is not 0.");

    cb.method(
        "update_line",
        [](const kit::Mod &M, py::object self) {
            py::object editor = self.attr("editor");
            // Comes before the count and the copy of the block, so both are taken from the same
            // state of the table.
            editor.attr("accept_changes")();
            const py::ssize_t n = kit::Int<py::ssize_t>::of(self.attr("get_npoints")(), "npoints", kit::Whole::INDEX);
            kit::log(M, "info", kit::format("Number of points = {}", n));
            // With fewer than two points nothing is touched, not even a line made earlier.
            if (n < 2) return;
            py::object block = vertex_block(editor.attr("data"), n);
            // Picking one by one, the first point returns above, the second makes the line and the
            // third changes it. A table applied with five rows at the start has no line yet, so it
            // also goes to new_line, with all five points.
            if (n == 2 || !py::hasattr(self, "line"))
                new_line(M, self, block, n);
            else
                change_line(self, block);
        },
        "Make the line once two points are counted and hand it to the host with sigAddLine; change that same line "
        "in place from the third point on.");
}

void show_help(const kit::Mod &M, py::object self) {
    py::object _ = M["_"];
    M["QMessageBox"].attr("information")(self, _("How to use"), _(HELP_TEXT));
}

// The stand-alone start.
void run_alone(const kit::Mod &M) {
    // Imported here and not with the module's other names, because only the stand-alone start
    // needs it; inside a host the application already exists.
    py::object QApplication = py::module_::import("qtpy.QtWidgets").attr("QApplication");
    // Qt needs the application object before any widget, so it is made before the editor and the
    // dialog, and the local variable keeps it alive until the event loop ends.
    py::object app = QApplication(py::list());
    py::object cls = M["HandPick"];
    // no host: a table editor of the host's kind stands in
    if (py::object(cls.attr("editor")).is_none())
        cls.attr("editor") = py::module_::import("tavra.widgets.array_editor").attr("pick_table_editor")();
    py::object dlg = cls();
    dlg.attr("show")();
    kit::exec_app(app);
}

}  // namespace

KIT_MODULE(pick, m) {
    m.attr("__doc__") = "Hand-pick dialog: a new line from points picked in the 3D viewer.";
    // The functions above look these names up at run time through M, among them the translation
    // function _, so each key must match the string used there.
    kit::bind(m, {{"..line", "Line"},
                  {"qtpy.QtCore", "Signal"},
                  {"qtpy.QtWidgets", "QDialog"},
                  {"qtpy.QtWidgets", "QVBoxLayout"},
                  {"qtpy.QtWidgets", "QHBoxLayout"},
                  {"qtpy.QtWidgets", "QLabel"},
                  {"qtpy.QtWidgets", "QLineEdit"},
                  {"qtpy.QtWidgets", "QRadioButton"},
                  {"qtpy.QtWidgets", "QButtonGroup"},
                  {"qtpy.QtWidgets", "QPushButton"},
                  {"qtpy.QtWidgets", "QMessageBox"},
                  {"tavra.config.base", "_"},
                  {"tavra.utils.logger", "logger"}});
    kit::Mod M(m);

    // The base class comes from the names just bound, so the binding has to be done before this.
    kit::ClassBuilder cb(m, "HandPick", py::make_tuple(M["QDialog"]));
    add_dialog(cb, M["Signal"]);
    add_buttons(cb);
    add_picking(cb);
    cb.method("show_help", show_help,
            "Show how to use the dialog, in a message box.");
    cb.build();

    kit::def_main(m, run_alone,
                  "Show the hand-pick dialog on its own: a new Qt application, a stand-in of the host's table editor "
                  "where the host gave none, and the event loop until the dialog closes.");
}
