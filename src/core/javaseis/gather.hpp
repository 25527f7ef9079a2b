// Copies equal-sized blocks into one contiguous buffer, several threads at a
// time: filling fresh memory is bound by page faults, which threads share out.
// A block already at its place in the buffer is left as it is.
#pragma once

#include <cstddef>
#include <vector>

namespace js {

void gather(const std::vector<const char *> &blocks, size_t block_bytes, char *dst, unsigned threads);

}  // namespace js
