// Node grids of a resampling target: every (inline, crossline, depth) combination,
// inline slowest and depth fastest, written straight into caller-owned buffers.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace resample {

// Nodes a thread of fill_node_rows fills at least (the `per_thread` its
// callers give): fewer go to fewer threads.
constexpr std::size_t NODES_PER_THREAD = std::size_t(1) << 21;

// Three coordinate rows of n = ni*nx*nd values each, one after the other in `out`
// (3*n floats): row 0 the inline value of every node, row 1 the crossline, row 2
// the depth. Large grids are shared among a few threads, each given at least
// `per_thread` nodes.
void fill_node_rows(const float *vi, std::size_t ni, const float *vx, std::size_t nx,
                    const float *vd, std::size_t nd, float *out, std::size_t per_thread);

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

// n nodes evaluated part by part: all in one part below `cap` (2 or more),
// else in n / cap + 1 parts of split_even, none of more than `cap` nodes. For
// each part in node order, announce(p, nparts) when there are several, then
// evaluate(range) puts the values of the part's nodes in place.
void evaluate_in_parts(std::size_t n, std::size_t cap,
                       const std::function<void(std::size_t p, std::size_t nparts)> &announce,
                       const std::function<void(const Range &)> &evaluate);

}  // namespace resample
