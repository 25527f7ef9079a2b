#include <gtest/gtest.h>

#include <vector>

#include "core/strata/strata.hpp"

namespace {

const double SHIFT = 4000000.0;

// One trace: surfaces (depth, value) framed by a head and a tail as the job frames them.
std::vector<double> trace(const std::vector<double> &depths, const std::vector<double> &values,
                          const std::vector<double> &z, long *failed = nullptr) {
    std::vector<double> d{depths.front() - SHIFT}, v{values.front()};
    d.insert(d.end(), depths.begin(), depths.end());
    v.insert(v.end(), values.begin(), values.end());
    d.push_back(depths.back() + SHIFT);
    v.push_back(values.back());
    std::vector<const double *> dp, vp;
    for (size_t n = 0; n < d.size(); ++n) {
        dp.push_back(&d[n]);
        vp.push_back(&v[n]);
    }
    std::vector<double> out(z.size(), -99.0);
    long bad = strata::interpolate_line(dp.data(), vp.data(), d.size(), 1, z.data(), z.size(), out.data());
    if (failed) *failed = bad;
    else EXPECT_EQ(bad, -1);
    return out;
}

TEST(Strata, OneSurfaceGivesItsValueEverywhere) {
    EXPECT_EQ(trace({100}, {7}, {0, 100, 5000}), (std::vector<double>{7, 7, 7}));
}

TEST(Strata, TwoSurfacesBlendBetweenAndHoldOutside) {
    // a sample on a surface stays in the layer above it, with weight 1
    EXPECT_EQ(trace({100, 200}, {1, 3}, {50, 100, 150, 200, 250}), (std::vector<double>{1, 1, 2, 3, 3}));
}

TEST(Strata, LayerIndexCatchesUpWithinOneSample) {
    // one step passes three surfaces: the deepest surface's value, not an
    // extrapolation along the first layer (which gave 11)
    EXPECT_EQ(trace({100, 105, 110}, {1, 2, 3}, {0, 50, 100, 150}), (std::vector<double>{1, 1, 1, 3}));
    // a trace that starts between the second and third surface
    EXPECT_EQ(trace({10, 20, 40}, {0, 10, 30}, {30, 40, 50}), (std::vector<double>{20, 30, 30}));
}

TEST(Strata, LayerOfOneOrLessTakesItsTopValue) {
    EXPECT_EQ(trace({100, 101, 301}, {1, 5, 9}, {100.5, 101, 201}), (std::vector<double>{1, 1, 7}));
    EXPECT_EQ(trace({100, 100, 300}, {1, 5, 9}, {100, 200}), (std::vector<double>{1, 7}));
}

TEST(Strata, BelowTheTailIsReportedWithItsCrossline) {
    long failed = -1;
    trace({100}, {1}, {0, 100 + SHIFT, 101 + SHIFT}, &failed);
    EXPECT_EQ(failed, 0);
    // the second trace of an inline fails
    double d0[] = {0, 0}, d1[] = {10, 10}, d2[] = {20, 12}, v[] = {1, 1};
    const double *dp[] = {d0, d1, d2}, *vp[] = {v, v, v};
    double z[] = {5, 15}, out[4];
    EXPECT_EQ(strata::interpolate_line(dp, vp, 3, 2, z, 2, out), 1);
}

TEST(Strata, MaskIsOneFromTheFirstSampleBelowTheSurface) {
    double surf[] = {100, -1, 300};
    double z[] = {0, 50, 100, 150, 200};
    double out[15];
    strata::mask_line(surf, 3, z, 5, out);
    EXPECT_EQ(std::vector<double>(out, out + 15),
              (std::vector<double>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
}

}  // namespace
