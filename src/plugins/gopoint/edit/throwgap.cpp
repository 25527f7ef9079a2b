// Separate the vertices of a point object near faults: the point, the faults
// (names as typed), the output name, the method, a limit distance and a thread
// count for the receiver, which does the work.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

// The processor count when the rows are built ("None" when it is unknown, which
// apply then refuses until a count is typed).
void cpu_count(const kit::Mod &M, py::handle row) {
    row.attr("edit").attr("setText")(kit::to_str(M["os"].attr("cpu_count")()));
}

kit::Row threads() {
    kit::Row r{"nthread", "Number of threads", kit::INT};
    r.made = cpu_count;
    return r;
}

const kit::Row ROWS[] = {
    {"grabob", "Input Point", kit::GRAB, "Point"},
    kit::grab("faults", "Faults", "Point,Tsurface", "point or tsurface separated by comma",
              kit::TR_DEFAULT),
    {"newPoint", "Output Point"},
    {"distance", "Limit distance", kit::FLOAT, "1000"},
    kit::radio("method", "Separation method", {{"remove", "remove"}, {"keep", "keep"}}),
    threads(),
};

}  // namespace

KIT_MODULE(throwgap, m) {
    kit::PageSpec spec("Separate vertexes near fault", ROWS);
    spec.first = {{"os"}};
    spec.emit = {"grabob", "faults", "newPoint", "method", "distance", "nthread"};
    spec.unknown_choice = "Unknown value";
    kit::Page page(m, spec);
    // the method is known before the rows exist
    page.init(
        [](const kit::Mod &M, py::object self, py::object parent) {
            M["EasyDialog"].attr("__init__")(self, parent);
            self.attr("method") = py::str("remove");
            self.attr("setup_page")();
        },
        py::arg("parent") = py::none());
    page.build();
}
