// The image-toggle page: two rows of section displays (cube, property, section
// type and number, clip, opacity); a change of the table's row asks the host to
// turn the display of the row left off and the one entered on.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

// The position of a label is its column number. load_object and get_row_values address columns 0
// to 2 with literals and the rest through NUMBER_COLUMNS, so reordering the labels means changing
// all of these, and a new label also needs the column count in setup_page raised.
const char *const HEADERS[8] = {"Cube", "Property", "Sec-type", "Sec-no", "Clip min", "Clip max", "Colorbar", "Opacity"};
// load_object writes and get_row_values reads through this one list, which keeps both in the same
// order. Index 3 maps to column 7, since Colorbar in column 6 is passed over.
const int NUMBER_COLUMNS[4] = {3, 4, 5, 7};  // section number, clip min, clip max, opacity

// Sends one row to the host. The seven values are spread behind the on flag, giving the eight
// arguments sig_start is declared with; a row without a cube emits nothing.
void emit_row(py::handle self, bool on, py::handle row) {
    py::object values = self.attr("get_row_values")(row);
    if (values.is_none()) return;
    self.attr("sig_start").attr("emit")(on, *values);
}

// The table of two rows, the cube row and its Load button.
void setup_page(const kit::Mod &M, py::object self) {
    py::object table = M["QTableWidget"]();
    self.attr("table") = table;
    table.attr("setRowCount")(2);
    table.attr("setColumnCount")(8);
    py::list headers;
    for (const char *h : HEADERS) headers.append(h);
    table.attr("setHorizontalHeaderLabels")(headers);
    py::object layout = self.attr("layout");
    layout.attr("addWidget")(table);
    py::list geom;
    geom.append("Cube");
    self.attr("cube") = self.attr("create_grabob")(M["_"]("Cube"), py::arg("geom") = geom);
    py::object load = M["QPushButton"](M["_"]("Load"));
    load.attr("clicked").attr("connect")(kit::relay(self, "load_object"));
    py::object box = M["QHBoxLayout"]();
    box.attr("addWidget")(self.attr("cube"));
    box.attr("addWidget")(load);
    layout.attr("addLayout")(box);
    self.attr("resize")(900, 200);
    // Qt's signal carries the new row and column, then the previous ones; the handler takes two
    // arguments, the new pair. The previous row is tracked in currentRow and oldRow instead.
    table.attr("currentCellChanged").attr("connect")(kit::relay_args(self, "current_cell_changed", 2));
}

// The cube named in the cube row into the table's current row: its properties
// and the section types to choose from, the first type's number, clip and opacity.
void load_object(const kit::Mod &M, py::object self) {
    py::object name = self.attr("cube").attr("lineedit").attr("edit").attr("text")();
    py::object table = self.attr("table");
    // This is Qt's own current row, read once so that every cell below lands in the same row.
    // Filling cells does not move the current cell, so loading a cube emits no sig_start by
    // itself.
    py::object row = table.attr("currentRow")();
    py::object Item = M["QTableWidgetItem"];
    auto put = [&](int col, py::object text) { table.attr("setItem")(row, col, Item(text)); };
    // Column 0 is what marks a row as loaded: get_row_values tests this item before it reads the
    // others.
    put(0, name);
    py::object dob = self.attr("database")[name];
    py::list prop_names = kit::builtins().attr("list")(dob.attr("prop").attr("keys")());
    py::object prop = dob.attr("current_property");
    // The combo box is set by position, so the current property must be among the keys; list.index
    // raises ValueError otherwise.
    py::object index = prop_names.attr("index")(prop);
    py::object props = M["QComboBox"]();
    props.attr("addItems")(prop_names);
    props.attr("setCurrentIndex")(index);
    table.attr("setCellWidget")(row, 1, props);
    py::object types = M["QComboBox"]();
    types.attr("addItems")(M["SECTION_TYPES"]);
    types.attr("setCurrentIndex")(0);
    table.attr("setCellWidget")(row, 2, types);
    py::object section_type = M["SECTION_TYPES"][py::int_(0)];
    py::object section_number = dob.attr("section_number")[section_type];
    py::object record = dob.attr("prop")[prop];
    auto clip = kit::unpack(record[py::str("colorClip")], 2);
    // Opacity is the fourth entry of the second element of the first gradient tick; later ticks
    // have no influence on the cell.
    py::object opacity = record[py::str("colorGradient")][py::str("ticks")][py::int_(0)][py::int_(1)][py::int_(3)];
    const py::object values[4] = {section_number, clip[0], clip[1], opacity};
    // The numbers are stored as text and parsed again in get_row_values, so an edit made in a cell
    // is what the next row switch sends.
    for (int i = 0; i < 4; ++i) put(NUMBER_COLUMNS[i], kit::to_str(values[i]));
}

// The page, its rows and the loading of a cube.
void add_page(kit::ClassBuilder &page) {
    page.init(
        [](const kit::Mod &M, py::object self, py::object parent) {
            // The base initialiser has to come first, because setup_page uses self.layout and
            // create_grabob without creating either.
            M["EasyDialog"].attr("__init__")(self, py::arg("parent") = parent, py::arg("set_tree") = true,
                                             py::arg("set_db") = true);
            self.attr("setup_page")();
            // A new QTableWidget has no current cell, yet row 0 is recorded here. Entering row 0
            // first is therefore no change and emits nothing, while entering row 1 first turns row
            // 0 off if it holds a cube.
            self.attr("currentRow") = 0;
        },
        py::arg("parent") = py::none(),
        "Make the image-toggle page and lay out its table; row 0 counts as turned on.\n\n"
        "parent: the widget that holds the page (the host's data tree), or None.");
    page.method("setup_page", setup_page,
            "Lay out the two-row table of section displays (cube, property, section type and number, clip, opacity) "
            "and the cube row with its Load button.");
    page.method("load_object", load_object,
            "Load the cube named in the cube row into the table's current row: its properties, the section types, "
            "and the first type's section number, clip and opacity.");
}

// A change of the table's row turns the display of the row left off and the
// one entered on.
void add_row_switch(kit::ClassBuilder &page) {
    page.method(
        "current_cell_changed",
        [](py::object self, py::object row, py::object col) {
            // Moving within a row, say from (1, 0) to (1, 3), stops here, so displays are not
            // switched again for a change of column.
            if (row.not_equal(self.attr("currentRow"))) self.attr("current_row_changed")(row);
        },
        py::arg("row"), py::arg("col"),
        "Follow a change of the table's current cell: a change of row switches the displays (current_row_changed).\n\n"
        "row: the new current row.\n"
        "col: the new current column, not used.");
    page.method(
        "current_row_changed",
        [](py::object self, py::object row) {
            // The old row must be saved before currentRow is overwritten, as turn_off and turn_on
            // take no arguments and read these two fields. Going from row 0 to row 1 sets oldRow
            // to 0 and currentRow to 1, then emits False for row 0 and True for row 1.
            self.attr("oldRow") = self.attr("currentRow");
            self.attr("currentRow") = row;
            self.attr("turn_off")();
            self.attr("turn_on")();
        },
        py::arg("row"),
        "Turn the display of the row left off and the one entered on.\n\n"
        "row: the row entered.");
    page.method("turn_off", [](py::object self) {
        py::object old = self.attr("oldRow");
        // Qt reports -1 when there is no current cell, and current_row_changed may have stored
        // that as the row left.
        if (old.equal(py::int_(-1))) return;
        emit_row(self, false, old);
    },
            "Emit sig_start with False and the values of the row left, when it holds a cube.");
    page.method("turn_on", [](py::object self) { emit_row(self, true, self.attr("currentRow")); },
            "Emit sig_start with True and the values of the current row, when it holds a cube.");
    page.method(
        "get_row_values",
        [](py::object self, py::object row) -> py::object {
            py::object table = self.attr("table");
            py::object first = table.attr("item")(row, 0);
            // QTableWidget returns None for a cell never set, and also for row -1, so turn_on
            // needs no check of its own when the current cell is cleared.
            if (first.is_none()) return py::none();
            py::list values;
            values.append(first.attr("text")());
            // Property and section type live in combo boxes, not items, so the choice showing at
            // the moment of the switch is read.
            values.append(table.attr("cellWidget")(row, 1).attr("currentText")());
            values.append(table.attr("cellWidget")(row, 2).attr("currentText")());
            // All four numbers become floats, the section number too: a cell showing 12 is sent as
            // 12.0.
            for (int col : NUMBER_COLUMNS) values.append(kit::to_float(table.attr("item")(row, col).attr("text")()));
            return py::tuple(values);
        },
        py::arg("row"),
        "Return (cube name, property, section type, section number, clip min, clip max, opacity) of a table row, or "
        "None when it holds no cube.\n\n"
        "row: the table row, 0 or 1.");
}

}  // namespace

KIT_MODULE(flipview, m) {
    kit::PageSpec spec("Face change");
    spec.help = "To be done<br>";
    spec.first = {{"qtpy.QtCore", "Signal"}};
    spec.widgets = {"QTableWidget", "QTableWidgetItem", "QComboBox", "QPushButton", "QHBoxLayout"};
    spec.imports = {{"tavra.utils.envars", "SECTION_TYPES"}};
    kit::Page page(m, spec);
    py::object b = kit::builtins(), dbl = b.attr("float"), str = b.attr("str");
    // The types follow the on flag and then the tuple of get_row_values: three strings for cube,
    // property and section type, four floats for section number, clip min, clip max and opacity. A
    // change to that tuple has to be matched here.
    page.attr("sig_start", m.attr("Signal")(b.attr("bool"), str, str, str, dbl, dbl, dbl, dbl));

    add_page(page);
    add_row_switch(page);
    page.build();
}
