// Grid snapping of the job pages (cube grids, grid surfaces): an axis typed as
// first, last and increment gets its amount and a last value on the grid.
#pragma once

#include "kit/kit.hpp"

namespace kit {

struct GridAxis {
    const char *field;   // the fields le_<field>_frst, le_<field>_last, le_<field>_ncrt
    const char *key;     // the keys <key>_FRST, <key>_LAST, <key>_NCRT, <key>_AMNT
    const char *name;    // the axis as an error message names it
    bool real = false;   // floating-point values (else decimal integers)
};

// Reads the three fields of every axis (axis by axis: first, last, increment)
// from `fields` (anything holding le_..._frst and the others, each with text()),
// parsing integers with int() and reals with float(). Then per axis, in order:
//   amount = int((last - first) / increment + 1), true division, truncated;
//   last   = first + increment * (amount - 1).
// An integer axis is computed exactly, in integers, and every value of it (the
// amount too) must fit in a signed 64-bit integer: a wider one raises ValueError
// naming the axis, a typed one as soon as it is parsed. A real axis divides in
// doubles; its amount must fit as well. On a real axis a quotient within 1e-9
// (relative) of a whole number counts as that number and the typed last stays:
// 0.3 / 0.1 is 2.9999999999999996, and truncating it would drop the last sample
// of a grid that was typed exactly. A zero increment raises ZeroDivisionError;
// an amount below 1 (last on the far side of first) raises ValueError naming the
// axis. Returns the dictionary with first, last, increment and amount per axis,
// in axis order.
py::dict snap_grid(py::handle fields, const std::vector<GridAxis> &axes);

}  // namespace kit
