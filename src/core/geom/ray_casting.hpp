// Even-odd point-in-polygon test by ray casting.
//
// A ray runs from the point toward increasing X; every edge it crosses toggles
// the answer. The boundary rule is that of the plain comparisons, without
// tolerance:
//   - a horizontal edge never counts;
//   - an edge counts for heights above its lower end and up to its upper end
//     included;
//   - a point exactly on a non-horizontal edge counts that edge as crossed.
// So on a square the right and top edges are inside, the left and bottom edges
// and the corners other than the top-right one are outside.
//
// The polygon is a ring of vertices (x0, y0, x1, y1, ...) closed by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace geom {

// One point against the ring, edge after edge (the reference rule).
bool ray_cast(double x, double y, const double *ring, std::size_t n_vertices);

// Edges of a ring sorted into horizontal bands, so that a point is tested
// only against the edges that reach its height. Gives exactly the answers of
// ray_cast.
class RayCaster {
public:
    RayCaster(const double *ring, std::size_t n_vertices);

    bool inside(double x, double y) const;

    // n points read through byte strides (float or double); one 0/1 per point.
    // Large arrays are split over a few threads.
    template <class T>
    void classify(const char *xs, std::ptrdiff_t x_stride, const char *ys,
                  std::ptrdiff_t y_stride, std::size_t n, std::uint8_t *out) const;

    std::size_t n_bands() const { return band_start_.empty() ? 0 : band_start_.size() - 1; }

private:
    struct Edge {
        double p1x, p1y, dx, dy;  // start and extent, as the reference computes them
        double ylo, yhi, xmax;
        bool vertical;
    };
    // What a test reads, copied into locals of the loop so that the stores
    // of the results (bytes, which may alias anything) force no reloads.
    struct Scan {
        const Edge *edges;
        const std::size_t *band_start;
        std::size_t n_edges;
        double y0, y1, inv_h, last_band, xmax;
        bool banded;
    };
    Scan scan() const;
    static std::size_t band_of(const Scan &s, double y);
    static bool test(const Scan &s, double x, double y);
    template <class T>
    static void classify_range(const Scan &s, const char *xs, std::ptrdiff_t x_stride,
                               const char *ys, std::ptrdiff_t y_stride, std::size_t begin,
                               std::size_t end, std::uint8_t *out);

    std::vector<Edge> edges_;  // banded: edges of band b at [band_start_[b], band_start_[b+1])
    std::vector<std::size_t> band_start_;
    double y0_ = 0.0, y1_ = 0.0, inv_h_ = 0.0, xmax_ = 0.0, last_band_ = 0.0;
    bool banded_ = false;  // false: every edge is tested (non-finite extents)
};

extern template void RayCaster::classify<float>(const char *, std::ptrdiff_t, const char *,
                                                std::ptrdiff_t, std::size_t,
                                                std::uint8_t *) const;
extern template void RayCaster::classify<double>(const char *, std::ptrdiff_t, const char *,
                                                 std::ptrdiff_t, std::size_t,
                                                 std::uint8_t *) const;

}  // namespace geom
