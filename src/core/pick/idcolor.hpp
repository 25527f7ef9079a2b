// Identifier colours for picking by drawing: item i (1..n) is drawn in the
// colour whose red, green, blue and alpha bytes are the bytes of i, least
// significant first; 0 is the background. A rendered patch is read back as one
// identifier per pixel and one identifier is chosen from it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

namespace pick {

// Colour of identifier id: four components in [0, 1], red first.
inline void id_color(uint32_t id, float out[4]) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<float>(static_cast<double>((id >> (8 * k)) & 0xffu) / 255.0);
}

// Identifier of one rendered RGBA pixel (8 bits per component).
inline uint32_t pixel_id(const uint8_t rgba[4]) {
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 | uint32_t(rgba[3]) << 24;
}

// The identifier a click picks from the patch around it (ids in row-major
// order). The centre pixel decides when it shows anything, even a colour that
// is no item. Otherwise the most frequent non-zero identifier wins, the greatest
// one among equally frequent ones; 0 when the patch is all background.
inline uint32_t choose(const uint32_t *ids, size_t count) {
    if (count == 0) return 0;
    const uint32_t centre = ids[count / 2];
    if (centre != 0) return centre;
    std::map<uint32_t, size_t> counts;
    for (size_t i = 0; i < count; ++i)
        if (ids[i] != 0) ++counts[ids[i]];
    uint32_t best = 0;
    size_t best_count = 0;
    for (const auto &kv : counts)  // ascending ids: >= lets the greater one win a tie
        if (kv.second >= best_count) {
            best = kv.first;
            best_count = kv.second;
        }
    return best;
}

}  // namespace pick
