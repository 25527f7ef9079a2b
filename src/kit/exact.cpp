#include "kit/exact.hpp"

#include <climits>
#include <cmath>
#include <cstring>

#include "kit/numpy.hpp"
#include "kit/py.hpp"

namespace kit {

namespace {

py::object fraction() { return py::module_::import("fractions").attr("Fraction"); }

}  // namespace

namespace detail {

namespace {

// float(o), or an empty object where float() does not take it (no error set)
py::object float_or_none(py::handle o) {
    PyObject *f = PyNumber_Float(o.ptr());
    if (!f) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
            !PyErr_ExceptionMatches(PyExc_OverflowError))
            throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(f);
}

}  // namespace

py::object exact_value(py::handle o, bool *nonfinite) {
    *nonfinite = false;
    if (PyFloat_Check(o.ptr()) || is_bool(o)) return py::none();
    if (PyLong_Check(o.ptr())) return fraction()(o);
    if (PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr())) {
        // the number float() reads in the text, as the digits say it
        if (!float_or_none(o)) return py::none();
        py::object text = PyBytes_Check(o.ptr()) ? py::object(o.attr("decode")("latin-1"))
                                                 : py::reinterpret_borrow<py::object>(o);
        py::object d;
        try {
            d = py::module_::import("decimal").attr("Decimal")(text);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_ArithmeticError)) throw;
            return py::none();
        }
        if (!truthy(d.attr("is_finite")())) {
            *nonfinite = true;
            return py::none();
        }
        return fraction()(d);
    }
    py::module_ numpy = np();
    if (py::isinstance(o, numpy.attr("floating")) &&
        py::int_(o.attr("dtype").attr("itemsize")).cast<int>() <= 8)
        return py::none();
    // a date or a time span is no number of its own (NumPy calls a span an integer)
    if (py::isinstance(o, numpy.attr("ndarray")) || py::isinstance(o, numpy.attr("datetime64")) ||
        py::isinstance(o, numpy.attr("timedelta64")))
        return py::none();
    if (py::isinstance(o, numpy.attr("integer"))) return fraction()(index(o));
    if (py::isinstance(o, py::module_::import("numbers").attr("Rational")))
        return fraction()(to_int(o.attr("numerator")), to_int(o.attr("denominator")));
    if (!py::hasattr(o, "as_integer_ratio")) return py::none();
    try {
        py::tuple ratio = o.attr("as_integer_ratio")();
        return fraction()(ratio[0], ratio[1]);
    } catch (py::error_already_set &e) {
        // a Decimal's NaN and infinities, a long double's
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
        *nonfinite = true;
        return py::none();
    }
}

void not_finite_value(py::handle what, py::handle o) {
    raise_obj(PyExc_ValueError, format("{} = {!r} is not a finite number", what, o));
}

py::object nearest_whole_of(py::handle o, py::handle what) {
    bool nonfinite = false;
    py::object exact = is_bool(o) ? py::none() : exact_value(o, &nonfinite);
    if (nonfinite) not_finite_value(what, o);
    if (!exact.is_none()) return builtins().attr("round")(exact);
    const double d = finite_of(o, what);
    return py::reinterpret_steal<py::object>(PyLong_FromDouble(std::nearbyint(d)));
}

}  // namespace detail

namespace {

// The one conversion of a %-format, where it is a plain one.
struct Conversion {
    size_t begin = 0, end = 0;  // of its text in the format
    bool alt = false, zero = false, left = false, plus = false, blank = false;
    long long width = 0, precision = -1;
    char type = 0;
};

// Reads digits into n; false when they run past what an int holds.
bool digits(const std::string &f, size_t &i, long long &n) {
    n = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
        n = n * 10 + (f[i] - '0');
        if (n > INT_MAX) return false;
    }
    return true;
}

// The format's one conversion of a number to fixed or floating point, or
// false where it holds another (a key, a width taken from the values, a
// second conversion): Python's own formatting then says what it does.
bool float_conversion(const std::string &f, Conversion &c) {
    bool seen = false;
    for (size_t i = 0; i < f.size();) {
        if (f[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            i += 2;
            continue;
        }
        if (seen) return false;
        seen = true;
        c.begin = i++;
        for (; i < f.size() && std::strchr("#0- +", f[i]) != nullptr; ++i) {
            c.alt |= f[i] == '#';
            c.zero |= f[i] == '0';
            c.left |= f[i] == '-';
            c.plus |= f[i] == '+';
            c.blank |= f[i] == ' ';
        }
        if (!digits(f, i, c.width)) return false;
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (!digits(f, i, c.precision)) return false;
        }
        while (i < f.size() && std::strchr("hlL", f[i]) != nullptr) ++i;
        if (i >= f.size() || std::strchr("eEfFgG", f[i]) == nullptr || f[i] == '\0') return false;
        c.type = f[i++];
        c.end = i;
    }
    return seen;
}

py::object pow10(long long k) {
    return py::reinterpret_steal<py::object>(PyNumber_Power(py::int_(10).ptr(), py::int_(k).ptr(), Py_None));
}

py::object rounded(const py::object &x) { return builtins().attr("round")(x); }

// The decimal digits of an int of any size: str() refuses one of more digits
// than sys.get_int_max_str_digits() allows (4300), a Decimal takes it whole.
std::string text(const py::object &n) {
    if (py::int_(n.attr("bit_length")()).cast<long long>() < 14000) return py::str(n).cast<std::string>();
    return py::str(py::module_::import("decimal").attr("Decimal")(n)).cast<std::string>();
}

// "ddd.ddd" of a non-negative exact value with p decimals, half to even.
std::string fixed(const py::object &a, long long p, bool alt) {
    std::string s = text(rounded(a * pow10(p)));
    if (p == 0) return alt ? s + "." : s;
    if (s.size() <= size_t(p)) s.insert(0, size_t(p) + 1 - s.size(), '0');
    return s.substr(0, s.size() - size_t(p)) + "." + s.substr(s.size() - size_t(p));
}

// The digits of a non-negative exact value to p + 1 significant ones, half to
// even, and the power of ten of the first: 0 is 0 at 10**0.
std::string significant(const py::object &a, long long p, long long &exponent) {
    exponent = 0;
    if (!truthy(a)) return std::string(size_t(p) + 1, '0');
    // the power of ten from the bits of the fraction, within one of it, then made exact
    const long long bits = py::int_(a.attr("numerator").attr("bit_length")()).cast<long long>() -
                           py::int_(a.attr("denominator").attr("bit_length")()).cast<long long>();
    long long e = static_cast<long long>(std::floor(static_cast<double>(bits) * 0.30102999566398120));
    const py::object ten = fraction()(10);
    while (a >= py::object(ten.attr("__pow__")(e + 1))) ++e;
    while (a < py::object(ten.attr("__pow__")(e))) --e;
    py::object n = rounded(a * py::object(ten.attr("__pow__")(p - e)));
    if (n.equal(pow10(p + 1))) {
        n = pow10(p);
        ++e;
    }
    exponent = e;
    return text(n);
}

// "d.ddde+XX" of a non-negative exact value with p decimals.
std::string scientific(const py::object &a, long long p, bool alt, char e_char) {
    long long e = 0;
    const std::string d = significant(a, p, e);
    std::string out = d.substr(0, 1);
    if (p > 0 || alt) out += ".";
    out += d.substr(1);
    const std::string exp = std::to_string(e < 0 ? -e : e);
    return out + e_char + (e < 0 ? "-" : "+") + (exp.size() < 2 ? "0" : "") + exp;
}

// %g: the shorter of the two forms by the exponent, trailing zeros dropped.
std::string general(const py::object &a, long long p, bool alt, char e_char) {
    if (p == 0) p = 1;
    long long x = 0;
    significant(a, p - 1, x);
    std::string s = p > x && x >= -4 ? fixed(a, p - 1 - x, alt) : scientific(a, p - 1, alt, e_char);
    if (alt) return s;
    const size_t e = s.find(e_char);
    std::string mantissa = s.substr(0, e), rest = e == std::string::npos ? "" : s.substr(e);
    if (mantissa.find('.') != std::string::npos) {
        mantissa.erase(mantissa.find_last_not_of('0') + 1);
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + rest;
}

// Bytes of a format (UTF-8, surrogates passed) as its text again.
py::str text_of(const std::string &s) {
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(s.data(), py::ssize_t(s.size()), "surrogatepass"));
}

}  // namespace

py::str percent(const py::str &fmt, py::handle value) {
    auto python = [&] {
        PyObject *s = PyUnicode_Format(fmt.ptr(), py::make_tuple(value).ptr());
        if (!s) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(s);
    };
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return python();
    const std::string f = py::bytes(fmt.attr("encode")("utf-8", "surrogatepass"));
    Conversion c;
    if (!float_conversion(f, c)) return python();
    bool nonfinite = false;
    const py::object exact = detail::exact_value(value, &nonfinite);
    if (exact.is_none()) return python();  // a double holds it, or it is no number of these kinds

    const bool zero = !truthy(exact);
    // a zero keeps its sign as Python's float of it does (Decimal("-0"))
    const bool negative = zero ? std::signbit(as_double(value)) : bool(exact < py::int_(0));
    const py::object a = negative ? py::object(-exact) : exact;
    const long long p = c.precision < 0 ? 6 : c.precision;
    const bool upper = c.type == 'E' || c.type == 'G';
    std::string body = c.type == 'f' || c.type == 'F' ? fixed(a, p, c.alt)
                       : c.type == 'e' || c.type == 'E' ? scientific(a, p, c.alt, upper ? 'E' : 'e')
                                                        : general(a, p, c.alt, upper ? 'E' : 'e');
    const std::string sign = negative ? "-" : c.plus ? "+" : c.blank ? " " : "";
    const size_t width = static_cast<size_t>(c.width), len = sign.size() + body.size();
    std::string cell;
    if (len >= width)
        cell = sign + body;
    else if (c.left)
        cell = sign + body + std::string(width - len, ' ');
    else if (c.zero)
        cell = sign + std::string(width - len, '0') + body;
    else
        cell = std::string(width - len, ' ') + sign + body;
    // the literal text around it as Python's own formatting gives it ("%%" as "%")
    py::str before = text_of(f.substr(0, c.begin)).attr("__mod__")(py::tuple());
    py::str after = text_of(f.substr(c.end)).attr("__mod__")(py::tuple());
    return before + py::str(cell) + after;
}

}  // namespace kit
