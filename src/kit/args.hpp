// The parameter types that the kit converts before a bound function runs: an
// integer of a given width, a count, and (kit/paths.hpp) the paths a user
// names. A binding declares them in its signature,
//
//     kit::def(m, "read_seis", [](kit::BinaryFile seisfn, kit::Count<> npanel, ...) {...},
//              py::arg("seisfn"), py::arg("npanel"), ...);
//
// and every refusal names the parameter; the module records each parameter's
// kind (kit/signatures.hpp).
#pragma once

#include <limits>
#include <string>
#include <type_traits>

#include "kit/pch.hpp"

namespace kit {

namespace py = pybind11;

// What a value must be to count as a whole number: whatever int() takes
// (floats truncated, digits in text); what operator.index() takes (ints,
// NumPy integers and bools; not floats, not text); or, EXACT, what int() takes
// without cutting anything off, as the values of a grid dictionary come (ints,
// NumPy integers, whole floats, digits in text; not a bool, not a float with a
// fraction, NaN or an infinity). A caller's argument is always taken as an
// index. EXACT judges a number from its exact value, not from the double
// nearest to it: Fraction(5 * 10**17 + 1, 10**17) and
// Decimal("5.00000000000000000001") are no whole numbers, Decimal("5") is 5.
// What int() does not take is refused naming the value: a ValueError for a
// value of its kind ("12.5", NaN), else a TypeError.
enum class Whole { INT, INDEX, EXACT };

// The base of every parameter type the kit converts. A type T defines
//   static std::string kind();                     what __kit_signatures__ records
//   static T take(py::handle value, py::handle name);   the conversion
struct Arg {};

template <class T>
constexpr bool is_arg_v = std::is_base_of_v<Arg, std::remove_cv_t<std::remove_reference_t<T>>>;

namespace detail {
// `what` names the value in a refusal: text, a Python object shown by str(),
// or a callable giving either, called only then.
inline py::object what_of(const char *s) { return py::str(s); }
inline py::object what_of(const std::string &s) { return py::str(s); }
inline py::object what_of(py::handle h) { return py::reinterpret_borrow<py::object>(h); }
template <class F, class = std::enable_if_t<std::is_invocable_v<F &> && !std::is_base_of_v<py::handle, F>>>
py::object what_of(F &f) {
    return what_of(f());
}

template <class T>
constexpr void check_target() {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                      (std::is_signed_v<T> || sizeof(T) < sizeof(long long)),
                  "a signed integer, or an unsigned one narrower than 64 bits");
}

// The whole number `o` stands for; with INDEX, anything else is a TypeError
// "<what> must be an integer, not <type>", with INT and EXACT a ValueError
// "<what> = <value> is not a whole number" for a value of a kind int() takes,
// else a TypeError "<what> must be a whole number, not <type>".
template <class What>
py::object whole_number(py::handle o, Whole from, What &&what);
// VALUE: NaN, an infinity, a fraction; RANGE: a finite number beyond a double's range
enum class Fault { NONE, VALUE, TYPE, RANGE };
bool is_bool(py::handle o);  // a bool, NumPy's too
// The whole number, or an empty object and the fault (no Python error set).
py::object whole_number_of(py::handle o, Whole from, Fault *fault);
bool whole_in(py::handle n, long long lo, long long hi, long long *out);
[[noreturn]] void not_whole_in(py::handle what, py::handle n, long long lo, long long hi, int bits);
[[noreturn]] void below_one(py::handle what, py::handle n);
[[noreturn]] void not_an_integer(py::handle what, py::handle o);
[[noreturn]] void not_whole(py::handle what, py::handle o, Fault fault);
// float(o) when finite, else the fault (no Python error set).
double finite_number(py::handle o, Fault *fault);
[[noreturn]] void not_finite(py::handle what, py::handle o, Fault fault);
std::string int_kind(const char *what, bool is_signed, int bits);

template <class What>
py::object whole_number(py::handle o, Whole from, What &&what) {
    if (PyLong_CheckExact(o.ptr())) return py::reinterpret_borrow<py::object>(o);
    if (from == Whole::INDEX && !PyIndex_Check(o.ptr())) not_an_integer(what_of(what), o);
    Fault fault = Fault::NONE;
    py::object n = whole_number_of(o, from, &fault);
    if (!n && from == Whole::INDEX) not_an_integer(what_of(what), o);
    if (!n) not_whole(what_of(what), o, fault);
    return n;
}
}  // namespace detail

// An integer that a T holds: a line number, an index, a header word of T's
// width. A value T cannot hold is a ValueError "<what> = <value> does not fit
// in a signed 64-bit integer (-9223372036854775808 to ...)", with T's range.
template <class T = long long>
class Int : public Arg {
public:
    using value_type = T;
    Int() = default;
    Int(T v) : v_(v) {}                // NOLINT: a value of T is one
    operator T() const { return v_; }  // NOLINT
    T get() const { return v_; }

    static std::string kind() { return detail::int_kind("int", std::is_signed_v<T>, int(sizeof(T) * 8)); }
    static Int take(py::handle o, py::handle name) { return Int(of(o, name)); }

    // A value that does not come as an argument: a dictionary's entry, a
    // header value, an attribute.
    template <class What>
    static T of(py::handle o, What &&what, Whole from = Whole::INDEX) {
        detail::check_target<T>();
        py::object n = detail::whole_number(o, from, what);
        long long v = 0;
        if (!detail::whole_in(n, LO, HI, &v))
            detail::not_whole_in(detail::what_of(what), n, LO, HI, int(sizeof(T) * 8));
        return static_cast<T>(v);
    }

    // The value held to T's range: for a bound that is only compared with,
    // where any whole number has its meaning (lines numbered up to it ...).
    static T held(py::handle o, Whole from = Whole::INDEX) {
        detail::check_target<T>();
        py::object n = detail::whole_number(o, from, "the value");
        long long v = 0;
        if (detail::whole_in(n, LO, HI, &v)) return static_cast<T>(v);
        return py::int_(0) < n ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    }

private:
    static constexpr long long LO = static_cast<long long>(std::numeric_limits<T>::min());
    static constexpr long long HI = static_cast<long long>(std::numeric_limits<T>::max());
    T v_{};
};

// A count of samples, traces, frames, lines or workers: as Int, and below 1 a
// ValueError "<what> = <value> is below 1".
template <class T = long long>
class Count : public Arg {
public:
    using value_type = T;
    Count() = default;
    operator T() const { return v_; }  // NOLINT
    T get() const { return v_; }

    static std::string kind() { return detail::int_kind("count", std::is_signed_v<T>, int(sizeof(T) * 8)); }
    static Count take(py::handle o, py::handle name) {
        Count c;
        c.v_ = of(o, name);
        return c;
    }
    template <class What>
    static T of(py::handle o, What &&what, Whole from = Whole::INDEX) {
        const T v = Int<T>::of(o, what, from);
        if (v < 1) detail::below_one(detail::what_of(what), py::int_(v));
        return v;
    }

private:
    T v_{};
};

// A real number as float() takes it (a number, or the text of one), and
// finite: NaN or an infinity is a ValueError "<what> = <value> is not a finite
// number", a finite number beyond the range of a double (10**400,
// Decimal("1E+400")) one "<what> = <value> is beyond the range of a 64-bit
// float"; a bool, a complex number and what float() does not take at all a
// TypeError naming `what`.
template <class What>
double finite_of(py::handle o, What &&what) {
    detail::Fault fault = detail::Fault::NONE;
    const double d = detail::finite_number(o, &fault);
    if (fault != detail::Fault::NONE) detail::not_finite(detail::what_of(what), o, fault);
    return d;
}

// A header word: a value stored in a field of `bits` bits (8, 16, 32 or 64;
// unsigned only below 64), as Int of that width takes it. Returns the value.
long long word_of(py::handle o, int bits, bool is_signed, py::handle what, Whole from = Whole::INDEX);

// Every value of `values` (one value or an array of them) as header words of
// such a field, before NumPy's astype would wrap one that does not fit:
// integers as they are, floats cut toward zero as astype cuts them (NaN and
// the infinities refused). A ValueError names `what` and the first value found
// that does not fit. Values of other kinds are left to the caller.
void check_words(py::handle values, int bits, bool is_signed, py::handle what);
// Every value of `values` whole, as an integer word holds it where nothing is
// cut off: the first real number with a fraction (which astype would cut
// toward zero), judged from its exact value (a Fraction, a Decimal, a long
// double), is a ValueError "<what> = 2.5 is not a whole number". Values of
// other kinds, and NaN and the infinities, are left to the caller.
void check_whole(py::handle values, py::handle what);

}  // namespace kit
