// Real numbers taken as the number they are. A float, and a NumPy float of up
// to 64 bits, is the binary fraction a double holds; an int, a Fraction (any
// numbers.Rational), a Decimal, a NumPy float wider than 64 bits and the text
// of a number are judged, rounded and formatted from their exact value, never
// through the double nearest to them (Decimal("1000.50000000000000000001")
// rounds to 1001, where its double rounds to 1000).
#pragma once

#include "kit/args.hpp"

namespace kit {

namespace detail {
// The exact value of `o` as a fractions.Fraction, or None where a double
// holds it (a float, a NumPy float of up to 64 bits) or it is none of the
// kinds above (a bool, a complex number, what float() does not take). A NaN
// or an infinity of those kinds (Decimal("NaN"), a long double infinity, the
// text "inf") is None with *nonfinite set.
py::object exact_value(py::handle o, bool *nonfinite);
[[noreturn]] void not_finite_value(py::handle what, py::handle o);
py::object nearest_whole_of(py::handle o, py::handle what);
}  // namespace detail

// The exact value of `o` (see detail::exact_value); a NaN or an infinity is a
// ValueError "<what> = <value> is not a finite number".
template <class What>
py::object exact_of(py::handle o, What &&what) {
    bool nonfinite = false;
    py::object v = detail::exact_value(o, &nonfinite);
    if (nonfinite) detail::not_finite_value(detail::what_of(what), o);
    return v;
}

// The whole number nearest to a real number, half to even as Python's
// round(), from its exact value, as a Python int of any size; refused as
// finite_of refuses (a bool, a complex number and what float() does not take
// a TypeError, NaN and infinities a ValueError), naming `what`.
template <class What>
py::object nearest_whole(py::handle o, What &&what) {
    return detail::nearest_whole_of(o, detail::what_of(what));
}

// Python's fmt % (value,) for a format of one conversion, except that a
// conversion to fixed or floating point (e, E, f, F, g, G) of a finite number
// a double need not hold (an int beyond 2**53, a Fraction, a Decimal, a long
// double) formats its exact value, rounded half to even as Python rounds a
// float's, where Python would format the double nearest to it. Errors are
// Python's own.
py::str percent(const py::str &fmt, py::handle value);

}  // namespace kit
