// The Point data object.
#include "point/parts.hpp"

namespace py = pybind11;

KIT_MODULE(point, m) {
    kit::ClassBuilder cb(m, "Point");
    point_parts::add_styles(cb, m);
    point_parts::add_edits(cb, m);
    point_parts::add_export(cb, m);
    cb.build();
    point_parts::add_module_functions(m);
}
