#include "kit/args.hpp"

#include "kit/exact.hpp"
#include "kit/py.hpp"

#include <cmath>
#include <cstring>

namespace kit {

namespace detail {

bool is_bool(py::handle o) {
    if (PyBool_Check(o.ptr())) return true;
    const char *name = Py_TYPE(o.ptr())->tp_name;
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

namespace {

bool is_instance(py::handle o, const char *abc) {
    return py::isinstance(o, py::module_::import("numbers").attr(abc));
}

// A failed conversion's Python error as a fault of the value or of its kind.
py::object fault_of(Fault *fault) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        *fault = Fault::TYPE;
    } else if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_OverflowError)) {
        *fault = Fault::VALUE;
    } else {
        throw py::error_already_set();
    }
    PyErr_Clear();
    return py::object();
}

// operator.index(o), or the fault of a value it does not take (a NumPy
// array of no integers, which says it takes one)
py::object index_of(py::handle o, Fault *fault) {
    PyObject *n = PyNumber_Index(o.ptr());
    if (!n) return fault_of(fault);
    return py::reinterpret_steal<py::object>(n);
}

}  // namespace

py::object whole_number_of(py::handle o, Whole from, Fault *fault) {
    if (from == Whole::INDEX) {
        // NumPy's bool stands for 0 or 1 as Python's does, whatever NumPy's
        // version says of its __index__ (deprecated, an error to come)
        if (is_bool(o)) return py::int_(PyObject_IsTrue(o.ptr()) > 0 ? 1 : 0);
        return index_of(o, fault);
    }
    py::object whole_float;  // holds what `o` may come to stand for
    if (from == Whole::EXACT) {
        if (is_bool(o)) {
            *fault = Fault::TYPE;
            return py::object();
        }
        if (PyIndex_Check(o.ptr())) {
            py::object n = index_of(o, fault);
            if (n || *fault == Fault::VALUE) return n;
            *fault = Fault::NONE;  // an array of reals, which says it is an index: a real number below
        }
        if (!PyUnicode_Check(o.ptr()) && !PyBytes_Check(o.ptr()) && !PyByteArray_Check(o.ptr())) {
            // a Fraction, a Decimal, a long double: whole as the number it is,
            // not as the double nearest to it
            bool nonfinite = false;
            py::object exact = exact_value(o, &nonfinite);
            if (nonfinite || (!exact.is_none() && !py::int_(exact.attr("denominator")).equal(py::int_(1)))) {
                *fault = Fault::VALUE;
                return py::object();
            }
            if (!exact.is_none()) return exact.attr("numerator");
            if (!PyFloat_Check(o.ptr()) && !is_instance(o, "Real")) {
                *fault = Fault::TYPE;
                return py::object();
            }
            // a float (or a real number of no exact form): a whole one is its number
            whole_float = py::reinterpret_steal<py::object>(PyNumber_Float(o.ptr()));
            if (!whole_float) return fault_of(fault);
            const double d = PyFloat_AS_DOUBLE(whole_float.ptr());
            if (!std::isfinite(d) || d != std::floor(d)) {
                *fault = Fault::VALUE;
                return py::object();
            }
            o = whole_float;
        }
    }
    PyObject *n = PyNumber_Long(o.ptr());  // int(o)
    if (!n) return fault_of(fault);
    return py::reinterpret_steal<py::object>(n);
}

double finite_number(py::handle o, Fault *fault) {
    if (is_bool(o) || (!PyFloat_Check(o.ptr()) && is_instance(o, "Complex") && !is_instance(o, "Real"))) {
        *fault = Fault::TYPE;  // float() would drop the imaginary part of a NumPy complex
        return 0;
    }
    py::object f = py::reinterpret_steal<py::object>(PyNumber_Float(o.ptr()));  // float(o), text included
    if (f && std::isfinite(PyFloat_AS_DOUBLE(f.ptr()))) return PyFloat_AS_DOUBLE(f.ptr());
    if (!f) {
        fault_of(fault);
        if (*fault == Fault::TYPE) return 0;
    }
    // a finite number beyond a double's range (10**400, Decimal("1E+400"), the text "1e400") is no NaN
    bool nonfinite = false;
    *fault = exact_value(o, &nonfinite).is_none() ? Fault::VALUE : Fault::RANGE;
    return 0;
}

bool whole_in(py::handle n, long long lo, long long hi, long long *out) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow == 0 && v == -1 && PyErr_Occurred()) throw py::error_already_set();
    *out = v;
    return overflow == 0 && v >= lo && v <= hi;
}

void not_whole_in(py::handle what, py::handle n, long long lo, long long hi, int bits) {
    const char *kind = lo < 0 ? "a signed" : "an unsigned";
    raise_obj(PyExc_ValueError,
              format("{} = {} does not fit in {} {}-bit integer ({} to {})", what, n, kind, bits, lo, hi));
}

void not_whole(py::handle what, py::handle o, Fault fault) {
    if (fault == Fault::VALUE) raise_obj(PyExc_ValueError, format("{} = {!r} is not a whole number", what, o));
    raise_obj(PyExc_TypeError,
              format("{} must be a whole number, not {}: {!r}", what, py::str(Py_TYPE(o.ptr())->tp_name), o));
}

void not_finite(py::handle what, py::handle o, Fault fault) {
    if (fault == Fault::VALUE) raise_obj(PyExc_ValueError, format("{} = {!r} is not a finite number", what, o));
    if (fault == Fault::RANGE)
        raise_obj(PyExc_ValueError, format("{} = {!r} is beyond the range of a 64-bit float (+-{!r})", what, o,
                                           py::float_(std::numeric_limits<double>::max())));
    raise_obj(PyExc_TypeError, format("{} must be a number, not {}: {!r}", what, py::str(Py_TYPE(o.ptr())->tp_name), o));
}

void below_one(py::handle what, py::handle n) { raise_obj(PyExc_ValueError, format("{} = {} is below 1", what, n)); }

void not_an_integer(py::handle what, py::handle o) {
    raise_obj(PyExc_TypeError,
              format("{} must be an integer, not {}: {!r}", what, py::str(Py_TYPE(o.ptr())->tp_name), o));
}

std::string int_kind(const char *what, bool is_signed, int bits) {
    return std::string(what) + (is_signed ? ":int" : ":uint") + std::to_string(bits);
}

}  // namespace detail

long long word_of(py::handle o, int bits, bool is_signed, py::handle what, Whole from) {
    if (is_signed) {
        switch (bits) {
        case 8: return Int<int8_t>::of(o, what, from);
        case 16: return Int<int16_t>::of(o, what, from);
        case 32: return Int<int32_t>::of(o, what, from);
        case 64: return Int<int64_t>::of(o, what, from);
        }
    } else {
        switch (bits) {
        case 8: return Int<uint8_t>::of(o, what, from);
        case 16: return Int<uint16_t>::of(o, what, from);
        case 32: return Int<uint32_t>::of(o, what, from);
        }
    }
    throw std::logic_error("no header word of " + std::to_string(bits) + " bits");
}

void check_words(py::handle values, int bits, bool is_signed, py::handle what) {
    py::module_ np = py::module_::import("numpy");
    py::array a = np.attr("asarray")(values);
    if (a.size() == 0) return;
    const char kind = a.dtype().kind();
    if (kind == 'i' || kind == 'u' || kind == 'b') {
        word_of(a.attr("min")(), bits, is_signed, what);
        word_of(a.attr("max")(), bits, is_signed, what);
    } else if (kind == 'f') {
        if (!truthy(np.attr("isfinite")(a).attr("all")())) {
            py::object bad = a[np.attr("logical_not")(np.attr("isfinite")(a))].attr("flat")[py::int_(0)];
            raise_obj(PyExc_ValueError, format("{} = {} is no whole number", what, bad));
        }
        word_of(a.attr("min")(), bits, is_signed, what, Whole::INT);
        word_of(a.attr("max")(), bits, is_signed, what, Whole::INT);
    } else if (kind == 'O') {
        for (py::handle v : a.attr("flat")) word_of(v, bits, is_signed, what, Whole::INT);
    }
}

void check_whole(py::handle values, py::handle what) {
    py::module_ np = py::module_::import("numpy");
    py::array a = np.attr("asarray")(values);
    const char kind = a.dtype().kind();
    if (kind == 'f') {
        py::object cut = np.attr("logical_and")(np.attr("isfinite")(a), np.attr("not_equal")(np.attr("trunc")(a), a));
        if (truthy(np.attr("any")(cut))) word_of(a[cut].attr("flat")[py::int_(0)], 64, true, what, Whole::EXACT);
    } else if (kind == 'O') {
        for (py::handle v : a.attr("flat")) {
            if (PyLong_Check(v.ptr())) continue;
            // judged as the number it is: Fraction(5 * 10**17 + 1, 10**17) is no 5
            detail::Fault fault = detail::Fault::NONE, finite = detail::Fault::NONE;
            detail::whole_number_of(v, Whole::EXACT, &fault);
            detail::finite_number(v, &finite);
            if (fault == detail::Fault::VALUE && finite != detail::Fault::VALUE) detail::not_whole(what, v, fault);
        }
    }
}

}  // namespace kit
