#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/geom/triangle_interp.hpp"

namespace {

// One triangle a = (1, 0), b = (0, 1), c = (0, 0). A Delaunay location gives
// T = inverse of the columns [a - c, b - c] (here the identity) and r = c.
struct OneTriangle {
    std::vector<double> zs;
    std::vector<std::int64_t> vertices{0, 1, 2};
    std::vector<double> transform;
    OneTriangle(double za, double zb, double zc) : zs{za, zb, zc}, transform{1, 0, 0, 1, 0, 0} {}
    geom::Triangles tris() const { return {vertices.data(), transform.data(), 1}; }
};

TEST(TriangleInterp, LinearInsideExactAtTheVertices) {
    OneTriangle t(-10, -20, -30);
    const std::vector<double> xy = {1, 0, 0, 1, 0, 0, 0.25, 0.25, 0.5, 0.5};
    const std::vector<std::int64_t> tri(5, 0);
    std::vector<double> out(5);
    geom::interpolate_z(xy.data(), tri.data(), 5, t.tris(), t.zs.data(), out.data());
    EXPECT_DOUBLE_EQ(out[0], -10);
    EXPECT_DOUBLE_EQ(out[1], -20);
    EXPECT_DOUBLE_EQ(out[2], -30);
    EXPECT_DOUBLE_EQ(out[3], 0.25 * -10 + 0.25 * -20 + 0.5 * -30);
    EXPECT_DOUBLE_EQ(out[4], -15);  // middle of the edge a-b
}

TEST(TriangleInterp, NoTriangleGivesNaN) {
    OneTriangle t(1, 2, 3);
    const std::vector<double> xy = {5, 5, 0.1, 0.1};
    const std::vector<std::int64_t> tri = {-1, 0};
    std::vector<double> out(2);
    geom::interpolate_z(xy.data(), tri.data(), 2, t.tris(), t.zs.data(), out.data());
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_FALSE(std::isnan(out[1]));
}

}  // namespace
