// What the cube menu's job pages share beyond the page builder: the cube frame
// read as a snapped grid dictionary, and the thread-count row.
#pragma once

#include "kit/grid_axis.hpp"
#include "kit/page.hpp"

namespace jobpage {

namespace py = pybind11;

// The frame's nine fields as a dict_vidx in its fixed key order, every axis
// snapped onto its grid; sample values are floats where `real_samples`, else
// integers like the line numbers.
inline py::dict frame_grid(py::handle frame, bool real_samples) {
    return kit::snap_grid(frame, {{"il", "IL", "inline"},
                                  {"xl", "XL", "crossline"},
                                  {"dp", "DP", "sample", real_samples}});
}

// "Number of threads": 1 when the system cannot tell the processor count.
inline kit::Row thread_row() { return kit::thread_row("1"); }

}  // namespace jobpage
