// Placement of a cube's grid in the 3D scene, shared by the section images and
// the cage: both take their step lengths and origin from the same dictionaries.
#pragma once

#include "kit/kit.hpp"

namespace placement {

namespace py = pybind11;

// float(d[key]), with the mapping's own missing-key error.
inline double value(py::handle d, const char *key) {
    return kit::as_double(py::reinterpret_borrow<py::object>(d)[py::str(key)]);
}

// Map length of the step (dx, dy) named by two keys of dict_parm, through the
// module's bound sqrt.
inline double step_length(const kit::Mod &M, py::handle dict_parm, const char *kx, const char *ky) {
    const double dx = value(dict_parm, kx), dy = value(dict_parm, ky);
    return kit::as_double(M["sqrt"](dx * dx + dy * dy));
}

// Whole steps from `from` to `to` on an axis of increment inc. A single-line
// axis has no increment: nothing to step over.
inline double steps(double from, double to, double inc) { return inc == 0.0 ? 0.0 : (to - from) / inc; }

}  // namespace placement
