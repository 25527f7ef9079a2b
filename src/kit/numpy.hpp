// NumPy: the module, and new arrays to be written once.
#pragma once

#include "kit/pch.hpp"

namespace kit {

namespace py = pybind11;

py::module_ np();
// A new C-contiguous array, uninitialised. Large arrays get memory of their own,
// aligned for transparent huge pages (filling fresh 4 KiB pages one fault at a
// time costs more than reading the data); the array's base unmaps it.
py::array empty_array(const py::dtype &dtype, const std::vector<py::ssize_t> &shape);
// A C-contiguous float32 array of the given shape, uninitialised.
py::array_t<float> empty_f32(const std::vector<py::ssize_t> &shape);
// The rows of `a`, a C-contiguous 2-D float32 array, with room for `rows`
// rows (at least as many as it has), the rows after its own uninitialised.
// Where `a` holds memory of its own from empty_array and the caller hands
// over the only reference to it, that memory grows in place (and `a` must not
// be used after); else the rows are copied into a new array.
py::array_t<float> grown_rows(py::object a, py::ssize_t rows);

// `values` as an array of the real numbers a 32-bit float holds (np.asarray,
// no copy): booleans, integers and floats. Another kind (complex, text,
// objects, None, ragged lists) is a TypeError naming `what`; a finite value
// beyond the range of a 32-bit float is a ValueError naming it, as stored it
// would become an infinity, and so is a value masked at any depth
// (kit/values.hpp).
py::array float32_values(py::handle values, py::handle what);

}  // namespace kit
