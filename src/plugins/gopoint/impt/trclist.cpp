// Import page of a trace-header dump: file, object name and the count of lines
// the reader is to pass over, with a preview of the file's first lines.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"input", "TXT file", kit::FILE, "TXT files (*.txt)"},
    {"object_name", "Object name"},
    {"preview_lines", "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
    {"skip_lines", "Skip lines", kit::INT, "-1", kit::PLAIN | kit::BESIDE},
};

}  // namespace

KIT_MODULE(trclist, m) {
    kit::PageSpec spec("Load SeisSpace Header Dump file", ROWS);
    spec.help =
        "Read the text file from SeisSpace tool Zeb Header Dump.<br>"
        "ZEB_HDR_DUMP $Revision: 20070726.0 $<br>"
        "Select header list mode: List<br>";
    // dumps carry stray bytes from the processing system: dropped, not fatal
    spec.encoding = "utf-8";
    spec.errors = "ignore";
    kit::Page(m, spec).build();
}
