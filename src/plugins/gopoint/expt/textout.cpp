// ASCII export page: the file, the point object, its properties and their
// formats, the delimiter key and the header text, emitted once per confirmation
// for the point object's ASCII writer.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

// "a, b,,c" as ["a", "b", "", "c"]: empty pieces stay, so the writer names them.
py::object comma_list(const kit::Mod &, const kit::Row &, py::handle, py::handle text) {
    py::list out;
    for (py::handle piece : text.attr("split")(",")) out.append(piece.attr("strip")());
    return out;
}

const kit::Row ROWS[] = {
    {"output", "File", kit::NEWFILE},
    {"grabob", "Object", kit::GRAB, "Point"},
    {"props", "Properties", kit::TEXT, "X, Y, Z", 0, comma_list, "list"},
    {"formats", "Formats", kit::TEXT, "%.18e", 0, comma_list, "list"},
    {"delim", "Delimiter", kit::TEXT, "comma", kit::LOWER},
    {nullptr, "Header lines", kit::LABEL},
    {"textEdit", nullptr, kit::TEXTBOX, nullptr, kit::MONO},
};

}  // namespace

KIT_MODULE(textout, m) {
    kit::PageSpec spec("Export ASCII file", ROWS);
    spec.widgets = {"QTextEdit", "QLabel"};
    kit::Page(m, spec).build();
}
