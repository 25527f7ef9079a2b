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

// Rows of a row-major rows x row_len array put in `order`, in place: row t
// becomes the former row order[t] (an empty order, grid_order's of rows in
// order, leaves them). Needs one spare row and a bit per row.
void permute_rows(float *data, int64_t rows, int64_t row_len, const std::vector<int64_t> &order);

}  // namespace segy
