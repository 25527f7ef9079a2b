#include "core/geom/ray_casting.hpp"

#include "core/parallel/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace geom {

namespace {

// min and max that keep the first argument unless the second compares
// smaller (larger): the same answers as the reference also with NaN.
inline double first_min(double a, double b) { return b < a ? b : a; }
inline double first_max(double a, double b) { return b > a ? b : a; }

// Bands per edge at most, on average, before the band count is halved: a
// polygon of many long edges (a comb) must not need n_edges * n_bands memory.
constexpr std::size_t kMaxEntriesPerEdge = 16;
// Threads for a large array, and the fewest points worth a thread.
constexpr int kMaxThreads = 4;
constexpr int64_t kMinPointsPerThread = 1 << 17;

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

    auto band = [this](double y) { return band_of(scan(), y); };
    std::size_t nb = std::min<std::size_t>(2 * all.size(), std::size_t(1) << 22);
    for (;;) {
        inv_h_ = double(nb) / (y1_ - y0_);
        if (!std::isfinite(y0_) || !std::isfinite(y1_) || !std::isfinite(inv_h_)) {
            edges_ = std::move(all);  // no usable bands: test every edge
            return;
        }
        band_start_.assign(nb + 1, 0);
        last_band_ = double(nb - 1);
        std::size_t total = 0;
        for (const Edge &e : all) total += band(e.yhi) - band(e.ylo) + 1;
        if (nb == 1 || total <= kMaxEntriesPerEdge * all.size()) break;
        nb /= 2;
    }
    banded_ = true;

    for (const Edge &e : all)
        for (std::size_t b = band(e.ylo), hi = band(e.yhi); b <= hi; ++b) ++band_start_[b + 1];
    for (std::size_t b = 0; b < nb; ++b) band_start_[b + 1] += band_start_[b];
    edges_.resize(band_start_[nb]);
    std::vector<std::size_t> fill(band_start_.begin(), band_start_.end() - 1);
    for (const Edge &e : all)
        for (std::size_t b = band(e.ylo), hi = band(e.yhi); b <= hi; ++b) edges_[fill[b]++] = e;
}

RayCaster::Scan RayCaster::scan() const {
    return {edges_.data(), band_start_.data(), edges_.size(), y0_, y1_, inv_h_, last_band_, xmax_,
            banded_};
}

inline std::size_t RayCaster::band_of(const Scan &s, double y) {
    // Monotone in y, so an edge placed in the bands of its two ends is found
    // from every height between them. Clamped without branches (NaN goes to
    // band 0); on [0, last band] the integer conversion is the floor.
    double t = (y - s.y0) * s.inv_h;
    t = t > 0.0 ? t : 0.0;
    t = t < s.last_band ? t : s.last_band;
    return std::size_t(t);
}

inline bool RayCaster::test(const Scan &s, double x, double y) {
    const Edge *first = s.edges;
    const Edge *last = first + s.n_edges;
    if (s.banded) {
        // a height outside all edges lands in an end band and crosses nothing there
        const std::size_t b = band_of(s, y);
        last = first + s.band_start[b + 1];
        first += s.band_start[b];
    } else if (!(y > s.y0 && y <= s.y1 && x <= s.xmax)) {
        return false;  // crosses no edge
    }
    bool in = false;
    for (const Edge *e = first; e != last; ++e) {
        // Without branches: the points come in no order, so branches would be
        // mispredicted; the crossing X is computed even where it is not needed.
        const double xints = (y - e->p1y) * e->dx / e->dy + e->p1x;
        in ^= (y > e->ylo) & (y <= e->yhi) & (x <= e->xmax) & (e->vertical | (x <= xints));
    }
    return in;
}

bool RayCaster::inside(double x, double y) const { return test(scan(), x, y); }

template <class T>
void RayCaster::classify_range(const Scan &s, const char *xs, std::ptrdiff_t x_stride,
                               const char *ys, std::ptrdiff_t y_stride, std::size_t begin,
                               std::size_t end, std::uint8_t *out) {
    const Scan local = s;
    for (std::size_t i = begin; i < end; ++i) {
        T x, y;
        std::memcpy(&x, xs + std::ptrdiff_t(i) * x_stride, sizeof(T));
        std::memcpy(&y, ys + std::ptrdiff_t(i) * y_stride, sizeof(T));
        out[i] = test(local, double(x), double(y)) ? 1 : 0;
    }
}

template <class T>
void RayCaster::classify(const char *xs, std::ptrdiff_t x_stride, const char *ys,
                         std::ptrdiff_t y_stride, std::size_t n, std::uint8_t *out) const {
    const Scan s = scan();
    const int n_threads = parallel::threads_for(static_cast<int64_t>(n), kMinPointsPerThread, kMaxThreads);
    parallel::run_ranges(static_cast<int64_t>(n), n_threads, [&](int64_t begin, int64_t end) {
        classify_range<T>(s, xs, x_stride, ys, y_stride, std::size_t(begin), std::size_t(end), out);
    });
}

template void RayCaster::classify<float>(const char *, std::ptrdiff_t, const char *,
                                         std::ptrdiff_t, std::size_t, std::uint8_t *) const;
template void RayCaster::classify<double>(const char *, std::ptrdiff_t, const char *,
                                          std::ptrdiff_t, std::size_t, std::uint8_t *) const;

}  // namespace geom
