#include "kit/paths.hpp"

#include "kit/core_errors.hpp"

namespace kit {

Path Path::take(py::handle o, py::handle name) {
    PyObject *p = PyOS_FSPath(o.ptr());  // str, bytes or os.PathLike; TypeError otherwise
    if (p == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        raise_obj(PyExc_TypeError, format("{} must be a path (str, bytes or os.PathLike), not {}", name,
                                          py::str(Py_TYPE(o.ptr())->tp_name)));
    }
    py::object given = py::reinterpret_steal<py::object>(p);
    Path out;
    out.fs_ = fs_path(given);
    out.name_ = PyBytes_Check(given.ptr()) ? py::module_::import("os").attr("fsdecode")(given)
                                           : py::reinterpret_borrow<py::object>(o);
    return out;
}

py::str Path::text() const { return py::module_::import("os").attr("fsdecode")(py::bytes(fs_)); }

py::object TextFile::open(const char *mode, py::handle encoding, py::handle errors) {
    if (opened_) raise(PyExc_RuntimeError, "a file the user names is opened once");
    opened_ = true;
    return open_text(name_, mode, lines_, encoding, errors);
}

void ParsedText::check() { with_file(open("rb"), [](py::object) {}); }

void TextFile::check_rest(py::handle f, int64_t from, int64_t line) const {
    const int fd = f.attr("fileno")().cast<int>();
    py::object name = name_;
    guard_nogil(name, [&] { sysio::probe_text(fd, fs_, Lines::all, from, line); });
}

sysio::File BinaryFile::open() const {
    return guard(name_, [&] { return sysio::File::reading(fs_); });
}

namespace {

// The error e of type `type` made anew naming `path`; None where the type
// cannot be made so.
py::object remade(py::handle type, py::handle e, py::handle path) {
    try {
        if (PyObject_IsSubclass(type.ptr(), PyExc_UnicodeDecodeError) == 1)
            return type(e.attr("encoding"), e.attr("object"), e.attr("start"), e.attr("end"),
                        format("{} (in {})", e.attr("reason"), path));
        if (PyObject_IsSubclass(type.ptr(), PyExc_OSError) == 1 && !e.attr("errno").is_none())
            return type(e.attr("errno"), e.attr("strerror"), path);
        py::str message = format("{}: {}", path, e);
        py::object again = type(message);
        if (py::str(again).equal(message)) return again;
    } catch (py::error_already_set &) {
    }
    return py::none();
}

}  // namespace

py::object naming_file(py::handle path, const std::function<py::object()> &fn) {
    try {
        return fn();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::str shown = py::str(path);
        py::object value = e.value();
        if (py::str(value).attr("__contains__")(shown).cast<bool>()) throw;
        if (py::isinstance(value, py::reinterpret_borrow<py::object>(PyExc_OSError)) &&
            !value.attr("filename").is_none())
            throw;
        py::object again = remade(e.type(), value, shown);
        if (again.is_none()) throw;
        again.attr("__cause__") = value;
        raise_obj(e.type().ptr(), again);
    }
}

}  // namespace kit
