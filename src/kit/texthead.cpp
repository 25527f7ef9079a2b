#include "kit/texthead.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/sysio/io.hpp"

namespace kit {

namespace {

[[noreturn]] void refuse(py::handle path, mode_t mode) {
    raise_obj(PyExc_ValueError, format("{} is not a regular file: it is {}", path, sysio::irregular_kind(mode)));
}

// The descriptor is ours until the opener returns it: closed on every refusal.
[[noreturn]] void fail_on(int fd, py::handle path) {
    const int err = errno;
    ::close(fd);
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

}  // namespace

py::object open_regular(py::handle path, const char *mode, py::handle encoding, py::handle errors) {
    py::object name = py::reinterpret_borrow<py::object>(path);
    py::object os = py::module_::import("os");
    // open() hands its opener the path as os.fspath gives it; os.open raises
    // what open() itself would (FileNotFoundError ... naming that path).
    py::cpp_function opener([name, os](py::object file, int flags) -> int {
        int fd = -1;
        try {
            fd = os.attr("open")(file, flags | O_NONBLOCK).cast<int>();
        } catch (py::error_already_set &e) {
            // a socket cannot be opened at all: refused as the pipes are
            struct stat st;
            if (e.matches(PyExc_OSError) && py::int_(ENXIO).equal(e.value().attr("errno")) &&
                ::stat(fs_path(file).c_str(), &st) == 0 && sysio::irregular_kind(st.st_mode))
                refuse(name, st.st_mode);
            throw;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) fail_on(fd, file);
        // open() itself refuses a folder, as it always did
        if (S_ISDIR(st.st_mode)) return fd;
        if (sysio::irregular_kind(st.st_mode)) {
            ::close(fd);
            refuse(name, st.st_mode);
        }
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) fail_on(fd, file);
        return fd;
    });
    return builtins().attr("open")(path, mode, py::arg("encoding") = encoding, py::arg("errors") = errors,
                                   py::arg("opener") = opener);
}

}  // namespace kit
