// Line numbers of an object's vertices: the object and the two properties that
// are to hold its inline and crossline numbers.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"leObject", "Object", kit::GRAB, "Point,Line,Tsurface,Gsurface"},
    {"propi", "Property I", kit::TEXT, "ILINE_NO", kit::TR_DEFAULT},
    {"propj", "Property J", kit::TEXT, "XLINE_NO", kit::TR_DEFAULT},
};

}  // namespace

KIT_MODULE(gridindex, m) {
    kit::PageSpec spec("Calculate line numbers", ROWS);
    spec.help = "This is applicable to vertex-based objects.<br>";
    kit::Page(m, spec).build();
}
