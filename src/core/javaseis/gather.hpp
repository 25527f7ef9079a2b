// Copies equal-sized blocks into one contiguous buffer, several threads at a
// time: filling fresh memory is bound by page faults, which threads share out.
#pragma once

#include <cstddef>
#include <vector>

namespace js {

void gather(const std::vector<const char *> &blocks, size_t block_bytes, char *dst, unsigned threads);

}  // namespace js
