// The first look of a text reader (a table reader, a file preview) at its file,
// before it holds any line: a pipe or a device is refused without a wait, and a
// file that is plainly not text, or whose first line is longer than any header
// row, is refused at once, so a file picked by mistake costs a few kilobytes
// instead of the machine's memory or a frozen page. Only the readers and the
// preview include it.
#pragma once

#include <cstring>
#include <string>

#include "kit/kit.hpp"

namespace kit {

// Text in the encodings these readers take holds no NUL byte; a binary file
// (and UTF-16 text, which they cannot read either) nearly always has one among
// its first few kilobytes.
constexpr std::size_t TEXT_PROBE = 8192;

// The most of a line that a reader holds before it has accepted the line. A
// header row of 1 MiB would name some 50,000 columns; no real header comes near
// it, while data lines once accepted may be of any length.
constexpr std::size_t MAX_HEADER_LINE = std::size_t(1) << 20;

// Python's open(path, mode, encoding=, errors=) of a regular file. Anything else
// that exists is refused with ValueError naming `path`, without blocking (a
// named pipe without a writer would hold open() for ever) and before a byte is
// read; a folder still fails as open() fails on it (IsADirectoryError), and so
// does a path that cannot be opened.
py::object open_regular(py::handle path, const char *mode, py::handle encoding = py::none(),
                        py::handle errors = py::none());

// Reads the head of the binary stream `raw` from where it stands: its first
// TEXT_PROBE bytes (or all of a shorter file) and, when `max_line` is not 0, on
// to the end of the first line (LF or CR). Raises ValueError naming `filename`
// for a NUL byte among the bytes looked at, or for a first line longer than
// `max_line` bytes, before more than about max_line bytes are read. Returns
// the bytes read, for the caller to go on from.
inline std::string read_text_head(py::handle raw, py::handle filename, std::size_t max_line = 0) {
    constexpr Py_ssize_t CHUNK = 1 << 16;
    const std::size_t npos = std::string::npos;
    std::string head;
    std::size_t line_end = max_line ? npos : 0;  // 0: no line wanted
    for (;;) {
        if (head.size() >= TEXT_PROBE && line_end != npos) break;
        py::bytes chunk = raw.attr("read")(CHUNK);
        char *data = nullptr;
        Py_ssize_t n = 0;
        if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &n) != 0) throw py::error_already_set();
        if (n == 0) break;
        const std::size_t from = head.size();
        head.append(data, static_cast<std::size_t>(n));
        if (line_end == npos) line_end = head.find_first_of("\r\n", from);
        // looked at: the probe, and the first line while it is wanted
        const std::size_t looked = std::max(TEXT_PROBE, line_end == npos ? head.size() : line_end);
        if (std::memchr(head.data() + from, 0, std::min(head.size(), looked) - std::min(from, looked)))
            raise_obj(PyExc_ValueError, format("{} is not a text file: it holds a NUL byte", filename));
        if (max_line && (line_end == npos ? head.size() : line_end) > max_line)
            raise_obj(PyExc_ValueError, format("{} is not a text table: its first line is longer than {} bytes",
                                               filename, max_line));
    }
    return head;
}

}  // namespace kit
