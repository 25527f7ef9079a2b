// New cube from grid indices: the new cube's name and first property, how that
// property is filled, and the grid typed as first, last and increment per axis.
#include "plugins/gocube/jobpage.hpp"

namespace py = pybind11;

namespace {

// Every value an integer, the samples too.
py::object grid(const kit::Mod &, const kit::Row &, py::handle, py::handle frame) {
    return jobpage::frame_grid(frame, false);
}

const kit::Row ROWS[] = {
    {"cube", "New cube"},
    {"property", "Property"},
    kit::radio("method", "Property method", {{"zeros", "zeros"}, {"random", "random"}, {"index sum", "isum"}}),
    {"frame", nullptr, kit::FRAME, nullptr, 0, grid},
};

}  // namespace

KIT_MODULE(ofgrid, m) {
    kit::PageSpec spec("New cube from volume indexes", ROWS);
    spec.translate_title = false;
    spec.emit = {"frame", "cube", "property", "method"};
    kit::Page(m, spec).build();
}
