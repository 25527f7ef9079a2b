#include "kit/grid_axis.hpp"

#include <climits>

namespace kit {

namespace {

using Wide = __int128;  // a difference or sum of two 64-bit values never overflows it

struct Typed {
    py::object first, last, step;
};

const char *const WHICH[3] = {"first", "last", "increment"};

// A whole number of the axis in 64 bits; one wider is refused naming it.
long long wide_checked(const GridAxis &axis, const char *which, py::handle n) {
    return Int<long long>::of(n, [&] { return format("{} axis: {}", axis.name, which); }, Whole::INDEX);
}

py::object wide_int(Wide v) {
    if (v >= LLONG_MIN && v <= LLONG_MAX) return py::int_(static_cast<long long>(v));
    const bool negative = v < 0;
    unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(u % 10)));
        u /= 10;
    } while (u);
    if (negative) digits.insert(digits.begin(), '-');
    return py::reinterpret_steal<py::object>(PyLong_FromString(digits.c_str(), nullptr, 10));
}

py::object parse(py::handle fields, const GridAxis &axis, int k) {
    std::string name = std::string("le_") + axis.field + "_" + (k == 0 ? "frst" : k == 1 ? "last" : "ncrt");
    py::object text = fields.attr(name.c_str()).attr("text")();
    if (axis.real) return to_float(text);
    py::object n = to_int(text);
    wide_checked(axis, WHICH[k], n);
    return n;
}

[[noreturn]] void below_one(const GridAxis &axis, py::handle amount, const Typed &t, py::handle typed_last) {
    raise_obj(PyExc_ValueError, format("{} axis: amount {} is below 1 (first {}, last {}, increment {})", axis.name,
                                       amount, t.first, typed_last, t.step));
}

bool near_whole(double q, double *whole) {
    if (!std::isfinite(q)) return false;
    double n = std::nearbyint(q);
    if (std::fabs(q - n) > 1e-9 * std::max(std::fabs(q), std::fabs(n))) return false;
    *whole = n;
    return true;
}

// A real axis: the amount from the quotient in doubles, the last in doubles.
py::object snap_real(const GridAxis &axis, Typed &t) {
    const py::int_ one(1);
    const py::object typed_last = t.last;
    py::object q = (t.last - t.first) / t.step;  // true division: ZeroDivisionError on 0
    py::object amount;
    double whole = 0;
    if (near_whole(q.cast<double>(), &whole)) {
        amount = to_int(py::float_(whole)) + one;  // the typed last is on the grid
    } else {
        amount = to_int(q + one);  // int(): NaN and infinity raise here
        t.last = t.first + t.step * (amount - one);
    }
    if (PyObject_RichCompareBool(amount.ptr(), one.ptr(), Py_LT) == 1) below_one(axis, amount, t, typed_last);
    wide_checked(axis, "amount", amount);
    return amount;
}

// An integer axis, exactly: the truncated (last - first) / increment + 1 is the
// truncated (last - first + increment) / increment, which integer division gives
// without the rounding of a double quotient (2**63 + 1 stays itself).
py::object snap_whole(const GridAxis &axis, Typed &t) {
    // parse() refused what does not fit
    const long long first = wide_checked(axis, WHICH[0], t.first), last = wide_checked(axis, WHICH[1], t.last),
                    step = wide_checked(axis, WHICH[2], t.step);
    if (step == 0) raise(PyExc_ZeroDivisionError, "division by zero");
    const Wide amount = (Wide(last) - first + step) / step;  // C++ division truncates toward zero
    py::object amount_obj = wide_int(amount);
    if (amount < 1) below_one(axis, amount_obj, t, t.last);
    wide_checked(axis, "amount", amount_obj);
    // between first and the typed last, so within 64 bits
    t.last = wide_int(Wide(first) + Wide(step) * (amount - 1));
    return amount_obj;
}

}  // namespace

py::dict snap_grid(py::handle fields, const std::vector<GridAxis> &axes) {
    std::vector<Typed> typed;
    for (const GridAxis &a : axes) typed.push_back({parse(fields, a, 0), parse(fields, a, 1), parse(fields, a, 2)});

    std::vector<py::object> amounts;
    for (size_t i = 0; i < axes.size(); ++i)
        amounts.push_back(axes[i].real ? snap_real(axes[i], typed[i]) : snap_whole(axes[i], typed[i]));

    py::dict out;
    for (size_t i = 0; i < axes.size(); ++i) {
        std::string key = axes[i].key;
        out[py::str(key + "_FRST")] = typed[i].first;
        out[py::str(key + "_LAST")] = typed[i].last;
        out[py::str(key + "_NCRT")] = typed[i].step;
        out[py::str(key + "_AMNT")] = amounts[i];
    }
    return out;
}

}  // namespace kit
