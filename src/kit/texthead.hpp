// The door of every text file a user names (a reader, a loader, a file
// preview): the file is opened without a wait through the core's
// sysio::File::reading, so a pipe, a device or a socket is refused at once,
// and looked at by the core's text probe before a line of it is held, so a
// file that is plainly not text costs a few kilobytes instead of the
// machine's memory or a frozen page. Binary files enter through File::reading
// alone.
#pragma once

#include "kit/kit.hpp"

#include "core/sysio/text.hpp"

namespace kit {

using sysio::Lines;
using sysio::MAX_LINE;

// Python's open(path, mode, encoding=, errors=) of a text file the user named,
// for reading ("r" or "rb"). Refused with ValueError naming `path` before a
// byte is read: anything that is not a regular file, a NUL byte in its first
// sysio::TEXT_PROBE bytes, and a line longer than MAX_LINE bytes where `lines`
// says. A folder, or a path that cannot be opened, fails as open() fails on it
// (IsADirectoryError, FileNotFoundError ... naming `path`).
py::object open_text(py::handle path, const char *mode, Lines lines = Lines::none,
                     py::handle encoding = py::none(), py::handle errors = py::none());

// The next line of the text file `f` (from open_text), its line end included,
// "" at the end of the file; line `number` of `path` is refused (ValueError
// naming it) when it runs past MAX_LINE characters, before more is held.
py::str read_line(py::handle f, py::handle path, long long number);

// fn(line) for every line of `f`, each read as read_line reads it.
template <class F>
void each_line(py::handle f, py::handle path, F &&fn) {
    for (long long number = 1;; ++number) {
        py::str line = read_line(f, path, number);
        if (PyUnicode_GET_LENGTH(line.ptr()) == 0) return;
        fn(line);
    }
}

}  // namespace kit
