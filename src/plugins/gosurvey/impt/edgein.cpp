// Import page of the qmcrn survey-corner file (.dc): file name and survey name
// for the host's receiver, with a preview of the file's first lines.
#include "plugins/gosurvey/impt/cornerpage.hpp"

KIT_MODULE(edgein, m) {
    cornerpage::build(m, {"Load QMCRN file", "QMCRN file", "DC files (*.dc)", "preview_lines",
                          "text_browser"});
}
