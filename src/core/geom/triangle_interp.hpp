// Depth of points on a triangulated surface: linear inside the triangle that
// holds each point, from its barycentric coordinates; NaN where no triangle
// holds it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace geom {

// A triangulation as a Delaunay point location gives it: for triangle t,
// vertices[3t .. 3t+2] index z, and transform[6t .. 6t+5] holds the 2 x 2 matrix T
// (row-major) and the origin r with which b = T (p - r) are the first two
// barycentric coordinates of a point p (the third is 1 - b0 - b1).
struct Triangles {
    const std::int64_t *vertices;
    const double *transform;
    std::size_t count;
};

// out[k] = the surface's z at point (xy[2k], xy[2k+1]) in triangle tri[k]; NaN
// when tri[k] is negative (outside the surface). Every tri[k] below
// tris.count and every vertex index below nz is the caller's to ensure.
void interpolate_z(const double *xy, const std::int64_t *tri, std::size_t n, const Triangles &tris,
                   const double *z, double *out);

}  // namespace geom
