/*
 * Checks two point-in-polygon tests against each other: geom::ray_cast, taken as the reference,
 * and geom::RayCaster, which is built once for a ring and then asked point by point or for whole
 * arrays. Small rings have answers written by hand, including points exactly on edges and corners.
 * Random rings, a comb and large arrays are compared with the reference instead, so an error
 * common to both would show only in the handwritten cases. Rings are flat x, y lists, which is why
 * vertex counts are half the length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/geom/ray_casting.hpp"

namespace {

using Ring = std::vector<double>;

struct Case {
    double x, y;
    bool inside;
};

const Ring kSquare = {0, 0, 1, 0, 1, 1, 0, 1};

// Walks back in pairs, keeping x before y: the unit square becomes 0,1, 1,1, 1,0, 0,0. The index
// is unsigned, so the loop stops at i >= 2 rather than counting below zero.
Ring reversed(const Ring &r) {
    Ring out;
    for (std::size_t i = r.size(); i >= 2; i -= 2) {
        out.push_back(r[i - 2]);
        out.push_back(r[i - 1]);
    }
    return out;
}

// Repeats the first vertex at the end, which adds an edge of zero length. The ring needs at least
// one vertex.
Ring closed(const Ring &r) {
    Ring out = r;
    out.push_back(r[0]);
    out.push_back(r[1]);
    return out;
}

// Asks through classify rather than inside, so the array path is tested too. Strides of 0 do
// because only one point is read.
bool banded(const Ring &r, double x, double y) {
    geom::RayCaster rc(r.data(), r.size() / 2);
    std::uint8_t out = 2;
    rc.classify<double>(reinterpret_cast<const char *>(&x), 0, reinterpret_cast<const char *>(&y),
                        0, 1, &out);
    return out == 1;
}

void expect_table(const Ring &ring, const std::vector<Case> &cases) {
    // The answer must not depend on the winding or on whether the ring repeats its first vertex.
    for (const Ring &r : {ring, reversed(ring), closed(ring)}) {
        for (const Case &c : cases) {
            EXPECT_EQ(geom::ray_cast(c.x, c.y, r.data(), r.size() / 2), c.inside)
                << "reference at (" << c.x << ", " << c.y << ")";
            EXPECT_EQ(banded(r, c.x, c.y), c.inside) << "banded at (" << c.x << ", " << c.y << ")";
        }
    }
}

}  // namespace

// The expected answers put the right and top edges inside and the left and bottom ones outside, so
// squares laid side by side would not both claim a point on their common edge.
TEST(RayCasting, UnitSquareBoundaries) {
    expect_table(kSquare, {{0.5, 0.5, true},
                           {1, 0.5, true},      // right edge
                           {0.5, 1, true},      // top edge
                           {1, 1, true},        // top-right corner
                           {0, 0.5, false},     // left edge
                           {0.5, 0, false},     // bottom edge
                           {0, 0, false},
                           {1, 0, false},
                           {0, 1, false},
                           {1.5, 0.5, false},
                           {-0.5, 0.5, false}});
}

TEST(RayCasting, TriangleBoundaries) {
    // At the apex both slanted edges meet at x = 1, so they count together or not at all and the
    // point is outside. At height 1 the edges lie at x = 0.5 and 1.5, and only the right one
    // belongs to the triangle.
    expect_table({0, 0, 2, 0, 1, 2}, {{1, 2, false},     // apex
                                      {1, 1, true},
                                      {0.5, 1, false},   // left edge
                                      {1.5, 1, true}});  // right edge
}

TEST(RayCasting, DegenerateRings) {
    const Ring one = {3, 4};
    // The grid includes (3, 4), the ring's only vertex.
    for (double x : {0.0, 3.0, 5.0})
        for (double y : {0.0, 4.0, 5.0}) {
            EXPECT_FALSE(geom::ray_cast(x, y, one.data(), 1));
            EXPECT_FALSE(banded(one, x, y));
        }
    const Ring flat = {0, 0, 5, 0, 9, 0};  // horizontal edges only
    EXPECT_FALSE(banded(flat, 1, 0));
    // With no vertices the reference must answer without reading the ring, as the pointer is null.
    EXPECT_FALSE(geom::ray_cast(0.5, 0.5, nullptr, 0));
}

TEST(RayCasting, NanPointsAreOutside) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(banded(kSquare, nan, 0.5));
    EXPECT_FALSE(banded(kSquare, 0.5, nan));
    EXPECT_FALSE(geom::ray_cast(nan, 0.5, kSquare.data(), 4));
}

// The banded test must give the reference answer everywhere, boundaries and
// vertices included; points and vertices on a coarse grid hit those often.
TEST(RayCasting, BandedMatchesReference) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> coord(-8, 8);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int trial = 0; trial < 300; ++trial) {
        const int nv = 1 + trial % 40;
        Ring r;
        // Vertices fall on multiples of 0.5 from -4 to 4 and the points below on multiples of 0.25
        // from -2 to 2, so exact hits on vertices and edges are common.
        for (int i = 0; i < 2 * nv; ++i) r.push_back(coord(gen) * 0.5);
        if (trial % 50 == 7) r[1] = inf;   // no usable bands
        if (trial % 50 == 9) r[0] = nan;   // edges with a NaN never count
        geom::RayCaster rc(r.data(), r.size() / 2);
        for (int k = 0; k < 400; ++k) {
            const double x = coord(gen) * 0.25, y = coord(gen) * 0.25;
            ASSERT_EQ(rc.inside(x, y), geom::ray_cast(x, y, r.data(), nv))
                << "trial " << trial << " at (" << x << ", " << y << ")";
        }
    }
}

TEST(RayCasting, CombKeepsMemoryBounded) {
    // many edges spanning the full height: the band count is reduced
    Ring r;
    const int teeth = 2000;
    // Each tooth adds two vertical edges from 0 to 100, so all 4000 of them cross any horizontal
    // band between those heights.
    for (int i = 0; i < teeth; ++i) {
        r.insert(r.end(), {double(2 * i), 0.0, double(2 * i), 100.0, double(2 * i + 1), 100.0,
                           double(2 * i + 1), 0.0});
    }
    geom::RayCaster rc(r.data(), r.size() / 2);
    EXPECT_LT(rc.n_bands(), 64u);
    std::mt19937 gen(3);
    // The ranges reach a little past the comb on each side, so points outside its bounds are drawn
    // too.
    std::uniform_real_distribution<double> ux(-1, 2 * teeth + 1), uy(-1, 101);
    for (int k = 0; k < 2000; ++k) {
        const double x = ux(gen), y = uy(gen);
        ASSERT_EQ(rc.inside(x, y), geom::ray_cast(x, y, r.data(), r.size() / 2));
    }
}

TEST(RayCasting, ClassifyReadsStridedFloats) {
    // X and Y interleaved with Z, as the columns of an (n, 3) float32 array
    const float xyz[] = {0.5f, 0.5f, -1.f, 2.f, 0.5f, -1.f, 1.f, 1.f, 0.f};
    geom::RayCaster rc(kSquare.data(), 4);
    std::uint8_t out[3];
    // Strides are in bytes, and y starts one float after x. The points read are (0.5, 0.5), (2,
    // 0.5) and (1, 1), the last being the corner that counts as inside.
    rc.classify<float>(reinterpret_cast<const char *>(xyz), 3 * sizeof(float),
                       reinterpret_cast<const char *>(xyz + 1), 3 * sizeof(float), 3, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1);
}

TEST(RayCasting, ClassifyLargeArraysInParts) {
    // counts below, at and past each count that adds a thread (2^17 points a
    // thread, four at most): every point of every part must match the reference
    constexpr std::size_t share = std::size_t(1) << 17;
    const std::size_t counts[] = {share - 1,     share,         2 * share - 1, 2 * share, 2 * share + 1,
                                  3 * share - 1, 3 * share,     3 * share + 1, 4 * share - 1, 4 * share,
                                  4 * share + 1, 5 * share + 3};
    // Equals the largest entry of counts, so the smaller runs are prefixes of the same points and
    // share one list of expected answers.
    const std::size_t most = 5 * share + 3;
    std::vector<double> xy(2 * most);
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> coord(-40, 40);
    for (double &v : xy) v = coord(gen) * 0.05;
    const Ring ring = {-1, -1, 1.5, -1, 0, 0, 1.5, 1.5, -1, 1};
    std::vector<std::uint8_t> want(most);
    for (std::size_t i = 0; i < most; ++i) want[i] = geom::ray_cast(xy[2 * i], xy[2 * i + 1], ring.data(), 5) ? 1 : 0;
    geom::RayCaster rc(ring.data(), ring.size() / 2);
    const char *base = reinterpret_cast<const char *>(xy.data());
    for (std::size_t n : counts) {
        // A skipped point keeps its fill. With 0 alone, one whose answer is 0 would pass
        // unnoticed; with both fills it fails in one of the two runs.
        for (std::uint8_t fill : {0, 1}) {  // what a point left out would show
            std::vector<std::uint8_t> out(n, fill);
            rc.classify<double>(base, 2 * sizeof(double), base + sizeof(double), 2 * sizeof(double), n,
                                out.data());
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], want[i]) << i << " of " << n;
        }
    }
}
