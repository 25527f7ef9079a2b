#include "kit/grid_axis.hpp"

namespace kit {

namespace {

struct Typed {
    py::object first, last, step;
};

py::object parse(py::handle fields, const GridAxis &axis, const char *which) {
    std::string name = std::string("le_") + axis.field + "_" + which;
    py::object text = fields.attr(name.c_str()).attr("text")();
    return axis.real ? to_float(text) : to_int(text);
}

bool near_whole(double q, double *whole) {
    if (!std::isfinite(q)) return false;
    double n = std::nearbyint(q);
    if (std::fabs(q - n) > 1e-9 * std::max(std::fabs(q), std::fabs(n))) return false;
    *whole = n;
    return true;
}

}  // namespace

py::dict snap_grid(py::handle fields, const std::vector<GridAxis> &axes) {
    std::vector<Typed> typed;
    for (const GridAxis &a : axes)
        typed.push_back({parse(fields, a, "frst"), parse(fields, a, "last"), parse(fields, a, "ncrt")});

    const py::int_ one(1);
    std::vector<py::object> amounts;
    for (size_t i = 0; i < axes.size(); ++i) {
        Typed &t = typed[i];
        const py::object typed_last = t.last;
        py::object q = (t.last - t.first) / t.step;  // true division: ZeroDivisionError on 0
        py::object amount;
        double whole = 0;
        if (axes[i].real && near_whole(q.cast<double>(), &whole)) {
            amount = to_int(py::float_(whole)) + one;  // the typed last is on the grid
        } else {
            amount = to_int(q + one);  // int(): NaN and infinity raise here
            t.last = t.first + t.step * (amount - one);
        }
        if (PyObject_RichCompareBool(amount.ptr(), one.ptr(), Py_LT) == 1)
            raise_obj(PyExc_ValueError,
                      format("{} axis: amount {} is below 1 (first {}, last {}, increment {})", axes[i].name,
                             amount, t.first, typed_last, t.step));
        amounts.push_back(amount);
    }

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
