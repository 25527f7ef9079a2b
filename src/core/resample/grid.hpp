// Node grids of a resampling target: every (inline, crossline, depth) combination,
// inline slowest and depth fastest, written straight into caller-owned buffers.
#pragma once

#include <cstddef>
#include <vector>

namespace resample {

// Three coordinate rows of n = ni*nx*nd values each, one after the other in `out`
// (3*n floats): row 0 the inline value of every node, row 1 the crossline, row 2
// the depth. Large grids are filled by a few threads.
void fill_node_rows(const float *vi, std::size_t ni, const float *vx, std::size_t nx,
                    const float *vd, std::size_t nd, float *out);

// Nodes [first, last) as rows of an (last-first) x 3 point array (inline,
// crossline, depth per row), row-major. The inline count is not needed: `last`
// bounds the walk.
void fill_node_points(const double *vi, const double *vx, std::size_t nx, const double *vd,
                      std::size_t nd, std::size_t first, std::size_t last, double *out);

// The half-open node ranges of cutting n nodes into `parts` consecutive pieces of
// nearly equal length, the longer ones first (as numpy.array_split does).
struct Range {
    std::size_t first, last;
};
std::vector<Range> split_even(std::size_t n, std::size_t parts);

}  // namespace resample
