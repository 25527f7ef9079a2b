/*
 * Writes the coordinates of grid nodes and cuts node counts into parts. A node's number p stands
 * for its three indices, depth fastest, so any range of nodes can be filled without knowing the
 * others; this lets fill_node_rows share one buffer among threads without locks. evaluate_in_parts
 * runs on the caller's thread and takes its ranges from split_even.
 */
#include "core/resample/grid.hpp"

#include "core/parallel/parallel.hpp"

#include <algorithm>
#include <cstring>

namespace resample {

namespace {

// Nodes [first, last) of the three rows; every write is a run of one value or a
// piece of the depth vector.
void fill_rows_range(const float *vi, const float *vx, std::size_t nx, const float *vd,
                     std::size_t nd, std::size_t n, std::size_t first, std::size_t last,
                     float *out) {
    const std::size_t plane = nx * nd;
    float *ri = out, *rx = out + n, *rd = out + 2 * n;
    for (std::size_t p = first; p < last;) {
        // The run ends where the next inline begins, or at last: with plane = 6 and p = 4 it is
        // [4, 6).
        const std::size_t end = std::min(last, (p / plane + 1) * plane);
        std::fill(ri + p, ri + end, vi[p / plane]);
        p = end;
    }
    for (std::size_t p = first; p < last;) {
        const std::size_t end = std::min(last, (p / nd + 1) * nd);
        std::fill(rx + p, rx + end, vx[(p / nd) % nx]);
        p = end;
    }
    for (std::size_t p = first; p < last;) {
        // A range may start inside a depth column, so the first copy can be its tail: nd = 5, p =
        // 7 gives k = 2 and at most 3 values.
        const std::size_t k = p % nd, len = std::min(last - p, nd - k);
        std::memcpy(rd + p, vd + k, len * sizeof(float));
        p += len;
    }
}

}  // namespace

void fill_node_rows(const float *vi, std::size_t ni, const float *vx, std::size_t nx,
                    const float *vd, std::size_t nd, float *out, std::size_t per_thread) {
    const std::size_t n = ni * nx * nd;
    if (n == 0) return;
    // A fresh buffer costs its first touch (the kernel clears every page), which a
    // few threads share; small grids stay on the caller's thread.
    const int threads = parallel::threads_for(static_cast<int64_t>(n), static_cast<int64_t>(per_thread), 4);
    parallel::run_ranges(static_cast<int64_t>(n), threads, [&](int64_t first, int64_t last) {
        fill_rows_range(vi, vx, nx, vd, nd, n, std::size_t(first), std::size_t(last), out);
    });
}

void fill_node_points(const double *vi, const double *vx, std::size_t nx, const double *vd,
                      std::size_t nd, std::size_t first, std::size_t last, double *out) {
    if (first >= last) return;
    // Only the start needs divisions; the loop then carries the indices like an odometer. nd and
    // nx must not be 0 here.
    std::size_t k = first % nd, j = (first / nd) % nx, i = first / (nd * nx);
    for (std::size_t p = first; p < last; ++p) {
        *out++ = vi[i];
        *out++ = vx[j];
        *out++ = vd[k];
        if (++k == nd) {
            k = 0;
            if (++j == nx) {
                j = 0;
                ++i;
            }
        }
    }
}

std::vector<Range> split_even(std::size_t n, std::size_t parts) {
    std::vector<Range> out;
    if (parts == 0) return out;
    const std::size_t each = n / parts, extra = n % parts;
    std::size_t at = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        std::size_t len = each + (p < extra ? 1 : 0);
        out.push_back({at, at + len});
        at += len;
    }
    return out;
}

void evaluate_in_parts(std::size_t n, std::size_t cap,
                       const std::function<void(std::size_t p, std::size_t nparts)> &announce,
                       const std::function<void(const Range &)> &evaluate) {
    if (n < cap) {
        evaluate({0, n});
        return;
    }
    // The extra part keeps each within cap even when cap divides n: n = 10, cap = 5 gives 4, 3 and
    // 3 nodes.
    const std::vector<Range> parts = split_even(n, n / cap + 1);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        announce(p, parts.size());
        evaluate(parts[p]);
    }
}

}  // namespace resample
