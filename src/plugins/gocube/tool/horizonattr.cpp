// Cube properties from the properties of grid surfaces, typed as lists.
#include "plugins/gocube/jobpage.hpp"

namespace {

const kit::Row ROWS[] = {
    {"grabob", "Input cube", kit::GRAB, "Cube"},
    {"gsurfs", "Input gsurfaces", kit::TEXT, "gsurfaces seperated by comma", kit::TR_DEFAULT},
    {"gsurfProps", "Gsurface properties", kit::TEXT, "properties seperated by comma", kit::TR_DEFAULT},
    jobpage::thread_row(),
};

}  // namespace

KIT_MODULE(horizonattr, m) {
    kit::PageSpec spec("Create property from gsurface", ROWS);
    kit::Page(m, spec).build();
}
