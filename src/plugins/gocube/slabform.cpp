// A section of a cube along a line object.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"grabCube", "Input cube", kit::GRAB, "Cube"},
    {"grabLine", "Input line", kit::GRAB, "Line"},
    {"section", "Output section"},
};

}  // namespace

KIT_MODULE(slabform, m) { kit::Page(m, kit::PageSpec("Cube section by arbitrary line", ROWS)).build(); }
