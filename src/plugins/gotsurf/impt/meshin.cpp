// TSurf import: the file, its column map and the object name, with a preview of
// the file's first lines.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"input", "Gocad tsurf file", kit::FILE, "TS files (*.ts)"},
    {"columns", "Columns", kit::TEXT, "column number, name; default 3,X;4,Y;5,Z", kit::PLAIN},
    {"object_name", "Object name", kit::TEXT, nullptr, kit::PLAIN},
    {"previewLines", "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
};

}  // namespace

KIT_MODULE(meshin, m) { kit::Page(m, kit::PageSpec("Load Gocad tsurf file", ROWS)).build(); }
