// Normals of grid surfaces: only collects the surface names; the host computes.
#include "kit/page.hpp"

namespace {

// the grab row tells what to enter; a note sits under it
const kit::Row ROWS[] = {
    kit::grab("grabob", "Gsurface", "Gsurface", "gsurfaces seperated by comma", kit::TR_DEFAULT),
    {nullptr, "Not work yet", kit::LABEL},
};

}  // namespace

KIT_MODULE(facetaxis, m) { kit::Page(m, kit::PageSpec("Gsurface calculate normal", ROWS)).build(); }
