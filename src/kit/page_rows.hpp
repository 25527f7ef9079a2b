// The rows of a dialog page: what kinds there are, how each is made and what
// apply emits of it. Pages declare them in a table handed to the page builder
// (kit/page.hpp); a page's own methods use the converters and fill_combo.
#pragma once

#include "kit/kit.hpp"

namespace kit {

// How a row is made, and what apply emits of it.
enum RowKind {
    TEXT,     // create_lineedit(caption[, default=text]): the text as typed
    FLOAT,    // the same row: float(text)
    INT,      // the same row: int(text), refused beyond the Qt int the signal carries
    GRAB,     // create_grabob(caption, geom=[kinds]), text "Cube" or "Point,Line": the name typed or grabbed
    FILE,     // create_browsefile(caption[, filters=text + FILTER_ALL_FILES]): the path
    NEWFILE,  // create_browsefile(caption, new=True): the path
    FOLDER,   // create_browsedir(caption): the path
    COMBO,    // create_combobox(caption): the current text
    FRAME,    // create_cubeframe(): what the row's convert makes of the frame
    TEXTBOX,  // QTextEdit(_(caption), page), QTextEdit(page) without caption: the plain text
    PREVIEW,  // the count row create_lineedit(caption, default=text) and a "Load" button
              // side by side; the preview view below them. Not emitted.
    RADIO,    // a label and one radio button per choice side by side, in one button
              // group: the key of the checked choice, kept in the row's attribute
    LABEL,    // QLabel(_(caption)) on a row of its own. Not emitted.
    THREADS,  // create_lineedit(caption, default=str(os.cpu_count())), or default=text
              // when the count is unknown; emitted as INT. The page binds `os` first.
};

enum RowFlag : unsigned {
    PLAIN = 1,    // the caption is not translated
    NO_WRAP = 2,  // create_lineedit(..., wrap=False)
    QUIET = 4,    // not emitted
    BESIDE = 8,   // in the horizontal box of the row before
    LOWER = 16,   // the text is emitted lower-cased
    TR_DEFAULT = 32,  // the default text (a grab row's hint) passes through _ as well
    MONO = 64,     // TEXTBOX: its font family is "monospace"
    PROPS = 128,   // COMBO: refilled with the grabbed object's property names (load_object)
    SORTED = 256,  // PROPS: those names sorted by code point, else in the object's order
};

struct Choice {
    const char *caption;
    const char *key;
};

struct Row {
    const char *attr;
    const char *caption;
    RowKind kind = TEXT;
    const char *text = nullptr;  // default text, filter (FILE) or kinds (GRAB)
    unsigned flags = 0;
    // What apply emits instead of the row's own value: made from its raw value
    // (the text; the widget for FRAME), declared in sig_start as `type`.
    py::object (*convert)(const Mod &M, const Row &row, py::handle page, py::handle raw) = nullptr;
    const char *type = nullptr;  // a builtins name: "dict", "list", "object" ...
    std::vector<Choice> choices = {};  // RADIO; the first is checked at the start
    // Called with the row's widget once it is made, before it is placed (a size
    // hint, a default known only when the page is built).
    void (*made)(const Mod &M, py::handle widget) = nullptr;
    const char *hint = nullptr;  // GRAB: the text its line edit starts with
};

// A RADIO row: the label's caption, then the choices (the first checked at the start).
inline Row radio(const char *attr, const char *caption, std::vector<Choice> choices) {
    Row r{attr, caption, RADIO};
    r.choices = std::move(choices);
    return r;
}

// The "Number of threads" row `nthread`, starting at the machine's processor
// count when the page is built, or at `unknown` when the system cannot tell.
inline Row thread_row(const char *unknown) { return Row{"nthread", "Number of threads", THREADS, unknown}; }

// A GRAB row whose line edit starts with `hint`.
inline Row grab(const char *attr, const char *caption, const char *kinds, const char *hint,
                unsigned flags = 0) {
    Row r{attr, caption, GRAB, kinds, flags};
    r.hint = hint;
    return r;
}

// Refills a combo box (or anything with clear, addItems and setCurrentIndex)
// with the texts of `names` and makes `current` its current entry when it is one
// of them; otherwise Qt's own choice stays. A grab hook calls it: it never fails
// on a current name that is None or not listed.
void fill_combo(py::handle combobox, py::handle names, py::handle current);

// sig_start's type of a row, as apply emits it.
py::object row_type(const Row &row);

// A convert for INT rows emitted through sig_start as a Qt int: int(text, 10),
// refused with ValueError outside Qt's int range, where the signal would
// deliver a wrapped number (3000000000 as -1294967296).
py::object qt_int(const Mod &M, const Row &row, py::handle page, py::handle text);

// For the page builder: whether apply emits the row (by default), its caption
// (translated unless PLAIN), the widget that the page's create_* factory (or
// Qt) makes of it (not of a RADIO row), and what apply emits of it.
bool is_emitted(const Row &row);
py::object row_caption(const Mod &M, const Row &row);
py::object make_row(const Mod &M, py::object self, const Row &row);
py::object row_value(const Mod &M, py::handle self, const Row &row);

}  // namespace kit
