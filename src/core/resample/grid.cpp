#include "core/resample/grid.hpp"

#include <algorithm>
#include <cstring>

namespace resample {

void fill_node_rows(const float *vi, std::size_t ni, const float *vx, std::size_t nx,
                    const float *vd, std::size_t nd, float *out) {
    const std::size_t plane = nx * nd, n = ni * plane;
    if (n == 0) return;
    float *ri = out, *rx = out + n, *rd = out + 2 * n;
    // Row by row keeps each write a plain stream; the depth pattern and the
    // crossline runs are built once and copied.
    for (std::size_t i = 0; i < ni; ++i) std::fill(ri + i * plane, ri + (i + 1) * plane, vi[i]);
    for (std::size_t j = 0; j < nx; ++j) std::fill(rx + j * nd, rx + (j + 1) * nd, vx[j]);
    for (std::size_t i = 1; i < ni; ++i) std::memcpy(rx + i * plane, rx, plane * sizeof(float));
    std::memcpy(rd, vd, nd * sizeof(float));
    for (std::size_t p = 1; p < n / nd; ++p) std::memcpy(rd + p * nd, rd, nd * sizeof(float));
}

void fill_node_points(const double *vi, std::size_t ni, const double *vx, std::size_t nx,
                      const double *vd, std::size_t nd, std::size_t first, std::size_t last,
                      double *out) {
    if (first >= last) return;
    (void)ni;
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

}  // namespace resample
