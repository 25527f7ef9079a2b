// Sub-cube: a grabbed cube's grid fills the frame; the user names the new cube
// and narrows or thins the ranges.
#include "plugins/gocube/jobpage.hpp"

namespace py = pybind11;

namespace {

// Line numbers as integers, samples as floats, then the dictionary's own types.
py::object grid(const kit::Mod &M, const kit::Row &, py::handle, py::handle frame) {
    py::dict d = jobpage::frame_grid(frame, true);
    M["vidx_format_dtype"](d);
    return std::move(d);
}

const kit::Row ROWS[] = {
    {"grabob", "Existing cube", kit::GRAB, "Cube"},
    {"newCube", "New cube"},
    {"frame", nullptr, kit::FRAME, nullptr, 0, grid},
};

const char *const FIELDS[9] = {"le_il_frst", "le_il_last", "le_il_ncrt", "le_xl_frst", "le_xl_last",
                               "le_xl_ncrt", "le_dp_frst", "le_dp_last", "le_dp_ncrt"};

}  // namespace

KIT_MODULE(boxcarve, m) {
    kit::PageSpec spec("Extract subcube from an existing cube", ROWS);
    spec.imports = {{"..function", "vidx_dict2list"}, {"..function", "vidx_format_dtype"}};
    kit::Page page(m, spec);
    page.method("load_object", [](const kit::Mod &M, py::object self) {
        self.attr("cube") = self.attr("object");
        // all twelve values first: a dictionary missing a key changes no field
        py::object values = M["vidx_dict2list"](self.attr("cube").attr("dict_vidx"));
        py::object frame = self.attr("frame");
        for (int axis = 0; axis < 3; ++axis)
            for (int k = 0; k < 3; ++k)  // first, last, increment; the amount is not shown
                frame.attr(FIELDS[axis * 3 + k]).attr("setText")(kit::to_str(values[py::int_(axis * 4 + k)]));
    }, "Take the cube the user grabbed (self.object) and show its first, last and increment of each axis in the "
       "grid frame.");
    page.build();
}
