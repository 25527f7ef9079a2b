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

// The thread row starts at the machine's logical processor count (1 when the
// system cannot tell), a number, so not translated.
inline void cpu_count_text(const kit::Mod &M, py::handle row) {
    py::object n = M["os"].attr("cpu_count")();
    row.attr("edit").attr("setText")(n.is_none() ? py::str("1") : kit::to_str(n));
}

// "Number of threads", emitted as a Qt int.
inline kit::Row thread_row() {
    kit::Row row{"nthread", "Number of threads", kit::INT};
    row.made = cpu_count_text;
    return row;
}

}  // namespace jobpage
