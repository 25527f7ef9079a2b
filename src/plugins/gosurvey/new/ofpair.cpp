// New-survey page: the survey's name, the map X and Y of three corners and the
// lowest and highest inline and crossline numbers, emitted once per confirmation.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

const kit::Row ROWS[] = {
    {"name", "Name"},
    {"xOrigin", "X of origin", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"yOrigin", "Y of origin", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"xInlineEnd", "X of far end of first inline", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"yInlineEnd", "Y of far end of first inline", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"xCrosslineEnd", "X of far end of first crossline", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"yCrosslineEnd", "Y of far end of first crossline", kit::FLOAT, nullptr, kit::NO_WRAP},
    {"ilMin", "Minimum inline number", kit::INT, nullptr, kit::NO_WRAP},
    {"ilMax", "Maximum inline number", kit::INT, nullptr, kit::NO_WRAP},
    {"xlMin", "Minimum crossline number", kit::INT, nullptr, kit::NO_WRAP},
    {"xlMax", "Maximum crossline number", kit::INT, nullptr, kit::NO_WRAP},
};

}  // namespace

KIT_MODULE(ofpair, m) {
    kit::PageSpec spec("New survey from two coordinate systems", ROWS);
    spec.doc = "GUI, from two coordinate systems: XY and IL/XL";
    kit::Page(m, spec).build();
}
