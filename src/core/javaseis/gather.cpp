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


#include <sys/mman.h>

namespace js {

namespace {
const size_t HUGE_PAGE = size_t(2) << 20;
size_t mapped_len(size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }
}  // namespace

void *block_alloc(size_t bytes) {
    if (bytes < HUGE_PAGE) return nullptr;
    const size_t len = mapped_len(bytes);
    void *raw = ::mmap(nullptr, len + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + len + HUGE_PAGE;
    if (end > aligned + len) ::munmap(reinterpret_cast<void *>(aligned + len), end - (aligned + len));
    ::madvise(reinterpret_cast<void *>(aligned), len, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

void block_free(void *p, size_t bytes) {
    if (p) ::munmap(p, mapped_len(bytes));
}

}  // namespace js
