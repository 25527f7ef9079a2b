// File preview of the import pages: the first lines of the chosen file, shown as
// plain text in a fixed-width view. Header-only, so modules without a preview
// are untouched.
//
// The page builder makes it from a PREVIEW row: the count row and a "Load"
// button side by side, the view from preview_view below them; the page's
// load_lines calls load_preview(view, path, count_row.edit.text()).
#pragma once

#include "kit/kit.hpp"
#include "kit/texthead.hpp"

namespace kit {

// Text of the first `count` lines of `path`, each with its line end. `count` is
// the typed text, converted with Python's int() before the file is opened. The
// file is read through Python's open in text mode, so CR LF and a lone CR both
// come out as one line feed, and undecodable bytes fail (or not) as `errors`
// says. A count of 0 or below opens the file and reads nothing; one beyond 64
// bits asks for every line.
//
// What no one could read as text is refused at the door (open_text, ValueError
// naming `path`), and so is a line of more than MAX_LINE characters among the
// lines asked for (read no further than that). The pages read UTF-8 or the
// locale's encoding: text in either holds no NUL.
inline py::str read_head(py::handle path, py::handle count, py::handle encoding = py::none(),
                         py::handle errors = py::none()) {
    const long long lines = Int<long long>::held(count, Whole::INT);

    py::list parts;
    with_file(open_text(path, "r", Lines::none, encoding, errors), [&](py::object file) {
        for (long long i = 1; i <= lines; ++i) {
            py::str line = read_line(file, path, i);
            // Past the end every read is empty: stop rather than spin on a huge count.
            if (PyUnicode_GET_LENGTH(line.ptr()) == 0) break;
            parts.append(line);
        }
    });
    return py::str("").attr("join")(parts);
}

// The preview view: a read-only QTextBrowser owned by the page, in a fixed-width font.
inline py::object preview_view(py::handle QTextBrowser, py::handle page) {
    py::object view = QTextBrowser(page);
    view.attr("setFontFamily")("monospace");
    return view;
}

// Replaces the whole view. Always plain text: with setText Qt would guess rich
// text, and a file starting like markup would lose its tags in the preview.
// setPlainText keeps the view's fixed-width character format.
inline void show_preview(py::handle view, py::handle text) { view.attr("setPlainText")(text); }

// One press of "Load": the view changes only when the whole head was read.
inline void load_preview(py::handle view, py::handle path, py::handle count,
                         py::handle encoding = py::none(), py::handle errors = py::none()) {
    py::str text = read_head(path, count, encoding, errors);
    show_preview(view, text);
}

}  // namespace kit
