// Splitting a loop over a few threads.
#pragma once

#include <cstdint>
#include <functional>

namespace parallel {

// Threads worth using for `work` units when each thread should get at least
// `min_per_thread` of them: at most the cores the process may run on
// (usable_cores) and `cap`, at least 1.
int threads_for(int64_t work, int64_t min_per_thread, int cap);

// Calls fn(begin, end) on nt consecutive, near-equal ranges of [0, n), the first on
// the calling thread and each other on a thread of its own (all inline when nt is
// 1). When no thread can be started (memory, process limits) the remaining ranges
// run on the calling thread. The first error of any range is rethrown after all
// have ended.
void run_ranges(int64_t n, int nt, const std::function<void(int64_t, int64_t)> &fn);

}  // namespace parallel
