// New point from typed rows: the name, the rows' comment marker and delimiter
// key, whether they hold map XY or line numbers, and the rows themselves.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"newPoint", "New point"},
    {"comment", "Comment", kit::TEXT, "#"},
    {"delimiter", "Delimiter", kit::TEXT, "comma", kit::LOWER},
    kit::radio("method", "Coordinate system", {{"X,Y", "xy"}, {"ILNO,XLNO", "ln"}}),
    {"textEdit", "# Insert X, Y, Z", kit::TEXTBOX},
};

}  // namespace

KIT_MODULE(ofentry, m) {
    kit::PageSpec spec("New point from coordinates", ROWS);
    spec.widgets = {"QTextEdit", "QLabel", "QRadioButton", "QButtonGroup", "QHBoxLayout"};
    kit::Page(m, spec).build();
}
