// Import page of a GOCAD VSet file: file, column map and object name for the
// host's reader, with a preview of the file's first lines.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"input", "Gocad vset file", kit::FILE, "VSet files (*.vs)"},
    {"columns", "Columns", kit::TEXT, "column number, name; default 3,X;4,Y;5,Z", kit::PLAIN},
    {"object_name", "Object name", kit::TEXT, nullptr, kit::PLAIN},
    {"previewLines", "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
};

}  // namespace

KIT_MODULE(dotsetin, m) { kit::Page(m, kit::PageSpec("Load Gocad vset file", ROWS)).build(); }
