// Picking in the 3D viewer by identifier colours: the visual draws each of its
// items in a colour that encodes the item's number, a small patch of the canvas
// around the click is rendered and read back, and the visual's own look is put
// back whatever happens. Shared by every visual that answers 3D clicks.
#pragma once

#include "kit/kit.hpp"

namespace kit {

// Identifier colours of the items 1..n in order: an n x 4 float32 array, the
// bytes of each identifier (least significant first) over 255.
py::array_t<float> pick_colors(size_t n);

// What a visual hands to pick().
struct PickSteps {
    std::function<void()> swap;          // draw the items in their identifier colours
    std::function<void()> restore;       // put the visual's own colours back
    std::function<void(size_t)> report;  // the item picked, zero-based
};

// Picks one of the visual's n items under the mouse event's position on the
// canvas: blending off, swap, a (2 * click_radius + 1) pixel square rendered on a
// zero background; then blending on and restore, also when drawing failed (a
// failure of the restore wins over one of the drawing). The centre pixel
// decides, else the most frequent item of the patch; a miss prints
// "No vertex is clicked".
void pick(py::handle visual, py::handle canvas, py::handle event, size_t n, const PickSteps &steps,
          int click_radius = 2);

}  // namespace kit
