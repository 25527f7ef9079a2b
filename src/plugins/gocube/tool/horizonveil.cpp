// A cube mask property from one grabbed grid surface.
#include "plugins/gocube/jobpage.hpp"

namespace {

const kit::Row ROWS[] = {
    {"grabCube", "Input cube", kit::GRAB, "Cube"},
    {"grabGsurf", "Input gsurface", kit::GRAB, "Gsurface"},
    {"cubeProp", "Cube property"},
    jobpage::thread_row(),
};

}  // namespace

KIT_MODULE(horizonveil, m) {
    kit::PageSpec spec("Create mask by gsurface", ROWS);
    kit::Page(m, spec).build();
}
