/*
 * Works out where traces in file order lie on a grid of inlines and crosslines, and moves their
 * sample rows there. An order vector is a permutation of the traces, and an empty one means that
 * file order already serves. The checks for gaps and repeats walk the traces through it, while
 * axes derived from the line numbers turn each trace into a row number. Those row numbers must
 * hold no repeat before rows are spread over the grid. The memory limit stands apart and draws on
 * system settings alone.
 */
#include "core/segy/grid.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace segy {

// Tallies each value, then compares every tally with an arbitrary one of them: {1,1,2,2} passes,
// {1,1,2} does not. No values at all count as equal.
bool equal_counts(const std::vector<int64_t> &values) {
    std::unordered_map<int64_t, int64_t> count;
    for (int64_t v : values) ++count[v];
    if (count.empty()) return true;
    int64_t first = count.begin()->second;
    for (const auto &kv : count)
        if (kv.second != first) return false;
    return true;
}

std::vector<int64_t> grid_order(const std::vector<int64_t> &il, const std::vector<int64_t> &xl) {
    const size_t n = il.size();
    bool sorted = true;
    // Equal neighbours pass as sorted, so repeated positions alone do not force a sort. The scan
    // stops at the first descent.
    for (size_t t = 1; t < n && sorted; ++t)
        sorted = il[t - 1] < il[t] || (il[t - 1] == il[t] && xl[t - 1] <= xl[t]);
    if (sorted) return {};
    std::vector<int64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Stability keeps traces of one position in file order, which repeats() relies on to name the
    // earliest two.
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return il[size_t(a)] < il[size_t(b)] || (il[size_t(a)] == il[size_t(b)] && xl[size_t(a)] < xl[size_t(b)]);
    });
    return order;
}

std::vector<int64_t> distinct(const std::vector<int64_t> &values) {
    // a few thousand lines among millions of traces: sort only the distinct ones
    std::unordered_set<int64_t> seen;
    std::vector<int64_t> u;
    // insert() reports true just for the first sight of a value, so u receives each value once.
    for (int64_t v : values)
        if (seen.insert(v).second) u.push_back(v);
    std::sort(u.begin(), u.end());
    return u;
}

// Compares trace t of the sorted sequence with the position it should hold, inline t / nxl and
// crossline t % nxl. With 3 crosslines, trace 4 must lie on the second inline and second
// crossline. Without traces both counts are 0, the loop does not run and no error results.
std::string grid_fill_error(const std::vector<int64_t> &il, const std::vector<int64_t> &xl,
                            const std::vector<int64_t> &order) {
    const std::vector<int64_t> ils = distinct(il), xls = distinct(xl);
    const size_t n = il.size(), nil = ils.size(), nxl = xls.size();
    const std::string grid = std::to_string(nil) + " inlines x " + std::to_string(nxl) + " crosslines";
    // Matching counts are necessary but not enough: (1,1), (1,1), (1,2), (2,2) are four traces for
    // a 2 x 2 grid, yet (2,1) is empty. The walk below finds such cases.
    if (n != nil * nxl)
        return "The traces do not fill the grid of " + grid + " exactly once: " + std::to_string(n) +
               " traces for " + std::to_string(nil * nxl) + " positions (a pre-stack file, or traces missing).";
    // prev = t++ stores the old t, so prev is one behind t from the second pass on.
    for (size_t t = 0, prev = 0; t < n; prev = t++) {
        size_t k = order.empty() ? t : size_t(order[t]);
        if (il[k] == ils[t / nxl] && xl[k] == xls[t % nxl]) continue;
        // In (inline, crossline) order the first place that differs is either a
        // repeat of the trace before it or a grid position that no trace holds.
        size_t j = order.empty() ? prev : size_t(order[prev]);
        if (t > 0 && il[k] == il[j] && xl[k] == xl[j])
            return "The traces do not fill the grid of " + grid + " exactly once: inline " +
                   std::to_string(il[k]) + " crossline " + std::to_string(xl[k]) +
                   " is held by more than one trace.";
        return "The traces do not fill the grid of " + grid + " exactly once: no trace holds inline " +
               std::to_string(ils[t / nxl]) + " crossline " + std::to_string(xls[t % nxl]) + ".";
    }
    return {};
}

// Takes the first step as the standard and reports the first pair that departs from it: 10, 12,
// 14, 18 gives "14 to 18 after a step of 2". Fewer than three lines have no second step to
// compare.
std::string spacing_error(const std::vector<int64_t> &lines, const std::string &what) {
    if (lines.size() < 3) return {};
    const int64_t inc = lines[1] - lines[0];
    for (size_t k = 2; k < lines.size(); ++k)
        if (lines[k] - lines[k - 1] != inc)
            return what + " numbers are not evenly spaced: " + std::to_string(lines[k - 1]) + " to " +
                   std::to_string(lines[k]) + " after a step of " + std::to_string(inc) + ".";
    return {};
}

LineAxis line_axis(const std::vector<int64_t> &lines) {
    LineAxis a;
    const auto mm = std::minmax_element(lines.begin(), lines.end());
    a.first = *mm.first;
    a.last = *mm.second;
    for (int64_t v : lines) a.step = std::gcd(a.step, v - a.first);
    a.count = a.step ? (a.last - a.first) / a.step + 1 : 1;
    return a;
}

uint64_t positions(const LineAxis &il, const LineAxis &xl) {
    const uint64_t a = uint64_t(il.count), b = uint64_t(xl.count);
    // The division tests for overflow without multiplying. It needs b above 0, which holds for
    // axes from line_axis, whose count is at least 1.
    return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::vector<int64_t> places(const std::vector<int64_t> &il, const std::vector<int64_t> &xl, const LineAxis &ila,
                            const LineAxis &xla) {
    std::vector<int64_t> p(il.size());
    // With 5 crosslines, inline index 2 and crossline index 3 give place 13. The axes must come
    // from these same line numbers, or the division in index() could round two lines onto one
    // index.
    for (size_t t = 0; t < il.size(); ++t) p[t] = ila.index(il[t]) * xla.count + xla.index(xl[t]);
    return p;
}

// Measures runs of equal places, so the order must bring traces of one position together. Places
// 0, 0, 1, 1 give per_position 2; places 0, 0, 1 give 0, because the runs differ.
Repeats repeats(const std::vector<int64_t> &place, const std::vector<int64_t> &order) {
    Repeats r;
    const size_t n = place.size();
    int64_t run = 0, common = -1;  // traces at the position so far; the number all positions hold, -2 when not one
    for (size_t t = 0; t < n; ++t) {
        const size_t k = order.empty() ? t : size_t(order[t]);
        const size_t j = t == 0 ? k : (order.empty() ? t - 1 : size_t(order[t - 1]));
        if (t > 0 && place[k] == place[j]) {
            ++run;
            // the order is stable: the two traces of a position come in file order
            if (r.first < 0) r.first = int64_t(j), r.second = int64_t(k);
            continue;
        }
        // A new place closes the run before it. Once common is -2 it stays there, since a run is
        // at least 1 long.
        if (t > 0) common = common == -1 || common == run ? run : -2;
        run = 1;
    }
    // No later trace closes the last run, so it is settled here.
    if (n) common = common == -1 || common == run ? run : -2;
    if (r.any() && common > 1) r.per_position = common;
    return r;
}

// Takes the means first, then sums products of the deviations; centring removes the intercepts and
// leaves a 2 x 2 system for each of X and Y. The same indexes give the distance of every trace
// from the finished plane.
GridFit fit_grid(const std::vector<int64_t> &il, const std::vector<int64_t> &xl, const std::vector<double> &x,
                 const std::vector<double> &y, const LineAxis &ila, const LineAxis &xla) {
    GridFit f;
    const size_t n = il.size();
    if (n == 0) return f;
    // centred sums, in grid indexes: coordinates of millions of metres keep their centimetres
    double mi = 0, mj = 0, mx = 0, my = 0;
    for (size_t t = 0; t < n; ++t) {
        mi += double(ila.index(il[t]));
        mj += double(xla.index(xl[t]));
        mx += x[t];
        my += y[t];
    }
    mi /= double(n), mj /= double(n), mx /= double(n), my /= double(n);
    double sii = 0, sjj = 0, sij = 0, six = 0, sjx = 0, siy = 0, sjy = 0;
    for (size_t t = 0; t < n; ++t) {
        const double i = double(ila.index(il[t])) - mi, j = double(xla.index(xl[t])) - mj;
        const double dx = x[t] - mx, dy = y[t] - my;
        sii += i * i, sjj += j * j, sij += i * j;
        six += i * dx, sjx += j * dx, siy += i * dy, sjy += j * dy;
    }
    const bool by_il = ila.count > 1, by_xl = xla.count > 1;
    if (by_il && by_xl) {
        const double det = sii * sjj - sij * sij;
        // The determinant nears 0 when the indexes lie along one line, as on a diagonal where i
        // equals j. Comparing it with sii * sjj makes the test independent of scale, and the
        // negated form also turns away NaN.
        if (!(det > 1e-9 * sii * sjj)) return f;
        f.xi = (six * sjj - sjx * sij) / det, f.xx = (sjx * sii - six * sij) / det;
        f.yi = (siy * sjj - sjy * sij) / det, f.yx = (sjy * sii - siy * sij) / det;
    } else if (by_il) {
        // With one crossline the crossline slopes stay 0 and a plain line fit remains.
        if (!(sii > 0)) return f;
        f.xi = six / sii, f.yi = siy / sii;
    } else if (by_xl) {
        if (!(sjj > 0)) return f;
        f.xx = sjx / sjj, f.yx = sjy / sjj;
    }
    f.determined = true;
    // The plane passes through the mean point. With a single position all slopes are 0 and this is
    // the mean coordinate.
    f.x0 = mx - f.xi * mi - f.xx * mj;
    f.y0 = my - f.yi * mi - f.yx * mj;
    for (size_t t = 0; t < n; ++t) {
        const double i = double(ila.index(il[t])), j = double(xla.index(xl[t]));
        const double d = std::hypot(x[t] - f.x(i, j), y[t] - f.y(i, j));
        // The test for worst < 0 records the first trace even when its distance is 0; on a tie the
        // earlier trace stays.
        if (f.worst < 0 || d > f.off) f.worst = int64_t(t), f.off = d;
    }
    // An axis of one line has no spacing and is left out. Spacings of 25 and 12.5 give half_bin
    // 6.25; with neither axis it is 0.
    double bin = std::numeric_limits<double>::infinity();
    if (by_il) bin = std::min(bin, std::hypot(f.xi, f.yi));
    if (by_xl) bin = std::min(bin, std::hypot(f.xx, f.yx));
    f.half_bin = std::isfinite(bin) ? bin / 2 : 0;
    return f;
}

// Sorts the rows at the front of the array, then spreads them from the back. Places 0, 2, 5 move
// row 2 to 5 and row 1 to 2, after which rows 1, 3 and 4 are cleared. The array must have room for
// all positions.
void spread_rows(float *data, int64_t n, int64_t row_len, const std::vector<int64_t> &order,
                 const std::vector<int64_t> &place, int64_t positions) {
    permute_rows(data, n, row_len, order);
    const size_t bytes = size_t(row_len) * sizeof(float);
    auto row = [&](int64_t r) { return data + r * row_len; };
    auto sorted = [&](int64_t t) { return place[order.empty() ? size_t(t) : size_t(order[size_t(t)])]; };
    // in ascending order each place lies at or after its row: moved from the
    // last, a row is never written before it has been moved on
    for (int64_t t = n - 1; t >= 0; --t)
        if (sorted(t) != t) std::memcpy(row(sorted(t)), row(t), bytes);
    int64_t next = 0;  // the first position not known to hold a trace
    // The extra pass at t == n uses the end of the grid as its place, which clears the rows after
    // the last trace.
    for (int64_t t = 0; t <= n; ++t) {
        const int64_t p = t < n ? sorted(t) : positions;
        if (p > next) std::memset(row(next), 0, size_t(p - next) * bytes);
        next = p + 1;
    }
}

namespace {

// The number in a file of one line ("max" and what is no number: none).
uint64_t number_in(const std::string &path) {
    // A file that cannot be opened also ends in UINT64_MAX, so the minimum in cgroup_limit passes
    // over it.
    std::ifstream f(path);
    unsigned long long v = 0;
    if (f >> v) return v;
    return UINT64_MAX;
}

// The smallest memory limit of the control groups of this process and of
// their parents, in either version of the hierarchy.
uint64_t cgroup_limit() {
    uint64_t most = UINT64_MAX;
    std::ifstream cg("/proc/self/cgroup");
    std::string line;
    while (std::getline(cg, line)) {
        // "0::/path" (version 2), "4:memory:/path" (version 1)
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string ctl = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        std::string root, file;
        if (ctl.empty()) root = "/sys/fs/cgroup", file = "memory.max";
        else if (ctl == "memory") root = "/sys/fs/cgroup/memory", file = "memory.limit_in_bytes";
        else continue;
        // A parent's limit binds its children too, so "/a/b" is followed by "/a" and then "/".
        for (;;) {
            most = std::min(most, number_in(root + path + (path == "/" ? "" : "/") + file));
            if (path.empty() || path == "/") break;
            const size_t cut = path.rfind('/');
            path = cut == 0 ? "/" : path.substr(0, cut);
        }
    }
    return most;
}

}  // namespace

uint64_t memory_limit() {
    uint64_t most = UINT64_MAX;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which would become a huge number if converted unchecked.
    if (pages > 0 && page > 0) most = uint64_t(pages) * uint64_t(page);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit r;
        if (::getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) most = std::min<uint64_t>(most, r.rlim_cur);
    }
    return std::min(most, cgroup_limit());
}

// Follows each cycle of the permutation once. For order {2, 0, 1}, row 0 goes to spare, row 2 to
// 0, row 1 to 2, and spare to 1. The order must hold each row number exactly once, or a cycle
// might not return to its start.
void permute_rows(float *data, int64_t rows, int64_t row_len, const std::vector<int64_t> &order) {
    if (order.empty()) return;
    const size_t bytes = size_t(row_len) * sizeof(float);
    std::vector<float> spare(static_cast<size_t>(row_len), 0.0f);
    std::vector<bool> done(size_t(rows), false);
    for (int64_t start = 0; start < rows; ++start) {
        if (done[size_t(start)] || order[size_t(start)] == start) continue;
        // follow the cycle through start, pulling each row into the place before it
        std::memcpy(spare.data(), data + start * row_len, bytes);
        int64_t j = start;
        for (;;) {
            done[size_t(j)] = true;
            int64_t k = order[size_t(j)];
            // Row start has been overwritten by now, so its former content comes from spare.
            if (k == start) {
                std::memcpy(data + j * row_len, spare.data(), bytes);
                break;
            }
            std::memcpy(data + j * row_len, data + k * row_len, bytes);
            j = k;
        }
    }
}

}  // namespace segy
