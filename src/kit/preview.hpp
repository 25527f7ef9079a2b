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
// What no one could read as text is refused with ValueError naming `path`: a
// pipe or a device (kit::open_regular), a NUL byte in the first TEXT_PROBE
// bytes, a line of more than MAX_HEADER_LINE characters (read no further than
// that). The pages read UTF-8 or the locale's encoding: text in either holds no NUL.
inline py::str read_head(py::handle path, py::handle count, py::handle encoding = py::none(),
                         py::handle errors = py::none()) {
    const long long lines = as_whole_held<long long>(count);

    py::object f = open_regular(path, "r", encoding, errors);
    py::list parts;
    with_file(f, [&](py::object file) {
        if (lines <= 0) return;
        read_text_head(file.attr("buffer"), path);
        file.attr("seek")(0);
        const Py_ssize_t most = static_cast<Py_ssize_t>(MAX_HEADER_LINE);
        for (long long i = 0; i < lines; ++i) {
            // one character more than a line may hold: its end, if it has one
            py::str line = file.attr("readline")(most + 1);
            const Py_ssize_t n = PyUnicode_GetLength(line.ptr());
            if (n < 0) throw py::error_already_set();
            // Past the end every read is empty: stop rather than spin on a huge count.
            if (n == 0) break;
            if (n > most && PyUnicode_ReadChar(line.ptr(), n - 1) != '\n')
                raise_obj(PyExc_ValueError, format("{} is not a text file: line {} is longer than {} characters",
                                                   path, i + 1, most));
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
