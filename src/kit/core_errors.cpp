#include "kit/core_errors.hpp"

#include <cerrno>
#include <new>

#include "core/sysio/errors.hpp"

namespace kit {

namespace {

// The file name in a message: text as os.fsdecode gives it.
py::str shown_name(py::handle filename) {
    py::object os = import("os");
    return os.attr("fsdecode")(os.attr("fspath")(filename));
}

// A message of the core as text: it may quote bytes of a file that are no
// UTF-8, shown escaped rather than lost.
py::str core_text(const std::string &msg) {
    PyObject *s = PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "backslashreplace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// A message that starts with the file, or a file in it, names it already.
bool names_it(const std::string &msg, const std::string &path) {
    return !path.empty() && msg.compare(0, path.size(), path) == 0 && msg.size() > path.size() &&
           (msg[path.size()] == '/' || msg[path.size()] == ':' || msg[path.size()] == ' ');
}

[[noreturn]] void raise_named(PyObject *type, py::handle filename, const std::string &msg) {
    if (filename.is_none() || names_it(msg, fs_path(filename))) raise_obj(type, core_text(msg));
    raise_obj(type, format("{}: {}", shown_name(filename), core_text(msg)));
}

// The file an error is about: `filename` as the caller gave it when it is that
// file, else the path as text.
py::object name_of(py::handle filename, const std::string &path) {
    if (!filename.is_none() && fs_path(filename) == path) return py::reinterpret_borrow<py::object>(filename);
    return import("os").attr("fsdecode")(py::bytes(path));
}

}  // namespace

void rethrow_core(py::handle filename) {
    try {
        throw;
    } catch (const sysio::SysError &e) {
        py::object name = name_of(filename, e.path);
        errno = e.err;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
        throw py::error_already_set();
    } catch (const sysio::Refused &e) {
        raise_obj(PyExc_ValueError, format("{} {}", name_of(filename, e.path), core_text(e.why)));
    } catch (const sysio::FormatError &e) {
        raise_named(PyExc_ValueError, filename, e.what());
    } catch (const std::bad_alloc &) {
        raise_named(PyExc_MemoryError, filename, "not enough memory");
    }
}

}  // namespace kit
