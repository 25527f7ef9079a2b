#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/parallel/parallel.hpp"
#include "tight_child.hpp"

TEST(Parallel, RangesCoverEverythingOnce) {
    for (int nt : {1, 2, 3, 7}) {
        std::vector<std::atomic<int>> hits(1001);
        parallel::run_ranges(1001, nt, [&](int64_t a, int64_t b) {
            for (int64_t i = a; i < b; ++i) ++hits[size_t(i)];
        });
        for (auto &h : hits) ASSERT_EQ(h.load(), 1) << "threads " << nt;
    }
}

TEST(Parallel, FirstErrorRethrownAfterAllEnded) {
    std::atomic<int> done{0};
    EXPECT_THROW(parallel::run_ranges(8, 4,
                                      [&](int64_t a, int64_t) {
                                          ++done;
                                          if (a == 4) throw std::runtime_error("range failed");
                                      }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 4);
}

TEST(Parallel, NoThreadToBeHadStillRunsEveryRange) {
    // room for one more thread stack (8 MiB), not for four
    int rc = in_tight_child(10, [] {
        std::atomic<int64_t> sum{0};
        parallel::run_ranges(1000, 4, [&](int64_t a, int64_t b) {
            for (int64_t i = a; i < b; ++i) sum += i;
        });
        return sum == 999 * 1000 / 2;
    });
    EXPECT_EQ(rc, 0);
}

TEST(Parallel, ThreadsFor) {
    EXPECT_EQ(parallel::threads_for(10, 100, 8), 1);
    EXPECT_GE(parallel::threads_for(1000, 100, 8), 1);
    EXPECT_LE(parallel::threads_for(1000, 100, 8), 8);
    EXPECT_EQ(parallel::threads_for(1 << 30, 1, 1), 1);
}
