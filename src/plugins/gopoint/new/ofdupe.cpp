// New point from an existing one: three of its properties become X, Y and Z of
// the new object. A grab lists the properties and proposes the output name.
#include "kit/page.hpp"

namespace {

const unsigned LISTED = kit::PROPS | kit::SORTED;

const kit::Row ROWS[] = {
    {"grabob", "Input Point", kit::GRAB, "Point"},
    {"newPoint", "Output Point"},
    {"propX", "Property X", kit::COMBO, nullptr, LISTED},
    {"propY", "Property Y", kit::COMBO, nullptr, LISTED},
    {"propZ", "Property Z", kit::COMBO, nullptr, LISTED},
};

}  // namespace

KIT_MODULE(ofdupe, m) {
    kit::PageSpec spec("New point from existing point", ROWS);
    spec.emit = {"grabob", "propX", "propY", "propZ", "newPoint"};
    spec.name_row = "newPoint";
    spec.name_suffix = "_new";
    kit::Page(m, spec).build();
}
