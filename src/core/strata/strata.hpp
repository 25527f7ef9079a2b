// Per-trace rules of the cube jobs driven by grid surfaces: values interpolated
// between a stack of layer bounds, and a 0/1 mask below one surface.
#pragma once

#include <cstddef>

namespace strata {

// One inline of the layer rule. Bound n of crossline j has depth depth[n][j] and
// value value[n][j] (nb >= 2 bounds in stack order, layer n between bounds n and
// n + 1); sample k lies at depth z[k]. For each trace the layer index starts at 0
// and moves down, never up, while the sample lies strictly below the layer's
// bottom; the sample then takes top + (bottom - top) * (z - top depth) /
// thickness, or the top value when the layer is 1 or less thick (0 included).
// Writes out[j * ns + k]. Returns the first crossline whose trace reaches below
// the last bound (its row is then incomplete), or -1.
long interpolate_line(const double *const *depth, const double *const *value, std::size_t nb,
                      std::size_t nxl, const double *z, std::size_t ns, double *out);

// One inline of the mask: sample k of crossline j is 0 until a sample lies
// strictly below surf[j], and 1 from that sample on. Writes out[j * ns + k].
void mask_line(const double *surf, std::size_t nxl, const double *z, std::size_t ns, double *out);

}  // namespace strata
