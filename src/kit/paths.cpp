/*
 * Takes a caller's path in, opens the file behind it and rewords errors so that they show the path
 * as given. A Path holds two forms: the system's bytes for opening and probing, and the
 * displayable name for messages. The naming functions stack up: remade builds a new exception,
 * named_error decides whether one is needed, raise_naming throws the result, and the wrappers
 * choose which exceptions reach it. Where no faithful copy can be built, the original exception
 * goes on unchanged.
 */
#include "kit/paths.hpp"

#include "kit/core_errors.hpp"

namespace kit {

Path Path::take(py::handle o, py::handle name) {
    PyObject *p = PyOS_FSPath(o.ptr());  // str, bytes or os.PathLike; TypeError otherwise
    if (p == nullptr) {
        // An error of another type, raised by the object's own __fspath__, passes through
        // unchanged.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        raise_obj(PyExc_TypeError, format("{} must be a path (str, bytes or os.PathLike), not {}", name,
                                          py::str(Py_TYPE(o.ptr())->tp_name)));
    }
    py::object given = py::reinterpret_steal<py::object>(p);
    Path out;
    out.fs_ = fs_path(given);
    // The test is on what __fspath__ returned, so a PathLike that yields bytes is decoded too,
    // while one that yields text is kept as the object itself.
    out.name_ = PyBytes_Check(given.ptr()) ? py::module_::import("os").attr("fsdecode")(given)
                                           : py::reinterpret_borrow<py::object>(o);
    return out;
}

py::str Path::text() const { return py::module_::import("os").attr("fsdecode")(py::bytes(fs_)); }

py::object TextFile::open(const char *mode, py::handle encoding, py::handle errors) {
    if (opened_) raise(PyExc_RuntimeError, "a file the user names is opened once");
    // Set before the attempt, so a failed open uses up the one call as well.
    opened_ = true;
    return open_text(name_, mode, lines_, encoding, errors);
}

void TextFile::check_rest(py::handle f, int64_t from, int64_t line) const {
    // The Python calls come first: the lambda works on a plain descriptor and C++ values alone.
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
        // Unicode errors demand five arguments, so the path goes into the reason and the positions
        // survive.
        if (PyObject_IsSubclass(type.ptr(), PyExc_UnicodeDecodeError) == 1 ||
            PyObject_IsSubclass(type.ptr(), PyExc_UnicodeEncodeError) == 1)
            return type(e.attr("encoding"), e.attr("object"), e.attr("start"), e.attr("end"),
                        format("{} (in {})", e.attr("reason"), path));
        // The three-argument form keeps errno and sets filename; an OSError without errno falls
        // through to the plain message form.
        if (PyObject_IsSubclass(type.ptr(), PyExc_OSError) == 1 && !e.attr("errno").is_none())
            return type(e.attr("errno"), e.attr("strerror"), path);
        if (PyObject_IsSubclass(type.ptr(), PyExc_KeyError) == 1) {
            // a KeyError shows its argument's repr: the key, not repr of a repr
            py::tuple args = e.attr("args");
            py::object shown = args.size() == 1 ? py::object(args[0]) : py::reinterpret_borrow<py::object>(e);
            py::str message = format("{}: {}", path, shown);
            py::object again = type(message);
            py::tuple got = again.attr("args");
            // str() of a KeyError is a repr, so the argument itself is compared, unlike the check
            // further down.
            if (got.size() == 1 && py::object(got[0]).equal(message)) return again;
            return py::none();
        }
        py::str message = format("{}: {}", path, e);
        py::object again = type(message);
        // A type whose constructor alters or drops its message is refused here, so the caller
        // keeps the original.
        if (py::str(again).equal(message)) return again;
    } catch (py::error_already_set &) {
    }
    return py::none();
}

// The error e, which names the open file by the name `opened`, made anew
// naming `path` in its place; None where it does not name it so, or cannot be
// made anew.
py::object renamed(py::error_already_set &e, const py::str &opened, py::handle path) {
    py::object value = e.value();
    try {
        // An OSError keeps the name in its filename attribute, so it is rebuilt from its fields
        // rather than by editing text.
        if (py::isinstance(value, py::reinterpret_borrow<py::object>(PyExc_OSError)) &&
            py::object(value.attr("filename")).equal(opened) && !value.attr("errno").is_none())
            return e.type()(value.attr("errno"), value.attr("strerror"), path);
        py::str text = py::str(value);
        if (!text.attr("__contains__")(opened).cast<bool>()) return py::none();
        py::str message = text.attr("replace")(opened, py::str(path));
        py::object again = e.type()(message);
        if (py::str(again).equal(message)) return again;
    } catch (py::error_already_set &) {
    }
    return py::none();
}

}  // namespace

py::object named_error(py::error_already_set &e, py::handle what) {
    py::str shown = py::str(what);
    py::object value = e.value();
    if (py::str(value).attr("__contains__")(shown).cast<bool>()) return py::none();
    // An OSError that carries a filename already says which file failed, even if it is another
    // one, and is left alone.
    if (py::isinstance(value, py::reinterpret_borrow<py::object>(PyExc_OSError)) &&
        !value.attr("filename").is_none())
        return py::none();
    py::object again = remade(e.type(), value, shown);
    // Set by hand because the new exception is built here as an object, without Python's "raise
    // ... from".
    if (!again.is_none()) again.attr("__cause__") = value;
    return again;
}

void raise_naming(py::error_already_set &e, py::handle what) {
    py::object again = named_error(e, what);
    if (again.is_none()) throw std::move(e);
    raise_obj(e.type().ptr(), again);
}

py::object naming_file(py::handle path, const std::function<py::object()> &fn) {
    try {
        return fn();
    } catch (py::error_already_set &e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and must pass untouched.
        if (!e.matches(PyExc_Exception)) throw;
        raise_naming(e, path);
    }
}

py::object naming_target(py::handle target, const std::function<py::object()> &fn, py::handle input) {
    try {
        return fn();
    } catch (py::error_already_set &e) {
        const bool refusal = e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError) || e.matches(PyExc_OSError);
        if (!refusal) throw;
        // Checked before renaming, since an error about the input would otherwise be prefixed with
        // the target's name.
        if (!input.is_none() && py::str(e.value()).attr("__contains__")(py::str(input)).cast<bool>()) throw;
        raise_naming(e, target);
    }
}

void guard_writing(py::handle target, const std::function<void()> &fn) {
    naming_target(target, [&] {
        // guard sits inside because naming_target catches Python errors only.
        guard(target, fn);
        return py::none();
    });
}

py::object ParsedText::read_by_name(const std::function<py::object(py::str)> &fn) {
    return with_file(open("rb"), [&](py::object f) -> py::object {
        // a name of the open file: what it reads is the file the door looked
        // at, even where the user's path names a pipe by now
        py::str opened = format("/proc/self/fd/{}", f.attr("fileno")());
        try {
            return fn(opened);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            // Replacing comes first, prefixing second. With descriptor 7 and the path a.txt,
            // "/proc/self/fd/7: bad header" becomes "a.txt: bad header" by replacement, and a bare
            // "bad header" becomes the same by prefixing.
            py::object again = renamed(e, opened, name_);
            if (again.is_none()) again = named_error(e, name_);
            if (again.is_none()) throw;
            raise_obj(e.type().ptr(), again);
        }
    });
}

}  // namespace kit
