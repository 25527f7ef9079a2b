// Copies equal-sized blocks into one contiguous buffer, several threads at a
// time: filling fresh memory is bound by page faults, which threads share out.
#pragma once

#include <cstddef>
#include <vector>

namespace js {

void gather(const std::vector<const char *> &blocks, size_t block_bytes, char *dst, unsigned threads);

}  // namespace js

namespace js {

// Memory for a large block (a frame) mapped on its own and aligned for
// transparent huge pages: filling 4 KiB pages one fault at a time costs more
// than reading the data. nullptr for small blocks or when mapping fails.
void *block_alloc(size_t bytes);
void block_free(void *p, size_t bytes);

}  // namespace js
