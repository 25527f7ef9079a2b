// Import page of an array text file: file, comment marker, delimiter, column
// names and object name for the host's reader, with a preview of the first lines.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"input", "TXT file", kit::FILE},
    {"fileComment", "Comment", kit::TEXT, "#", kit::PLAIN},
    {"fileDelimiter", "Delimiter", kit::TEXT, "comma", kit::PLAIN | kit::LOWER},
    {"columnNames", "Column names", kit::TEXT, "X,Y,Z", kit::PLAIN},
    {"object_name", "Object name", kit::TEXT, nullptr, kit::PLAIN},
    {"previewLines", "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
};

}  // namespace

KIT_MODULE(arrayin, m) { kit::Page(m, kit::PageSpec("Numpy load text file", ROWS)).build(); }
