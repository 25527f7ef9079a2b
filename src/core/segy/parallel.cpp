#include "core/segy/parallel.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace segy {

int pick_threads(int requested, int64_t bytes, int64_t items) {
    int64_t nt = requested;
    if (nt <= 0) {
        int hw = static_cast<int>(std::thread::hardware_concurrency());
        nt = std::min<int64_t>({bytes / (32ll << 20) + 1, std::max(hw, 1), 8});
    }
    return static_cast<int>(std::max<int64_t>(1, std::min(nt, items)));
}

void run_ranges(int64_t n, int nt, const std::function<void(int64_t, int64_t)> &fn) {
    if (nt <= 1) {
        fn(0, n);
        return;
    }
    std::vector<std::thread> pool;
    std::vector<std::exception_ptr> errs(static_cast<size_t>(nt));
    auto range = [&fn, &errs, n, nt](int i) {
        try {
            fn(n * i / nt, n * (i + 1) / nt);
        } catch (...) {
            errs[static_cast<size_t>(i)] = std::current_exception();
        }
    };
    pool.reserve(static_cast<size_t>(nt));
    for (int i = 0; i < nt; ++i) {
        try {
            pool.emplace_back(range, i);
        } catch (const std::system_error &) {
            // no thread to be had (memory, process limits): the rest runs here,
            // and the threads already started are still joined below
            for (int j = i; j < nt; ++j) range(j);
            break;
        }
    }
    for (auto &th : pool) th.join();
    for (auto &e : errs)
        if (e) std::rethrow_exception(e);
}

}  // namespace segy
