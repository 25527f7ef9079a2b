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
    resample::fill_node_rows(fi, 2, fx, 3, fd, 2, rows.data(), resample::NODES_PER_THREAD);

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

// A grid whose rows are shared among threads of `per_thread` nodes at least:
// with 231 nodes, 1 thread from 116 on, 2 from 77, 3 from 58 and 4 (the most)
// below; shares then end inside runs of one inline and of one crossline.
struct SmallGrid {
    static constexpr std::size_t ni = 3, nx = 7, nd = 11, n = ni * nx * nd;
    std::vector<float> vi, vx, vd, rows;
    SmallGrid() : vi(ni), vx(nx), vd(nd), rows(3 * n, -1.f) {
        for (std::size_t i = 0; i < ni; ++i) vi[i] = float(i) + 0.5f;
        for (std::size_t j = 0; j < nx; ++j) vx[j] = float(j) * 2.f;
        for (std::size_t k = 0; k < nd; ++k) vd[k] = float(k) * 0.25f;
    }
    void fill(std::size_t per_thread) {
        resample::fill_node_rows(vi.data(), ni, vx.data(), nx, vd.data(), nd, rows.data(), per_thread);
    }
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

TEST(NodeGrid, RowsSharedAmongThreadsLeaveNoGap) {
    // one thread, two, three and four (the most), each share's end inside a run
    for (std::size_t per_thread : {SmallGrid::n, SmallGrid::n / 2 + 1, SmallGrid::n / 2, std::size_t(77),
                                   std::size_t(58), std::size_t(57), std::size_t(1)}) {
        SmallGrid g;
        g.fill(per_thread);
        EXPECT_EQ(g.bad(), 0u) << per_thread << " nodes a thread";
    }
}

TEST(NodeGrid, RowsFilledWhenNoThreadIsToBeHad) {
    // In a child whose address space has no room for another thread's stack, the
    // parts run on the calling thread instead of ending the process.
    SmallGrid g;
    EXPECT_EQ(in_tight_child(4, [&] {
                  g.fill(1);
                  return g.bad() == 0;
              }),
              0);
}

namespace {

struct Capped {
    std::size_t n, cap;
    std::vector<std::size_t> lengths;  // of the parts, in node order
};

}  // namespace

// The cap on the nodes of one evaluation crossed small: below it, at it and
// above it. Every node is evaluated once, in node order, each part announced
// before it is evaluated when there are several.
TEST(EvaluateInParts, BelowAtAndAboveTheCap) {
    const Capped cases[] = {
        {9, 10, {9}},         {10, 10, {5, 5}},       {11, 10, {6, 5}},      {19, 10, {10, 9}},
        {20, 10, {7, 7, 6}},  {25, 10, {9, 8, 8}},    {0, 10, {0}},
        {1000000000, 1000000000, {500000000, 500000000}},
    };
    for (const Capped &c : cases) {
        std::vector<std::pair<std::size_t, std::size_t>> announced;
        std::vector<Range> evaluated;
        resample::evaluate_in_parts(
            c.n, c.cap,
            [&](std::size_t p, std::size_t nparts) {
                EXPECT_EQ(evaluated.size(), p) << "announced after its evaluation";
                announced.emplace_back(p, nparts);
            },
            [&](const Range &r) { evaluated.push_back(r); });
        ASSERT_EQ(evaluated.size(), c.lengths.size()) << c.n << " nodes, cap " << c.cap;
        std::size_t at = 0;
        for (std::size_t p = 0; p < evaluated.size(); ++p) {
            EXPECT_EQ(evaluated[p].first, at) << c.n << " nodes, part " << p;
            EXPECT_EQ(evaluated[p].last - evaluated[p].first, c.lengths[p]) << c.n << " nodes, part " << p;
            at = evaluated[p].last;
            if (c.lengths.size() > 1) {
                ASSERT_EQ(announced.size(), c.lengths.size());
                EXPECT_EQ(announced[p], std::make_pair(p, c.lengths.size()));
            }
        }
        EXPECT_EQ(at, c.n);
        if (c.lengths.size() == 1) EXPECT_TRUE(announced.empty());
    }
}
