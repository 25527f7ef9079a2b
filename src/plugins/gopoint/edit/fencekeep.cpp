// Keep the vertices of a point object inside a polygon drawn as a line object:
// the two names go to the receiver, which makes the polygon from the line.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"grabPoint", "Input Point", kit::GRAB, "Point"},
    {"grabLine", "Polygon", kit::GRAB, "Line"},
};

}  // namespace

KIT_MODULE(fencekeep, m) {
    kit::Page(m, kit::PageSpec("Select vertexes inside of polygon", ROWS)).build();
}
