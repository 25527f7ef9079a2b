#include "kit/replace.hpp"

#include <exception>
#include <vector>

#include "kit/core_errors.hpp"
#include "kit/paths.hpp"

namespace kit {

Replacing::Replacing(py::handle fn) : fn_(py::reinterpret_borrow<py::object>(fn)) {
    const std::string target = fs_path(fn);
    guard_writing(fn_, [&] { r_ = std::make_unique<sysio::Replacement>(target); });
}

py::object Replacing::path() {
    if (through_.empty()) {
        // opening a pipe waits for its reader
        guard_writing(fn_, [&] { guard_nogil(fn_, [&] { through_ = r_->through(); }); });
    }
    return import("os").attr("fsdecode")(py::bytes(through_));
}

py::object Replacing::open(const char *mode) {
    if (named()) return builtins().attr("open")(path(), mode);
    int fd = -1;
    guard_writing(fn_, [&] { fd = r_->file().fd(); });
    through_ = "/proc/self/fd/" + std::to_string(fd);
    return builtins().attr("open")(fd, mode, py::arg("closefd") = false);
}

void Replacing::name_target(py::error_already_set &e) const {
    if (!e.matches(PyExc_OSError) || through_.empty()) throw;
    py::object err = e.value();
    py::object filename = err.attr("filename");
    py::object named;
    if (!err.attr("errno").is_none()) {
        // another file's error stays as it is
        if (!(filename.is_none() || fs_path(filename) == through_)) throw;
        // OSError(errno, ...) is the subclass its errno names, as Python's own
        named = py::handle(PyExc_OSError)(err.attr("errno"), err.attr("strerror"), fn_);
    } else {
        // one of a library's own ("<path> not found."), its path in the text;
        // Python's own kinds of OSError take a text alone
        py::str text = py::str(err);
        py::str ours = import("os").attr("fsdecode")(py::bytes(through_));
        const bool builtin = !(Py_TYPE(err.ptr())->tp_flags & Py_TPFLAGS_HEAPTYPE);
        if (!filename.is_none() || !builtin || !text.contains(ours)) throw;
        named = py::type::of(err)(text.attr("replace")(ours, import("os").attr("fsdecode")(fn_)));
    }
    if (e.trace()) PyException_SetTraceback(named.ptr(), e.trace().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(named.ptr())), named.ptr());
    throw py::error_already_set();
}

void Replacing::commit(bool sync) {
    guard_writing(fn_, [&] {
        py::gil_scoped_release nogil;
        r_->commit(sync);
    });
}

void commit_all(std::initializer_list<Replacing *> files, bool sync) {
    std::vector<sysio::Replacement *> core;
    for (Replacing *f : files) core.push_back(f->r_.get());
    std::exception_ptr err;
    {
        // a file in a folder we may not write is copied over its target here
        py::gil_scoped_release nogil;
        try {
            sysio::commit_all(core, sync);
        } catch (...) {
            err = std::current_exception();
        }
    }
    if (!err) return;
    // named by the object its caller gave for the file it is about
    py::object named = py::none();
    try {
        std::rethrow_exception(err);
    } catch (const sysio::SysError &e) {
        for (Replacing *f : files)
            if (f->r_->target() == e.path) named = f->fn_;
    } catch (const sysio::Refused &e) {
        for (Replacing *f : files)
            if (f->r_->target() == e.path) named = f->fn_;
    } catch (...) {
    }
    guard(named, [&] { std::rethrow_exception(err); });
}

}  // namespace kit
