#include "core/geom/ray_casting.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace geom {

namespace {

// min and max that keep the first argument unless the second compares
// smaller (larger): the same answers as the reference also with NaN.
inline double first_min(double a, double b) { return b < a ? b : a; }
inline double first_max(double a, double b) { return b > a ? b : a; }

// Bands per edge at most, on average, before the band count is halved: a
// polygon of many long edges (a comb) must not need n_edges * n_bands memory.
constexpr std::size_t kMaxEntriesPerEdge = 16;

}  // namespace

bool ray_cast(double x, double y, const double *ring, std::size_t n) {
    if (n == 0) return false;
    bool inside = false;
    double p1x = ring[0], p1y = ring[1];
    for (std::size_t i = 0; i <= n; ++i) {
        const std::size_t k = i % n;
        const double p2x = ring[2 * k], p2y = ring[2 * k + 1];
        if (y > first_min(p1y, p2y) && y <= first_max(p1y, p2y) && x <= first_max(p1x, p2x)) {
            double xints = 0.0;
            if (p1y != p2y) xints = (y - p1y) * (p2x - p1x) / (p2y - p1y) + p1x;
            if (p1x == p2x || x <= xints) inside = !inside;
        }
        p1x = p2x;
        p1y = p2y;
    }
    return inside;
}

RayCaster::RayCaster(const double *ring, std::size_t n) {
    std::vector<Edge> all;
    all.reserve(n);
    // Edge i joins vertex i-1 to vertex i mod n, i = 1..n. Horizontal edges and
    // edges with a NaN never toggle, so they are left out.
    for (std::size_t i = 1; i <= n; ++i) {
        const double p1x = ring[2 * (i - 1)], p1y = ring[2 * (i - 1) + 1];
        const double p2x = ring[2 * (i % n)], p2y = ring[2 * (i % n) + 1];
        if (std::isnan(p1x) || std::isnan(p1y) || std::isnan(p2x) || std::isnan(p2y)) continue;
        if (p1y == p2y) continue;
        all.push_back({p1x, p1y, p2x - p1x, p2y - p1y, std::min(p1y, p2y), std::max(p1y, p2y),
                       std::max(p1x, p2x), p1x == p2x});
    }
    if (all.empty()) {
        // nothing can toggle: every point is outside
        y0_ = 0.0;
        y1_ = -1.0;
        return;
    }
    y0_ = all[0].ylo;
    y1_ = all[0].yhi;
    xmax_ = all[0].xmax;
    for (const Edge &e : all) {
        y0_ = std::min(y0_, e.ylo);
        y1_ = std::max(y1_, e.yhi);
        xmax_ = std::max(xmax_, e.xmax);
    }

    std::size_t nb = std::min<std::size_t>(2 * all.size(), std::size_t(1) << 22);
    std::vector<std::size_t> count;
    for (;;) {
        inv_h_ = double(nb) / (y1_ - y0_);
        if (!std::isfinite(y0_) || !std::isfinite(y1_) || !std::isfinite(inv_h_)) {
            edges_ = std::move(all);  // no usable bands: test every edge
            return;
        }
        band_start_.assign(nb + 1, 0);
        std::size_t total = 0;
        for (const Edge &e : all) total += band_of(e.yhi) - band_of(e.ylo) + 1;
        if (nb == 1 || total <= kMaxEntriesPerEdge * all.size()) break;
        nb /= 2;
    }
    banded_ = true;

    for (const Edge &e : all)
        for (std::size_t b = band_of(e.ylo), hi = band_of(e.yhi); b <= hi; ++b) ++band_start_[b + 1];
    for (std::size_t b = 0; b < nb; ++b) band_start_[b + 1] += band_start_[b];
    edges_.resize(band_start_[nb]);
    std::vector<std::size_t> fill(band_start_.begin(), band_start_.end() - 1);
    for (const Edge &e : all)
        for (std::size_t b = band_of(e.ylo), hi = band_of(e.yhi); b <= hi; ++b) edges_[fill[b]++] = e;
}

std::size_t RayCaster::band_of(double y) const {
    // Monotone in y, so an edge placed in the bands of its two ends is found
    // from every height between them.
    const double t = std::floor((y - y0_) * inv_h_);
    const std::size_t nb = band_start_.size() - 1;
    if (!(t > 0.0)) return 0;
    if (t >= double(nb)) return nb - 1;
    return std::size_t(t);
}

inline bool RayCaster::crosses(const Edge &e, double x, double y) const {
    return y > e.ylo && y <= e.yhi && x <= e.xmax &&
           (e.vertical || x <= (y - e.p1y) * e.dx / e.dy + e.p1x);
}

bool RayCaster::inside(double x, double y) const {
    // Heights outside all edges, and points right of all edges, cross nothing.
    if (!(y > y0_ && y <= y1_ && x <= xmax_)) return false;
    const Edge *first = edges_.data();
    const Edge *last = first + edges_.size();
    if (banded_) {
        const std::size_t b = band_of(y);
        last = first + band_start_[b + 1];
        first += band_start_[b];
    }
    bool in = false;
    for (const Edge *e = first; e != last; ++e) in ^= crosses(*e, x, y);
    return in;
}

template <class T>
void RayCaster::classify(const char *xs, std::ptrdiff_t x_stride, const char *ys,
                         std::ptrdiff_t y_stride, std::size_t n, std::uint8_t *out) const {
    for (std::size_t i = 0; i < n; ++i) {
        T x, y;
        std::memcpy(&x, xs + std::ptrdiff_t(i) * x_stride, sizeof(T));
        std::memcpy(&y, ys + std::ptrdiff_t(i) * y_stride, sizeof(T));
        out[i] = inside(double(x), double(y)) ? 1 : 0;
    }
}

template void RayCaster::classify<float>(const char *, std::ptrdiff_t, const char *,
                                         std::ptrdiff_t, std::size_t, std::uint8_t *) const;
template void RayCaster::classify<double>(const char *, std::ptrdiff_t, const char *,
                                          std::ptrdiff_t, std::size_t, std::uint8_t *) const;

}  // namespace geom
