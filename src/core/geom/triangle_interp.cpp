/*
 * Evaluates a piecewise linear surface at points whose triangles are already known, each point on
 * its own, with no search and no index check.
 */
#include "core/geom/triangle_interp.hpp"

#include <limits>

namespace geom {

void interpolate_z(const double *xy, const std::int64_t *tri, std::size_t n, const Triangles &tris,
                   const double *z, double *out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t t = tri[k];
        if (t < 0) {
            out[k] = nan;
            continue;
        }
        const double *m = tris.transform + 6 * t;
        const std::int64_t *v = tris.vertices + 3 * t;
        const double dx = xy[2 * k] - m[4], dy = xy[2 * k + 1] - m[5];
        const double b0 = m[0] * dx + m[1] * dy;
        const double b1 = m[2] * dx + m[3] * dy;
        // With b0 = 0.2 and b1 = 0.3 the third vertex weighs 0.5.
        out[k] = b0 * z[v[0]] + b1 * z[v[1]] + (1.0 - b0 - b1) * z[v[2]];
    }
}

}  // namespace geom
