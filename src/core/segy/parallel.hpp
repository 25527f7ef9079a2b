// How many threads a run of traces is worth.
#pragma once

#include <cstdint>

#include "core/parallel/parallel.hpp"

namespace segy {

// Threads worth using for `bytes` of work over `items` traces: the request when
// given (> 0), else one per `share` bytes up to the machine's cores and at most 8.
int pick_threads(int requested, int64_t bytes, int64_t items, int64_t share);

}  // namespace segy
