/*
 * Settles how many threads a job gets, no more than its items and at least one.
 */
#include "core/segy/parallel.hpp"

#include <algorithm>

namespace segy {

int pick_threads(int requested, int64_t bytes, int64_t items, int64_t share) {
    const int64_t nt = requested > 0 ? requested : parallel::threads_for(bytes + share, share, 8);
    return static_cast<int>(std::max<int64_t>(1, std::min(nt, items)));
}

}  // namespace segy
