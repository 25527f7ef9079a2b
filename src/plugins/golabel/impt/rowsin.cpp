// Import page of a label CSV file: file name and object name for the host's
// reader, with a preview of the file's first lines.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"input", "CSV file", kit::FILE, "CSV files (*.csv)"},
    {"object_name", "Object name", kit::TEXT, nullptr, kit::PLAIN},
    {"previewLines", "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
};

}  // namespace

KIT_MODULE(rowsin, m) {
    kit::PageSpec spec("Load CSV file", ROWS);
    spec.help = "<b>Example</b> <br>1, 2, 3, labela <br>4, 5, 6, labelb <br>";
    spec.doc = "Import page of a label CSV file: X, Y, Z and a text on every row.";
    kit::Page(m, spec).build();
}
