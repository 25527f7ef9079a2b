#include "core/segy/parallel.hpp"

#include <algorithm>

namespace segy {

int pick_threads(int requested, int64_t bytes, int64_t items) {
    const int64_t per_thread = int64_t(32) << 20;
    const int64_t nt = requested > 0 ? requested : parallel::threads_for(bytes + per_thread, per_thread, 8);
    return static_cast<int>(std::max<int64_t>(1, std::min(nt, items)));
}

}  // namespace segy
