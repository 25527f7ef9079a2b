/*
 * Turns an amount of work into a thread count and runs a function over an index range cut into
 * that many pieces. A caller takes the count from threads_for and hands it to run_ranges, which
 * returns only when each piece has ended.
 */
#include "core/parallel/parallel.hpp"

#include "core/parallel/cores.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

int threads_for(int64_t work, int64_t min_per_thread, int cap) {
    const int64_t by_work = min_per_thread > 0 ? work / min_per_thread : work;
    const int64_t wanted = std::min<int64_t>(cap, by_work);
    if (wanted <= 1) return 1;  // small work asks nothing of the system
    return static_cast<int>(std::min<int64_t>(wanted, usable_cores()));
}

void run_ranges(int64_t n, int nt, const std::function<void(int64_t, int64_t)> &fn) {
    if (nt <= 1 || n <= 1) {
        fn(0, n);
        return;
    }
    std::vector<std::thread> pool;
    std::vector<std::exception_ptr> errs(static_cast<size_t>(nt));
    auto range = [&fn, &errs, n, nt](int i) {
        try {
            // Neighbours compute their common bound alike, so no index is lost or doubled: n = 10,
            // nt = 3 gives [0, 3), [3, 6), [6, 10).
            fn(n * i / nt, n * (i + 1) / nt);
        } catch (...) {
            // Each range has its own slot, so no lock is needed.
            errs[static_cast<size_t>(i)] = std::current_exception();
        }
    };
    pool.reserve(static_cast<size_t>(nt - 1));
    int next = 1;
    for (; next < nt; ++next) {
        try {
            pool.emplace_back(range, next);
        } catch (const std::system_error &) {
            break;  // no thread to be had: the rest runs here
        }
    }
    range(0);
    for (int i = next; i < nt; ++i) range(i);
    for (auto &th : pool) th.join();
    for (auto &e : errs)
        if (e) std::rethrow_exception(e);
}

}  // namespace parallel
