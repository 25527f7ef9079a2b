// Separate the vertices of a point object near faults: the point, the faults
// (names as typed), the output name, the method, a limit distance and a thread
// count for the receiver, which does the work.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"grabob", "Input Point", kit::GRAB, "Point"},
    kit::grab("faults", "Faults", "Point,Tsurface", "point or tsurface separated by comma",
              kit::TR_DEFAULT),
    {"newPoint", "Output Point"},
    {"distance", "Limit distance", kit::FLOAT, "1000"},
    kit::radio("method", "Separation method", {{"remove", "remove"}, {"keep", "keep"}}),
    // an unknown processor count shows as "None", which apply refuses until a count is typed
    kit::thread_row("None"),
};

}  // namespace

KIT_MODULE(throwgap, m) {
    kit::PageSpec spec("Separate vertexes near fault", ROWS);
    spec.emit = {"grabob", "faults", "newPoint", "method", "distance", "nthread"};
    spec.unknown_choice = "Unknown value";
    spec.before_setup = {{"method", "remove"}};  // known before the rows exist
    kit::Page(m, spec).build();
}
