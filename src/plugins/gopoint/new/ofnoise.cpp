// New point from random numbers: the name, the number of vertices and the mean
// and standard deviation of the values; the receiver draws them. The count
// travels as a Qt int, so one beyond its range is refused, never wrapped.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"newPoint", "New point"},
    {"nbVertex", "Number of vertexes", kit::INT, nullptr, kit::NO_WRAP},
    {"mean", "Mean", kit::FLOAT, "0.0", kit::BESIDE},
    {"std", "Standard deviation", kit::FLOAT, "1.0", kit::BESIDE},
};

}  // namespace

KIT_MODULE(ofnoise, m) {
    kit::Page(m, kit::PageSpec("New point from random numbers", ROWS)).build();
}
