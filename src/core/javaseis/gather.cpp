/*
 * Block i lands at dst + i * block_bytes whichever range copies it, so different blocks never
 * share bytes and the threads need no lock between them.
 */
#include "core/javaseis/gather.hpp"

#include <cstdint>
#include <cstring>

#include "core/parallel/parallel.hpp"

namespace js {

void gather(const std::vector<const char *> &blocks, size_t block_bytes, char *dst, unsigned threads) {
    parallel::run_ranges(static_cast<int64_t>(blocks.size()), static_cast<int>(threads), [&](int64_t a, int64_t b) {
        for (int64_t i = a; i < b; ++i) {
            char *to = dst + size_t(i) * block_bytes;
            if (blocks[size_t(i)] != to) std::memcpy(to, blocks[size_t(i)], block_bytes);
        }
    });
}

}  // namespace js
