// Dialog pages: a module declares its page as a table of rows and gets the
// imports, the class with NAME, HELP_BODY and sig_start, the constructor that
// calls the base and setup_page, setup_page itself, the conversions of apply,
// the preview's load_lines, the radio buttons' set_method and main().
//
//     const kit::Row ROWS[] = {
//         {"input", "TXT file", kit::FILE, "TXT files (*.txt)"},
//         {"object_name", "Object name"},
//         {"preview_lines", "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
//         {"skip_lines", "Skip lines", kit::INT, "-1", kit::PLAIN | kit::BESIDE},
//     };
//     KIT_MODULE(trclist, m) {
//         kit::PageSpec spec("Load SeisSpace Header Dump file", ROWS);
//         spec.help = "...";
//         kit::Page(m, spec).build();
//     }
//
// A page with behaviour of its own adds methods to the Page (a ClassBuilder)
// before build(); a method given there replaces the generated one. A page
// without rows gets no setup_page, and its constructor only calls the base's.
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

struct PageSpec {
    template <size_t N>
    PageSpec(const char *title, const Row (&table)[N]) : title(title), rows(table, table + N) {}
    explicit PageSpec(const char *title) : title(title) {}

    const char *title;        // NAME (none: no NAME)
    std::vector<Row> rows;
    bool translate_title = true;
    const char *help = nullptr;  // HELP_BODY, translated
    const char *doc = nullptr;   // the module's __doc__
    // Attributes emitted, in order (default: every emitting row in screen order).
    std::vector<const char *> emit;
    // Text attributes set after the base's constructor, before setup_page (a
    // radio row's key, known before its buttons exist).
    std::vector<std::pair<const char *, const char *>> before_setup;
    // Names bound before and after the page's own (os with a thread row, Signal,
    // its Qt widgets, _, EasyDialog and, with a filtered file row, FILTER_ALL_FILES).
    std::vector<Import> first, imports;
    // The Qt widget classes the page makes itself (default: those its rows need).
    std::vector<const char *> widgets;
    // Preview: the row holding the path, a file name joined to it (the file of a
    // dataset folder), the text decoding, the view's attribute.
    const char *preview_from = "input";
    const char *preview_file = nullptr;
    const char *encoding = nullptr;
    const char *errors = nullptr;
    const char *view = "textBrowser";
    // set_method's error for a checked button that matches no choice ({} is its text).
    const char *unknown_choice = "unknown value {}";
    // load_object, the hook a grab calls (made when name_row is set or a row has
    // PROPS): the grabbed object's name + name_suffix into the line edit of
    // name_row, then each PROPS list refilled with its property names. A list
    // selects the name that the object's attribute `prefer` (a sequence, one name
    // per PROPS list, or None) holds for it when listed, else the object's
    // current_property when listed, else Qt's own choice: a grab never fails on
    // a name the object no longer has.
    const char *name_row = nullptr;
    const char *name_suffix = "";
    const char *prefer = nullptr;
    const char *cls = "Dialog";
    const char *base = "EasyDialog";  // a module attribute
    bool main = true;                 // def_page_main
};

class Page : public ClassBuilder {
public:
    // Binds the module's names and starts the class.
    Page(py::module_ &m, PageSpec spec);
    // Creates the class (stored in the module) and main().
    py::object build();

private:
    std::shared_ptr<const PageSpec> spec_;
};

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

// A slot that calls page.<method>(*bound) on a living page: the widgets hold
// their page and each other weakly, so a connection keeps nothing alive, and
// the flag that `clicked` or `toggled` carries is not passed on.
py::cpp_function relay(py::handle page, const char *method, py::handle bound = py::handle());
// The same for a signal whose first n arguments the method takes (a slider's
// value, a table's new row and column); further ones are dropped.
py::cpp_function relay_args(py::handle page, const char *method, size_t n);

}  // namespace kit
