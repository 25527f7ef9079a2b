#include "kit/replace.hpp"

#include "kit/core_errors.hpp"

namespace kit {

Replacing::Replacing(py::handle fn) : fn_(py::reinterpret_borrow<py::object>(fn)) {
    const std::string target = fs_path(fn);
    r_ = guard(fn_, [&] { return std::make_unique<sysio::Replacement>(target); });
}

py::object Replacing::path() const {
    if (r_->in_place()) return fn_;
    return import("os").attr("fsdecode")(py::bytes(r_->path()));
}

void Replacing::commit(bool sync) {
    guard(fn_, [&] {
        py::gil_scoped_release nogil;
        r_->commit(sync);
    });
}

void commit_all(std::initializer_list<Replacing *> files, bool sync) {
    for (Replacing *f : files) guard(f->fn_, [&] {
            py::gil_scoped_release nogil;
            f->r_->finish(sync);
        });
    // a file in a folder we may not write is copied over its target here
    for (Replacing *f : files) guard(f->fn_, [&] {
            py::gil_scoped_release nogil;
            f->r_->install();
        });
}

}  // namespace kit
