#include "core/javaseis/gather.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdint>
#include <cstring>
#include <thread>

namespace js {

void gather(const std::vector<const char *> &blocks, size_t block_bytes, char *dst, unsigned threads) {
    const size_t n = blocks.size();
    threads = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, n)));
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) std::memcpy(dst + i * block_bytes, blocks[i], block_bytes);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto &t : pool) t.join();
}

}  // namespace js
