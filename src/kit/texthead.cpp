#include "kit/texthead.hpp"

#include "kit/core_errors.hpp"
#include "kit/paths.hpp"

#include "core/sysio/text.hpp"

namespace kit {

py::object open_text(py::handle path, const char *mode, Lines lines, py::handle encoding, py::handle errors) {
    py::object name = py::reinterpret_borrow<py::object>(path);
    // open() hands its opener the path as os.fspath gives it, and raises what
    // the opener raises; the descriptor is the opener's until it returns it.
    py::cpp_function opener([name, lines](py::object file, int /*flags: reading*/) -> int {
        sysio::File f = guard(name, [&] { return sysio::File::reading(fs_path(file)); });
        guard_nogil(name, [&] { sysio::probe_text(f, lines); });
        return f.release();
    });
    return builtins().attr("open")(path, mode, py::arg("encoding") = encoding, py::arg("errors") = errors,
                                   py::arg("opener") = opener);
}

py::str read_line(py::handle f, py::handle path, long long number) {
    // one character more than a line may hold: its end, if it has one
    py::str line;
    try {
        line = f.attr("readline")(MAX_LINE + 1);
    } catch (py::error_already_set &e) {
        // the codec names no file; nor can it say the line, as it decodes
        // ahead in blocks
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        raise_naming(e, path);
    }
    const Py_ssize_t n = PyUnicode_GetLength(line.ptr());
    if (n < 0) throw py::error_already_set();
    if (static_cast<std::size_t>(n) > MAX_LINE && PyUnicode_ReadChar(line.ptr(), n - 1) != '\n')
        raise_obj(PyExc_ValueError,
                  format("{} is not a text file: line {} is longer than {} characters", path, number, MAX_LINE));
    return line;
}

}  // namespace kit
