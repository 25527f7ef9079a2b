// Dialog pages: a module declares its page as a table of rows and gets the
// imports, the class with NAME, HELP_BODY and sig_start, the constructor that
// calls the base and setup_page, setup_page itself, the conversions of apply,
// the preview's load_lines, the radio buttons' set_method, the grab's
// load_object and main().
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
// The kinds and flags of rows are in kit/page_rows.hpp, included here.
#pragma once

#include "kit/app.hpp"
#include "kit/page_rows.hpp"

namespace kit {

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

// A slot that calls page.<method>(*bound) on a living page: the widgets hold
// their page and each other weakly, so a connection keeps nothing alive, and
// the flag that `clicked` or `toggled` carries is not passed on.
py::cpp_function relay(py::handle page, const char *method, py::handle bound = py::handle());
// The same for a signal whose first n arguments the method takes (a slider's
// value, a table's new row and column); further ones are dropped.
py::cpp_function relay_args(py::handle page, const char *method, size_t n);

}  // namespace kit
