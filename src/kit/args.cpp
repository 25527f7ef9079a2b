#include "kit/args.hpp"

#include "kit/py.hpp"

namespace kit {

namespace detail {

py::object whole_number_of(py::handle o, Whole from) {
    return from == Whole::INDEX ? index(o) : to_int(o);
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

void below_one(py::handle what, py::handle n) { raise_obj(PyExc_ValueError, format("{} = {} is below 1", what, n)); }

void not_an_integer(py::handle what, py::handle o) {
    raise_obj(PyExc_TypeError,
              format("{} must be an integer, not {}: {!r}", what, py::str(Py_TYPE(o.ptr())->tp_name), o));
}

std::string int_kind(const char *what, bool is_signed, int bits) {
    return std::string(what) + (is_signed ? ":int" : ":uint") + std::to_string(bits);
}

void record(const py::module_ &m, const std::string &qualname, const std::vector<Name> &names,
            const std::vector<std::string> &kinds) {
    py::dict table;
    if (py::hasattr(m, "__kit_signatures__")) {
        table = m.attr("__kit_signatures__");
    } else {
        m.attr("__kit_signatures__") = table;
    }
    py::list params;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const bool named = i < names.size();
        params.append(py::make_tuple(py::str(named ? names[i].name : ""), py::str(kinds[i]),
                                     py::bool_(named && names[i].has_default)));
    }
    table[py::str(qualname)] = py::tuple(params);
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

}  // namespace kit
