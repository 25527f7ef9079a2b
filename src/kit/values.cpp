#include "kit/values.hpp"

#include <algorithm>
#include <cstring>

#include "kit/numpy.hpp"
#include "kit/py.hpp"

namespace kit {

namespace {

// numpy.ma where it was imported (a borrowed reference, or null): a masked
// array exists only then
PyObject *masked_module() { return PyDict_GetItemString(PyImport_GetModuleDict(), "numpy.ma"); }

// what holds no other value, and is no masked one: NumPy's scalars too (their
// types are NumPy's own, named "numpy.<type>"; a masked array's are Python
// classes), so that a table of millions of them passes at once
bool plain(PyObject *o) {
    if (o == Py_None || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyBool_Check(o) || PyUnicode_Check(o) ||
        PyBytes_Check(o))
        return true;
    const char *name = Py_TYPE(o)->tp_name;
    return std::strncmp(name, "numpy.", 6) == 0 && std::strcmp(name, "numpy.ndarray") != 0;
}

class Walk {
public:
    explicit Walk(PyObject *ma) : ma_(py::reinterpret_borrow<py::object>(ma)) {
        masked_ = ma_.attr("masked");
        masked_array_ = ma_.attr("MaskedArray");
        ndarray_ = np().attr("ndarray");
    }

    // Whether `v` holds a masked value; `where` gets the way to it, `index`
    // its index in a masked array of dimensions.
    bool find(py::handle v, std::string &where, py::object &index) {
        if (plain(v.ptr())) return false;
        if (v.is(masked_)) return true;
        if (py::isinstance(v, masked_array_)) {
            py::object mask = ma_.attr("getmaskarray")(v);
            if (truthy(mask.attr("any")())) {
                if (py::int_(v.attr("ndim")).cast<int>() == 0) return true;
                py::tuple at = np().attr("argwhere")(mask)[py::int_(0)].attr("tolist")();
                index = at.size() == 1 ? py::object(at[0]) : py::object(at);
                return true;
            }
            // masking nothing, it is its values: objects among them may be masked
            return elements(ma_.attr("getdata")(v), where, index);
        }
        if (py::isinstance(v, ndarray_)) return elements(v, where, index);
        if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
            if (!enter(v)) return false;
            const py::ssize_t n = PySequence_Fast_GET_SIZE(v.ptr());
            for (py::ssize_t i = 0; i < n; ++i)
                if (find(PySequence_Fast_GET_ITEM(v.ptr(), i), where, index))
                    return leave_found(where, py::str("[{}]").format(i));
            return leave();
        }
        if (PyDict_Check(v.ptr()) || (PyMapping_Check(v.ptr()) && py::hasattr(v, "items") &&
                                      py::isinstance(v, py::module_::import("collections.abc").attr("Mapping")))) {
            if (!enter(v)) return false;
            for (py::handle item : v.attr("items")()) {
                py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                if (find(kv[1], where, index)) return leave_found(where, py::str("[{!r}]").format(kv[0]));
            }
            return leave();
        }
        return false;
    }

private:
    // The elements of an array of objects, by their index.
    bool elements(py::handle a, std::string &where, py::object &index) {
        if (py::str(a.attr("dtype").attr("kind")).cast<std::string>() != "O" || !enter(a)) return false;
        py::ssize_t k = 0;
        for (py::handle e : a.attr("flat")) {
            if (find(e, where, index)) {
                py::list at;
                for (py::handle i : np().attr("unravel_index")(k, a.attr("shape"))) at.append(py::str(i));
                const py::str text = py::str("[{}]").format(py::str(", ").attr("join")(at));
                return leave_found(where, text);
            }
            ++k;
        }
        return leave();
    }

    // A container on the way is walked once: a list that holds itself is no mask.
    bool enter(py::handle c) {
        if (std::find(path_.begin(), path_.end(), c.ptr()) != path_.end()) return false;
        path_.push_back(c.ptr());
        return true;
    }
    bool leave() {
        path_.pop_back();
        return false;
    }
    bool leave_found(std::string &where, const py::str &step) {
        path_.pop_back();
        where = step.cast<std::string>() + where;
        return true;
    }

    py::object ma_, masked_, masked_array_, ndarray_;
    std::vector<PyObject *> path_;
};

}  // namespace

bool is_masked(py::handle v) {
    PyObject *ma = masked_module();
    return ma && v.is(py::reinterpret_borrow<py::object>(ma).attr("masked"));
}

namespace detail {

bool find_masked(py::handle v, std::string &where, py::object &index) {
    if (plain(v.ptr())) return false;
    PyObject *ma = masked_module();
    if (!ma) return false;
    where.clear();
    return Walk(ma).find(v, where, index);
}

bool spells_whole(py::handle o) {
    py::str text;
    if (PyUnicode_Check(o.ptr()))
        text = py::reinterpret_borrow<py::str>(o);
    else if (PyBytes_Check(o.ptr()) || PyByteArray_Check(o.ptr()))
        text = py::reinterpret_borrow<py::object>(o).attr("decode")("latin-1");
    else
        return true;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    auto at = [&](Py_ssize_t i) { return PyUnicode_READ_CHAR(text.ptr(), i); };
    auto blank = [](Py_UCS4 c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    Py_ssize_t i = 0, end = n;
    while (i < end && blank(at(i))) ++i;
    while (end > i && blank(at(end - 1))) --end;
    if (i < end && (at(i) == '+' || at(i) == '-')) ++i;
    if (i == end) return false;
    for (; i < end; ++i)
        if (at(i) < '0' || at(i) > '9') return false;
    return true;
}

void masked_at(py::handle what, const std::string &where, const py::object &index) {
    py::str at = format("{}{}", what, py::str(where));
    if (!index) raise_obj(PyExc_ValueError, format("{} is masked: it holds no value", at));
    raise_obj(PyExc_ValueError, format("{} holds a masked value, at index {}: no value is there to write", at, index));
}

}  // namespace detail

}  // namespace kit
