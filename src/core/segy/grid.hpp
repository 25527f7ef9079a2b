// Placing post-stack traces on their (inline, crossline) grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace segy {

// True when every distinct value occurs equally often.
bool equal_counts(const std::vector<int64_t> &values);

// The trace order by (inline, crossline), stable: entry t names the file's trace
// that goes to place t. Empty when the file is already in that order.
std::vector<int64_t> grid_order(const std::vector<int64_t> &il, const std::vector<int64_t> &xl);

// The distinct values, ascending.
std::vector<int64_t> distinct(const std::vector<int64_t> &values);

// Empty when the traces, taken in `order` (or file order when empty), fill the
// grid of distinct inlines x distinct crosslines exactly once, row by row; else
// what is wrong.
std::string grid_fill_error(const std::vector<int64_t> &il, const std::vector<int64_t> &xl,
                            const std::vector<int64_t> &order);

// Empty when the ascending line numbers are evenly spaced; else what is wrong,
// naming the axis by `what` ("Inline", "Crossline").
std::string spacing_error(const std::vector<int64_t> &lines, const std::string &what);

// An axis of the grid that the traces' line numbers span: from the smallest
// number to the largest, at the largest increment that every number present
// lies on, so that lines may be missing anywhere in between. One number gives
// step 0 and count 1.
struct LineAxis {
    int64_t first = 0, last = 0, step = 0, count = 1;
    int64_t index(int64_t line) const { return step ? (line - first) / step : 0; }
    int64_t line(int64_t index) const { return first + step * index; }
};
LineAxis line_axis(const std::vector<int64_t> &lines);  // lines not empty

// inlines x crosslines, or UINT64_MAX where that does not fit.
uint64_t positions(const LineAxis &il, const LineAxis &xl);

// The position of each trace on the grid: inline index x crossline count +
// crossline index, row by row as the cube holds them.
std::vector<int64_t> places(const std::vector<int64_t> &il, const std::vector<int64_t> &xl, const LineAxis &ila,
                            const LineAxis &xla);

// Positions held by more than one trace, found in the traces taken in
// `order` (grid_order's; file order when empty).
struct Repeats {
    int64_t first = -1, second = -1;  // the two first traces (file order) of the first position held twice
    int64_t per_position = 0;         // traces at every position present, when all hold the same number; else 0
    bool any() const { return first >= 0; }
};
Repeats repeats(const std::vector<int64_t> &place, const std::vector<int64_t> &order);

// The traces' map coordinates fitted as a plane over their grid indexes,
// X = x0 + xi * inline index + xx * crossline index (Y alike), by least
// squares; `determined` is false where the traces leave the plane open (all
// on one line of the grid). The trace farthest from the plane, and half the
// smaller spacing of neighbouring positions (half a bin), tell whether the
// traces lie on one grid.
struct GridFit {
    bool determined = false;
    double x0 = 0, xi = 0, xx = 0, y0 = 0, yi = 0, yx = 0;
    int64_t worst = -1;      // the trace farthest off
    double off = 0;          // its distance from where the plane puts it
    double half_bin = 0;
    double x(double i, double j) const { return x0 + xi * i + xx * j; }
    double y(double i, double j) const { return y0 + yi * i + yx * j; }
};
GridFit fit_grid(const std::vector<int64_t> &il, const std::vector<int64_t> &xl, const std::vector<double> &x,
                 const std::vector<double> &y, const LineAxis &ila, const LineAxis &xla);

// The rows of a row-major array of `positions` rows, whose first n rows hold
// the traces in file order, moved each to its place (row place[t] takes trace
// t; `order` is grid_order's of the traces), and every other row zeroed.
// place must not repeat a position; each trace is moved at most twice.
void spread_rows(float *data, int64_t n, int64_t row_len, const std::vector<int64_t> &order,
                 const std::vector<int64_t> &place, int64_t positions);

// The bytes of memory this process may take at most: the machine's memory,
// its address space and data limits and those of its control groups.
uint64_t memory_limit();

// Rows of a row-major rows x row_len array put in `order`, in place: row t
// becomes the former row order[t] (an empty order, grid_order's of rows in
// order, leaves them). Needs one spare row and a bit per row.
void permute_rows(float *data, int64_t rows, int64_t row_len, const std::vector<int64_t> &order);

}  // namespace segy
