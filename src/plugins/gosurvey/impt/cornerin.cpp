// Import page of the .sgmt survey-corner file: file name and survey name for the
// host's receiver, with a preview of the file's first lines.
#include "plugins/gosurvey/impt/cornerpage.hpp"

KIT_MODULE(cornerin, m) {
    cornerpage::build(m, {"Load sgmt file", "sgmt file", "SGMT files (*.sgmt)", "previewLines",
                          "textBrowser"});
}
