/*
 * Maps a row's kind to a widget, to the value read from it and to that value's Python type.
 * make_row builds the widget (radio rows excepted), row_value later reads it along the path that
 * fits its shape, and row_type names the type the page's signal declares, so a change to one kind
 * has to be carried through all three. fill_combo stands apart and refills a list while keeping a
 * wanted name selected.
 */
#include "kit/page_rows.hpp"

namespace kit {

namespace {

// What a line edit starts with (none: no `default` given).
py::object start_text(const Mod &M, const Row &row) {
    if (row.kind == THREADS) {
        // a number: not translated, nor is the text for an unknown count
        py::object n = cpu_count(M["os"]);
        return n.is_none() ? py::str(row.text) : to_str(n);
    }
    // A GRAB row's text goes to geom, so its starting text comes from hint.
    const char *text = row.kind == GRAB ? row.hint : row.text;
    if (!text) return py::none();
    return (row.flags & TR_DEFAULT) ? M["_"](text) : py::str(text);
}

}  // namespace

bool is_emitted(const Row &row) { return row.kind != PREVIEW && row.kind != LABEL && !(row.flags & QUIET); }

py::object row_caption(const Mod &M, const Row &row) {
    if (row.flags & PLAIN) return py::str(row.caption);
    return M["_"](row.caption);
}

py::object make_row(const Mod &M, py::object self, const Row &row) {
    py::object cap = row.caption ? row_caption(M, row) : py::object(py::none());
    py::dict kw;
    switch (row.kind) {
    case TEXT:
    case FLOAT:
    case INT:
    case THREADS:
    case PREVIEW: {
        py::object start = start_text(M, row);
        // Leaving the keyword out lets the create method apply its own default.
        if (!start.is_none()) kw["default"] = start;
        if (row.flags & NO_WRAP) kw["wrap"] = false;
        return self.attr("create_lineedit")(cap, **kw);
    }
    case GRAB: {
        py::object start = start_text(M, row);
        if (!start.is_none()) kw["default"] = start;
        // "a,b" becomes ["a", "b"]; a row without text gives [""], a list holding one empty
        // string.
        kw["geom"] = py::str(row.text ? row.text : "").attr("split")(",");
        return self.attr("create_grabob")(cap, **kw);
    }
    case FILE:
        if (row.text) kw["filters"] = py::str(row.text) + M["FILTER_ALL_FILES"];
        return self.attr("create_browsefile")(cap, **kw);
    case NEWFILE:
        return self.attr("create_browsefile")(cap, py::arg("new") = true);
    case FOLDER:
        return self.attr("create_browsedir")(cap);
    case COMBO:
        return self.attr("create_combobox")(cap);
    case FRAME:
        return self.attr("create_cubeframe")();
    case TEXTBOX: {
        py::object box = row.caption ? M["QTextEdit"](cap, self) : M["QTextEdit"](self);
        if (row.flags & MONO) box.attr("setFontFamily")("monospace");
        return box;
    }
    case LABEL:
        return M["QLabel"](cap);
    // setup_page builds radio rows itself, so one that gets here ends in the throw below.
    case RADIO:
        break;
    }
    throw std::logic_error("no widget for this row");
}

py::object row_value(const Mod &M, py::handle self, const Row &row) {
    py::object w = row.attr ? py::object(self.attr(row.attr)) : py::object(py::none());
    py::object raw;
    switch (row.kind) {
    case TEXT:
    case FLOAT:
    case INT:
    case THREADS:
        raw = w.attr("edit").attr("text")();
        break;
    case GRAB:
    case FILE:
    case NEWFILE:
    case FOLDER:
        raw = w.attr("lineedit").attr("edit").attr("text")();
        break;
    case COMBO:
        raw = w.attr("combobox").attr("currentText")();
        break;
    case TEXTBOX:
        raw = w.attr("toPlainText")();
        break;
    case FRAME:
    // A radio row's attribute is the key that set_method stored, not a widget.
    case RADIO:
        raw = w;
        break;
    case PREVIEW:
    case LABEL:
        throw std::logic_error("a preview or label row is not emitted");
    }
    // A converter gets the raw value and has the last word: neither LOWER nor the number
    // conversions run after it.
    if (row.convert) return row.convert(M, row, self, raw);
    if (row.flags & LOWER) raw = raw.attr("lower")();
    if (row.kind == FLOAT) return to_float(raw);
    // sig_start carries it as a Qt int, which would wrap a wider number
    if (row.kind == INT || row.kind == THREADS) return row.type ? to_int(raw) : qt_int(M, row, self, raw);
    return raw;
}

py::object qt_int(const Mod &, const Row &row, py::handle, py::handle text) {
    py::object n = builtins().attr("int")(text, 10);
    // Called for its check: the result is dropped and the Python int returned as it is. A 32-bit
    // int ends at 2147483647, so 3000000000 does not fit.
    Int<int>::of(n, row.caption, Whole::INDEX);
    return n;
}

void fill_combo(py::handle combobox, py::handle names, py::handle current) {
    // Copied before the clear, so the items added and the indexes searched come from one list.
    // With names a, b, c and current b, index 1 is selected; without a match the box keeps what Qt
    // chose.
    py::list items = builtins().attr("list")(names);
    combobox.attr("clear")();
    combobox.attr("addItems")(items);
    for (size_t i = 0; i < items.size(); ++i) {
        if (py::object(items[i]).equal(py::reinterpret_borrow<py::object>(current))) {
            combobox.attr("setCurrentIndex")(py::int_(i));
            return;
        }
    }
}

py::object row_type(const Row &row) {
    py::object b = builtins();
    // Must name a Python builtin, such as int; it wins over the kind.
    if (row.type) return b.attr(row.type);
    if (row.kind == FLOAT) return b.attr("float");
    if (row.kind == INT || row.kind == THREADS) return b.attr("int");
    if (row.kind == FRAME) return b.attr("dict");
    return b.attr("str");
}

}  // namespace kit
