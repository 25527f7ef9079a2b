// Import page of a GOCAD PLine file: file name, column map and object name for
// the host's receiver, with a preview of the file's first lines. The column map
// is fixed; its row only shows it.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

py::object column_map(const kit::Mod &, const kit::Row &, py::handle, py::handle) {
    return py::str("3,X;4,Y;5,Z");
}

// shown, never typed in
void disable(const kit::Mod &, py::handle row) { row.attr("setEnabled")(false); }

kit::Row columns_row() {
    kit::Row r{"columns", "Columns", kit::TEXT, "column number, name; default 3,X;4,Y;5,Z", kit::PLAIN,
               column_map};
    r.made = disable;
    return r;
}

const kit::Row ROWS[] = {
    {"input", "Gocad pline file", kit::FILE, "PLine files (*.pl)"},
    columns_row(),
    {"object_name", "Object name", kit::TEXT, nullptr, kit::PLAIN},
    {"previewLines", "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
};

}  // namespace

KIT_MODULE(polyin, m) {
    kit::PageSpec spec("Load Gocad pline file", ROWS);
    spec.doc = "Import page of a GOCAD PLine file.";
    kit::Page(m, spec).build();
}
