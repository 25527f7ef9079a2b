// Export of cube properties, typed as one comma-separated text, to a Voxet.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"grabob", "Output cube", kit::GRAB, "Cube"},
    {"properties", "Properties", kit::TEXT, "properties seperated by comma", kit::TR_DEFAULT},
    {"file", "Voxet name", kit::NEWFILE},
};

}  // namespace

KIT_MODULE(voxet, m) { kit::Page(m, kit::PageSpec("Export cube to voxet file", ROWS)).build(); }
