#include "core/segy/grid.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace segy {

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
    for (size_t t = 1; t < n && sorted; ++t)
        sorted = il[t - 1] < il[t] || (il[t - 1] == il[t] && xl[t - 1] <= xl[t]);
    if (sorted) return {};
    std::vector<int64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return il[size_t(a)] < il[size_t(b)] || (il[size_t(a)] == il[size_t(b)] && xl[size_t(a)] < xl[size_t(b)]);
    });
    return order;
}

std::vector<int64_t> distinct(const std::vector<int64_t> &values) {
    // a few thousand lines among millions of traces: sort only the distinct ones
    std::unordered_set<int64_t> seen;
    std::vector<int64_t> u;
    for (int64_t v : values)
        if (seen.insert(v).second) u.push_back(v);
    std::sort(u.begin(), u.end());
    return u;
}

std::string grid_fill_error(const std::vector<int64_t> &il, const std::vector<int64_t> &xl,
                            const std::vector<int64_t> &order) {
    const std::vector<int64_t> ils = distinct(il), xls = distinct(xl);
    const size_t n = il.size(), nil = ils.size(), nxl = xls.size();
    const std::string grid = std::to_string(nil) + " inlines x " + std::to_string(nxl) + " crosslines";
    if (n != nil * nxl)
        return "The traces do not fill the grid of " + grid + " exactly once: " + std::to_string(n) +
               " traces for " + std::to_string(nil * nxl) + " positions (a pre-stack file, or traces missing).";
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

std::string spacing_error(const std::vector<int64_t> &lines, const std::string &what) {
    if (lines.size() < 3) return {};
    const int64_t inc = lines[1] - lines[0];
    for (size_t k = 2; k < lines.size(); ++k)
        if (lines[k] - lines[k - 1] != inc)
            return what + " numbers are not evenly spaced: " + std::to_string(lines[k - 1]) + " to " +
                   std::to_string(lines[k]) + " after a step of " + std::to_string(inc) + ".";
    return {};
}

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
