// New point from merging points: the names as typed (the receiver splits them)
// and the new object's name.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"inputPoints", "Input Points", kit::TEXT, "points separated by comma", kit::TR_DEFAULT},
    {"newPoint", "Output Point"},
};

}  // namespace

KIT_MODULE(unionset, m) {
    kit::Page(m, kit::PageSpec("New point from merging points", ROWS)).build();
}
