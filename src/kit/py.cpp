#include "kit/py.hpp"

#include "core/sysio/replace.hpp"

namespace kit {

py::object builtins() { return py::module_::import("builtins"); }

py::object to_int(py::handle o) { return builtins().attr("int")(o); }
py::object to_float(py::handle o) { return builtins().attr("float")(o); }
py::str to_str(py::handle o) { return py::str(o); }
py::str to_repr(py::handle o) { return py::repr(o); }
double as_double(py::handle o) { return to_float(o).cast<double>(); }

py::object index(py::handle o) {
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(o.ptr()));
    if (!i) throw py::error_already_set();
    return i;
}

WriterMessages::WriterMessages(std::initializer_list<py::handle> targets) {
    bool aside = false;
    for (py::handle t : targets) {
        std::string fs;
        try {
            fs = fs_path(t);
        } catch (py::error_already_set &) {  // no path (a file object), or none the writer takes: it says so
            continue;
        }
        if (sysio::standard_output(fs)) aside = true;
    }
    if (!aside) return;
    py::object sys = py::module_::import("sys");
    py::object out = py::getattr(sys, "stdout", py::none());
    py::object err = py::getattr(sys, "stderr", py::none());
    // set aside already (a caller's writer, a job on another thread): its maker puts it back
    if (out.is_none() || out.is(err)) return;
    // what was printed before comes before what is written
    try {
        out.attr("flush")();
    } catch (py::error_already_set &) {  // closed: nothing waits in it
    }
    sys.attr("stdout") = err;
    held_ = out;
    put_ = err;
}

WriterMessages::~WriterMessages() {
    if (!held_) return;
    // an error on its way out stays as it is
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // one that another has replaced since is that one's to put back
    if (PySys_GetObject("stdout") == put_.ptr()) PySys_SetObject("stdout", held_.ptr());
    PyErr_Restore(type, value, tb);
}

void print(py::args args, py::kwargs kwargs) {
    // The line is made first and written in one piece: the worker processes of
    // a pool print into the same pipe, and a line written piece by piece (as an
    // unbuffered stream writes print's items) could be cut by another's.
    py::object sep = kwargs.contains("sep") ? py::object(kwargs["sep"]) : py::object(py::none());
    py::object end = kwargs.contains("end") ? py::object(kwargs["end"]) : py::object(py::none());
    py::dict rest;
    for (auto item : kwargs)
        if (!py::str(item.first).equal(py::str("sep")) && !py::str(item.first).equal(py::str("end")))
            rest[item.first] = item.second;
    if (!sep.is_none() && !py::isinstance<py::str>(sep)) raise(PyExc_TypeError, "sep must be None or a string");
    if (!end.is_none() && !py::isinstance<py::str>(end)) raise(PyExc_TypeError, "end must be None or a string");
    py::list items;
    for (py::handle a : args) items.append(py::str(a));
    py::str line = py::str(sep.is_none() ? py::str(" ") : sep).attr("join")(items);
    line = py::str(line + (end.is_none() ? py::str("\n") : end));
    rest["end"] = py::str("");
    // said when it is said: a pool worker's stream that is a pipe or a file
    // would hold the line until the worker ends, after what its caller printed later
    if (!rest.contains("flush")) rest["flush"] = true;
    builtins().attr("print")(line, **rest);
}

std::vector<py::object> unpack(py::handle value, size_t n) {
    PyObject *it = PyObject_GetIter(value.ptr());
    if (it == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        raise(PyExc_TypeError, std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name + " object");
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> out;
    while (out.size() <= n) {
        PyObject *item = PyIter_Next(iter.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        out.push_back(py::reinterpret_steal<py::object>(item));
    }
    if (out.size() > n) raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
    if (out.size() < n)
        raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                    std::to_string(out.size()) + ")");
    return out;
}

std::string fs_path(py::handle path) {
    py::object os = py::module_::import("os");
    std::string s = py::bytes(os.attr("fsencode")(os.attr("fspath")(path)));
    if (s.find('\0') != std::string::npos) raise(PyExc_ValueError, "embedded null byte");
    return s;
}

void raise(PyObject *type, const std::string &msg) {
    PyErr_SetString(type, msg.c_str());
    throw py::error_already_set();
}

py::ssize_t beyond_latin1(py::handle text) {
    // a text of Latin-1 alone is stored one byte a character
    if (PyUnicode_KIND(text.ptr()) == PyUnicode_1BYTE_KIND) return -1;
    const py::ssize_t n = PyUnicode_GetLength(text.ptr());
    for (py::ssize_t i = 0; i < n; ++i)
        if (PyUnicode_ReadChar(text.ptr(), i) > 0xff) return i;
    return -1;
}

py::str character_shown(py::handle text, py::ssize_t at) {
    return format("{!r} (U+{:04X})", py::reinterpret_borrow<py::object>(text)[py::int_(at)],
                  py::int_(PyUnicode_ReadChar(text.ptr(), at)));
}

void raise_obj(PyObject *type, py::handle arg) {
    PyErr_SetObject(type, arg.ptr());
    throw py::error_already_set();
}

double divide(double a, double b) {
    if (b == 0.0) raise(PyExc_ZeroDivisionError, "float division by zero");
    return a / b;
}

py::object super(py::handle cls, py::handle self) { return builtins().attr("super")(cls, self); }

bool truthy(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

void log(const Mod &M, const char *level, py::handle text) { M["logger"].attr(level)(text); }

py::object cpu_count(py::handle os) {
    py::object module = os ? py::reinterpret_borrow<py::object>(os) : py::object(import("os"));
    return module.attr("cpu_count")();
}

}  // namespace kit
