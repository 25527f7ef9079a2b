// New point from the vertices of a triangulated or grid surface.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    kit::grab("grabob", "Input surface", "Tsurface,Gsurface", "tsurface or gsurface", kit::TR_DEFAULT),
    {"newPoint", "Output Point"},
};

}  // namespace

KIT_MODULE(ofskin, m) {
    kit::PageSpec spec("New point from surface vertexes", ROWS);
    spec.name_row = "newPoint";
    spec.name_suffix = "_pt";
    kit::Page(m, spec).build();
}
