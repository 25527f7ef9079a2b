// The SEG-Y cube import as the cube module runs it: the reader fills the samples
// and the import's header columns, then the traces are put on their (inline,
// crossline) grid, positions without a trace zeroed.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common.hpp"
#include "core/segy/grid.hpp"
#include "core/segy/segy.hpp"

namespace fuzz {

// The grid checks of the import on one header table; on a grid accepted,
// the samples (rows of row_len floats, one per trace) put in grid order.
inline void place_on_grid(const std::vector<int64_t> &il, const std::vector<int64_t> &xl,
                          std::vector<float> &samples, int64_t row_len) {
    const std::vector<int64_t> order = segy::grid_order(il, xl);
    const size_t n = il.size();
    if (!order.empty()) {
        if (order.size() != n) fail("grid_order: an order of the wrong length");
        for (size_t t = 1; t < n; ++t) {
            const int64_t a = order[t - 1], b = order[t];
            if (a < 0 || b < 0 || size_t(a) >= n || size_t(b) >= n) fail("grid_order: a trace out of range");
            if (il[a] > il[b] || (il[a] == il[b] && xl[a] > xl[b])) fail("grid_order: not in (inline, crossline) order");
        }
    }
    if (!segy::equal_counts(il) || !segy::equal_counts(xl)) return;
    if (!segy::grid_fill_error(il, xl, order).empty()) return;
    const std::vector<int64_t> ils = segy::distinct(il), xls = segy::distinct(xl);
    if (!segy::spacing_error(ils, "Inline").empty() || !segy::spacing_error(xls, "Crossline").empty()) return;
    // an accepted grid: every place holds the one trace of its lines (the import
    // reads the corners and reshapes the samples on that promise)
    const size_t nxl = xls.size();
    if (n != ils.size() * nxl) fail("grid_fill_error: accepted a grid of the wrong size");
    for (size_t t = 0; t < n; ++t) {
        const size_t k = order.empty() ? t : size_t(order[t]);
        if (il[k] != ils[t / nxl] || xl[k] != xls[t % nxl]) fail("grid_fill_error: accepted a grid with a hole");
    }
    if (order.empty() || row_len == 0) return;
    const std::vector<float> before = samples;
    segy::permute_rows(samples.data(), int64_t(n), row_len, order);
    for (size_t t = 0; t < n; ++t)
        if (std::memcmp(&samples[t * row_len], &before[size_t(order[t]) * row_len], row_len * sizeof(float)))
            fail("permute_rows: a row not moved where the order says");
}

// The import's placement on the grid that the line numbers span (dead
// positions allowed): refused as the import refuses it, or every trace at its
// place and every other row zeros; the fit of the coordinates never fails.
inline void place_with_holes(const std::vector<int64_t> &il, const std::vector<int64_t> &xl,
                             const std::vector<double> &x, const std::vector<double> &y,
                             const std::vector<float> &samples, int64_t row_len) {
    const size_t n = il.size();
    if (n == 0) return;
    const segy::LineAxis a = segy::line_axis(il), b = segy::line_axis(xl);
    for (size_t t = 0; t < n; ++t)
        if (a.line(a.index(il[t])) != il[t] || b.line(b.index(xl[t])) != xl[t] || a.index(il[t]) >= a.count ||
            b.index(xl[t]) >= b.count)
            fail("line_axis: a line number off its axis");
    const uint64_t npos = segy::positions(a, b);
    if (npos > uint64_t(n) * 100) return;  // the import's refusal of a grid far larger than its traces
    const std::vector<int64_t> place = segy::places(il, xl, a, b), order = segy::grid_order(il, xl);
    if (segy::repeats(place, order).any()) return;
    if (npos < n) fail("repeats: none found among more traces than positions");
    (void)segy::fit_grid(il, xl, x, y, a, b);
    if (row_len == 0 || npos * uint64_t(row_len) > (uint64_t(1) << 24)) return;
    std::vector<float> grid(size_t(npos * row_len), -1.0f);
    std::copy(samples.begin(), samples.begin() + int64_t(n) * row_len, grid.begin());
    segy::spread_rows(grid.data(), int64_t(n), row_len, order, place, int64_t(npos));
    std::vector<bool> live(size_t(npos), false);
    for (size_t t = 0; t < n; ++t) {
        live[size_t(place[t])] = true;
        if (std::memcmp(&grid[size_t(place[t] * row_len)], &samples[t * size_t(row_len)],
                        size_t(row_len) * sizeof(float)))
            fail("spread_rows: a trace not at its place");
    }
    for (uint64_t p = 0; p < npos; ++p)
        if (!live[p])
            for (int64_t i = 0; i < row_len; ++i)
                if (grid[size_t(int64_t(p) * row_len + i)] != 0.0f) fail("spread_rows: a dead position not zeroed");
}

// The import's header fields (name, byte offset from 0, type).
inline std::vector<segy::Field> import_fields() {
    using T = segy::FieldType;
    return {{"SourceGroupScalar", 70, T::Int16}, {"ns", 114, T::UInt16},    {"dt", 116, T::UInt16},
            {"cdpX", 180, T::Int32},             {"cdpY", 184, T::Int32},   {"Inline3D", 188, T::Int32},
            {"Crossline3D", 192, T::Int32}};
}

// Reads the file at path (size bytes) as the import does.
inline void import_cube(const std::string &path, std::size_t size) {
    segy::Reader reader(path);
    const segy::Layout &L = reader.layout();
    // the reader's promise: the traces it counts fill the file exactly
    if (L.ntraces < 1 || L.ns < 1 || L.header_bytes < segy::TRACE_HEADER_SIZE ||
        L.header_bytes % segy::TRACE_HEADER_SIZE != 0 ||
        L.trace_bytes != L.header_bytes + int64_t(L.ns) * L.sample_bytes || L.trailer_bytes < 0 ||
        L.data_offset + L.ntraces * L.trace_bytes + L.trailer_bytes != int64_t(size))
        fail("Reader: a layout that does not fill the file");
    const std::vector<segy::Field> fields = import_fields();
    std::vector<float> samples(size_t(L.ntraces) * L.ns);
    std::vector<std::vector<int32_t>> cols(fields.size(), std::vector<int32_t>(size_t(L.ntraces)));
    std::vector<int32_t *> ptrs;
    for (auto &c : cols) ptrs.push_back(c.data());
    reader.read(samples.data(), fields, ptrs, 0, segy::READ_SHARE);
    for (int32_t v : cols[1])
        if (v != int32_t(L.ns)) fail("Reader: an ns column other than the samples read");
    const std::vector<int64_t> il(cols[5].begin(), cols[5].end()), xl(cols[6].begin(), cols[6].end());
    const std::vector<double> x(cols[3].begin(), cols[3].end()), y(cols[4].begin(), cols[4].end());
    place_with_holes(il, xl, x, y, samples, L.ns);
    place_on_grid(il, xl, samples, L.ns);
}

}  // namespace fuzz
