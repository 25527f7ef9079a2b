// Splitting a run of traces over a few threads.
#pragma once

#include <cstdint>
#include <functional>

namespace segy {

// Threads worth using for `bytes` of work over `items` traces: the request when
// given (> 0), else one per 32 MiB up to the machine's cores and at most 8.
int pick_threads(int requested, int64_t bytes, int64_t items);

// Calls fn(begin, end) on nt consecutive, near-equal ranges of [0, n), each on its
// own thread (inline when nt is 1); the first error of any range is rethrown
// after all have ended.
void run_ranges(int64_t n, int nt, const std::function<void(int64_t, int64_t)> &fn);

}  // namespace segy
