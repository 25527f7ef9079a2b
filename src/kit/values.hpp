// The door every value a writer takes passes before it is converted or
// written: no file here keeps a mask, so a value masked at any depth is
// refused, naming where it lies. np.asarray, int(), float() and NumPy's
// conversions all hand over the value under a mask (or NaN, with a warning
// alone): only this door sees it.
#pragma once

#include "kit/args.hpp"

namespace kit {

// Whether `v` is NumPy's masked constant (np.ma.masked), the value a masked
// array gives for an element under its mask.
bool is_masked(py::handle v);

namespace detail {
// Where the first masked value of `v` lies, below it: "" for `v` itself
// (np.ma.masked, or a 0-d masked array that masks its value), "[1]['cdpX']"
// for one inside lists, tuples, mappings and object arrays; with `index` set
// to its index within a masked array of dimensions ("1" or "(0, 2)").
// False where nothing is masked.
bool find_masked(py::handle v, std::string &where, py::object &index);
[[noreturn]] void masked_at(py::handle what, const std::string &where, const py::object &index);
}  // namespace detail

// A masked value anywhere in `value` is a ValueError naming `what` and where:
// "<what> is masked: it holds no value" for np.ma.masked or a 0-d masked
// array, "<what>[2] holds a masked value, at index 1: no value is there to
// write" for a masked array that masks a value, within a list, a tuple, a
// mapping (by key) or an object array. A masked array that masks nothing is
// its values. `what` as kit::Int takes it: computed only for a refusal.
template <class What>
void refuse_masked(py::handle value, What &&what) {
    std::string where;
    py::object index;
    if (detail::find_masked(value, where, index)) detail::masked_at(detail::what_of(what), where, index);
}

namespace detail {
// Whether a text (str, bytes or bytearray) spells a decimal integer: ASCII
// digits after an optional sign, ASCII white space around them. True for a
// value of another kind.
bool spells_whole(py::handle o);
}  // namespace detail

// A whole number of a cube's grid or of a dataset's definition (an amount, a
// line number, an axis length or logical value), through the door: as
// kit::Int<T> takes it with Whole::EXACT (an int, a NumPy integer, a whole
// float, a Fraction or Decimal whole as the number it is), a text only where
// it spells a decimal integer ("6", " -4 "). "6.0", "1_0" and "\u0662", which
// int() reads, are a ValueError "<what> = '6.0' is not a whole number", as
// the grid's own formatting refuses them; a bool, None or a list a TypeError.
template <class T = long long, class What>
T grid_whole(py::handle o, What &&what) {
    refuse_masked(o, what);
    if (!detail::spells_whole(o)) detail::not_whole(detail::what_of(what), o, detail::Fault::VALUE);
    return Int<T>::of(o, what, Whole::EXACT);
}

// A count of a grid or a dataset's definition, as grid_whole takes it, and
// at least 1: "<what> = 0 is below 1".
template <class T = long long, class What>
T grid_count(py::handle o, What &&what) {
    const T v = grid_whole<T>(o, what);
    if (v < 1) detail::below_one(detail::what_of(what), py::int_(v));
    return v;
}

}  // namespace kit
