// Node grids and even splitting of resampling targets.
#include <gtest/gtest.h>

#include <vector>

#include "core/resample/grid.hpp"
#include "tight_child.hpp"

using resample::Range;

TEST(SplitEven, LongerPartsFirstAndNodesInOrder) {
    // A billion nodes make two equal parts; 2.5 billion make three.
    auto two = resample::split_even(1000000000ULL, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].first, 0u);
    EXPECT_EQ(two[0].last, 500000000ULL);
    EXPECT_EQ(two[1].last, 1000000000ULL);

    auto three = resample::split_even(2500000000ULL, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].last - three[0].first, 833333334ULL);
    EXPECT_EQ(three[1].last - three[1].first, 833333333ULL);
    EXPECT_EQ(three[2].last, 2500000000ULL);

    auto seven = resample::split_even(7, 3);
    std::vector<std::size_t> len;
    for (const Range &r : seven) len.push_back(r.last - r.first);
    EXPECT_EQ(len, (std::vector<std::size_t>{3, 2, 2}));
    EXPECT_EQ(seven[1].first, seven[0].last);
}

TEST(NodeGrid, RowsAndPointsAgreeWithNodeOrder) {
    const float fi[2] = {0.5f, 1.5f}, fx[3] = {0.f, 1.f, 2.f}, fd[2] = {0.25f, 0.75f};
    std::vector<float> rows(3 * 12);
    resample::fill_node_rows(fi, 2, fx, 3, fd, 2, rows.data());

    const double di[2] = {0.5, 1.5}, dx[3] = {0., 1., 2.}, dd[2] = {0.25, 0.75};
    // a part starting and ending inside a row of the depth axis
    std::vector<double> pts(3 * 7);
    resample::fill_node_points(di, dx, 3, dd, 2, 3, 10, pts.data());

    for (std::size_t n = 0; n < 12; ++n) {
        const std::size_t i = n / 6, j = (n / 2) % 3, k = n % 2;
        EXPECT_EQ(rows[n], fi[i]);
        EXPECT_EQ(rows[12 + n], fx[j]);
        EXPECT_EQ(rows[24 + n], fd[k]);
        if (n >= 3 && n < 10) {
            EXPECT_EQ(pts[3 * (n - 3)], di[i]);
            EXPECT_EQ(pts[3 * (n - 3) + 1], dx[j]);
            EXPECT_EQ(pts[3 * (n - 3) + 2], dd[k]);
        }
    }
}

namespace {

// Enough nodes for the fill to share the buffer out, with parts ending mid-run.
struct BigGrid {
    static constexpr std::size_t ni = 7, nx = 1000, nd = 613, n = ni * nx * nd;
    std::vector<float> vi, vx, vd, rows;
    BigGrid() : vi(ni), vx(nx), vd(nd), rows(3 * n, -1.f) {
        for (std::size_t i = 0; i < ni; ++i) vi[i] = float(i) + 0.5f;
        for (std::size_t j = 0; j < nx; ++j) vx[j] = float(j) * 2.f;
        for (std::size_t k = 0; k < nd; ++k) vd[k] = float(k) * 0.25f;
    }
    void fill() { resample::fill_node_rows(vi.data(), ni, vx.data(), nx, vd.data(), nd, rows.data()); }
    std::size_t bad() const {
        std::size_t bad = 0;
        for (std::size_t p = 0; p < n; ++p) {
            bad += rows[p] != vi[p / (nx * nd)];
            bad += rows[n + p] != vx[(p / nd) % nx];
            bad += rows[2 * n + p] != vd[p % nd];
        }
        return bad;
    }
};

}  // namespace

TEST(NodeGrid, RowsSplitAcrossThreadsLeaveNoGap) {
    BigGrid g;
    g.fill();
    EXPECT_EQ(g.bad(), 0u);
}

TEST(NodeGrid, RowsFilledWhenNoThreadIsToBeHad) {
    // In a child whose address space has no room for another thread's stack, the
    // parts run on the calling thread instead of ending the process.
    BigGrid g;
    EXPECT_EQ(in_tight_child(4, [&] {
                  g.fill();
                  return g.bad() == 0;
              }),
              0);
}
