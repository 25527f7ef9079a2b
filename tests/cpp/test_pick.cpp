#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/pick/idcolor.hpp"

namespace {

struct Patch {
    std::vector<uint32_t> ids = std::vector<uint32_t>(25, 0);
    Patch &fill(uint32_t id, size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i) ids[i] = id;
        return *this;
    }
    uint32_t choose() const { return pick::choose(ids.data(), ids.size()); }
};

TEST(PickColor, BytesLeastSignificantFirstOver255) {
    float c[4];
    pick::id_color(1, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f / 255.0f);
    EXPECT_EQ(c[1], 0.0f);
    pick::id_color(256, c);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[1], 1.0f / 255.0f);
    pick::id_color(16777216u + 2u, c);  // top byte in alpha
    EXPECT_FLOAT_EQ(c[0], 2.0f / 255.0f);
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f / 255.0f);
}

TEST(PickColor, ColourRenderedAsBytesDecodesToItsId) {
    for (uint32_t id : {1u, 255u, 256u, 65536u, 16777215u, 16777216u, 0xfedcba98u}) {
        float c[4];
        pick::id_color(id, c);
        uint8_t px[4];
        for (int k = 0; k < 4; ++k) px[k] = static_cast<uint8_t>(c[k] * 255.0f + 0.5f);
        EXPECT_EQ(pick::pixel_id(px), id);
    }
}

TEST(PickChoose, CentrePixelDecidesEvenWhenOthersAreMoreFrequent) {
    EXPECT_EQ(Patch().fill(3, 0, 20).fill(8, 12, 1).choose(), 8u);
    // a centre colour that is no item is still taken (the caller refuses it)
    EXPECT_EQ(Patch().fill(5, 0, 12).fill(999, 12, 1).choose(), 999u);
}

TEST(PickChoose, CentreOnBackgroundTakesTheMostFrequentItem) {
    // 15 background pixels (centre included) and 10 of one item
    EXPECT_EQ(Patch().fill(7, 0, 10).choose(), 7u);
    // 20 background, 5 of identifier 9
    EXPECT_EQ(Patch().fill(9, 20, 5).choose(), 9u);
    // 12 background, 12 of 5 and one of 3: 5 ties with the background and wins
    EXPECT_EQ(Patch().fill(5, 0, 12).fill(3, 13, 1).choose(), 5u);
}

TEST(PickChoose, EqualCountsTheGreatestIdWins) {
    EXPECT_EQ(Patch().fill(4, 0, 6).fill(9, 13, 6).choose(), 9u);
    EXPECT_EQ(Patch().fill(9, 0, 6).fill(4, 13, 6).choose(), 9u);
}

TEST(PickChoose, AllBackgroundOrEmptyIsNoItem) {
    EXPECT_EQ(Patch().choose(), 0u);
    EXPECT_EQ(pick::choose(nullptr, 0), 0u);
}

}  // namespace
