// The paths a user names, as parameter types of a binding (kit/args.hpp):
//
//     kit::def(m, "read_parm", [](kit::TextFile parmfn) { ... parmfn.open("r") ... },
//              py::arg("parmfn"));
//
// Each is received as text, bytes or an os.PathLike (anything else is a
// TypeError naming the parameter; a NUL byte a ValueError). A file that the
// function reads is opened through the door (kit/texthead.hpp) when the
// function asks for it, so that what it prints first still comes first, and
// what the function and any parser it calls read next is that open file,
// never the name again. The kinds say what a path names; the tests derive
// their tables of hostile files from them.
#pragma once

#include "kit/texthead.hpp"

#include "core/sysio/io.hpp"

namespace kit {

class Path : public Arg {
public:
    static std::string kind() { return "path"; }
    static Path take(py::handle o, py::handle name);

    // As the caller gave it (text or an os.PathLike, which print as the
    // path), with bytes decoded as the file system does: for messages.
    const py::object &name() const { return name_; }
    // The path as text, os.fsdecode(os.fspath(...)): to join or split.
    py::str text() const;
    // The operating system's bytes of it.
    const std::string &fs() const { return fs_; }

protected:
    Path() = default;
    py::object name_;
    std::string fs_;
};

// A kind of path, Self, taken as a Path and made a Self (on Base).
template <class Self, class Base = Path>
class PathKind : public Base {
public:
    static Self take(py::handle o, py::handle name) { return Self(Path::take(o, name)); }
    explicit PathKind(Path p) : Base(std::move(p)) {}
};

// A file or folder the function writes.
class Target : public PathKind<Target> {
public:
    using PathKind::PathKind;
    static std::string kind() { return "target"; }
};

// A text file the function reads line by line itself (each line capped as it
// is read: read_line, each_line). open() runs the door: no pipe, device or
// socket, no NUL byte in the first sysio::TEXT_PROBE bytes.
class TextFile : public PathKind<TextFile> {
public:
    using PathKind::PathKind;
    static std::string kind() { return "text file"; }

    // Python's open(path, mode, encoding=, errors=) of the file, for reading
    // ("r" or "rb"), through the door. Once: the file object owns what the
    // door opened.
    py::object open(const char *mode = "r", py::handle encoding = py::none(), py::handle errors = py::none());
    // The lines from byte `from` of the open file `f` on (from its line
    // `line`), looked at as the door looks at a file whose every line a
    // parser not ours reads: before such a parser reads that part.
    void check_rest(py::handle f, int64_t from, int64_t line) const;

protected:
    Lines lines_ = Lines::none;

private:
    bool opened_ = false;
};

// A text file read whole by a parser that is not ours (pandas, the host's):
// the door looks at every line before the parser reads one.
class ParsedText : public PathKind<ParsedText, TextFile> {
public:
    static std::string kind() { return "text file for a parser"; }
    explicit ParsedText(Path p) : PathKind(std::move(p)) { lines_ = Lines::all; }
    // fn(name) of a parser that takes a name by its interface (the host's):
    // the door looks at every line, and `name` names the file it opened
    // (/proc/self/fd/<n>), so the parser reads that file whatever the path
    // names by then. What fn raises names the path as given in place of that
    // name, and an error that names no file gains the path (naming_file).
    py::object read_by_name(const std::function<py::object(py::str)> &fn);
};

// A file of any bytes: open() is sysio::File::reading, its errors naming the
// path as given.
class BinaryFile : public PathKind<BinaryFile> {
public:
    using PathKind::PathKind;
    static std::string kind() { return "binary file"; }
    sysio::File open() const;
};

// A JavaSeis dataset folder: the core opens every file in it through
// sysio::File::reading, when it opens the dataset and at every later read.
class DatasetFolder : public PathKind<DatasetFolder> {
public:
    using PathKind::PathKind;
    static std::string kind() { return "dataset folder"; }
};

// A path this function hands on, as the caller gave it, to another function
// of the system that takes it as a K (a loader to its reader).
template <class K>
class PassedOn : public PathKind<PassedOn<K>> {
public:
    using PathKind<PassedOn<K>>::PathKind;
    static std::string kind() { return "passed on: " + K::kind(); }
};

// A K, or None where the caller gave None (an optional path).
template <class K>
class Optional : public Arg {
public:
    static std::string kind() { return "optional " + K::kind(); }
    static Optional take(py::handle o, py::handle name) {
        Optional out;
        if (!o.is_none()) out.k_ = std::make_shared<K>(K::take(o, name));
        return out;
    }
    explicit operator bool() const { return static_cast<bool>(k_); }
    K &operator*() const { return *k_; }
    K *operator->() const { return k_.get(); }
    // The path as given (name()), or None.
    py::object name_or_none() const { return k_ ? k_->name() : py::object(py::none()); }

private:
    std::shared_ptr<K> k_;
};

// A K where the caller gave a path, else the object as given (an open file a
// writer writes as it stands).
template <class K>
class OrFile : public Arg {
public:
    static std::string kind() { return K::kind() + " or an open file"; }
    static OrFile take(py::handle o, py::handle name) {
        OrFile out;
        out.given_ = py::reinterpret_borrow<py::object>(o);
        PyObject *p = PyOS_FSPath(o.ptr());
        if (p == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
        } else {
            Py_DECREF(p);
            out.k_ = std::make_shared<K>(K::take(o, name));
        }
        return out;
    }
    bool is_path() const { return static_cast<bool>(k_); }
    K &path() const { return *k_; }
    // The path as given (K's name()), or the file object.
    py::object name() const { return k_ ? k_->name() : given_; }

private:
    py::object given_;
    std::shared_ptr<K> k_;
};

// fn() of a parser that is not ours, reading the file `path`: an error it
// raises that does not name the file is raised anew naming it ("<path>:
// <message>", of the same type, the parser's error as its cause).
py::object naming_file(py::handle path, const std::function<py::object()> &fn);

// fn() of a writer of `target`: a refusal it raises (a ValueError, TypeError
// or OSError) is raised anew naming the target as naming_file does, unless it
// names it already or names `input`, a file the writer reads beside it. Other
// errors pass as they are: the KeyError of a key that is missing (its
// argument is the key), the NameError of a library switched off, an interrupt.
py::object naming_target(py::handle target, const std::function<py::object()> &fn,
                         py::handle input = py::none());

// fn() of a writer of `target` that calls the core, its errors raised as
// guard raises them and named as naming_target names them: a refusal about
// another entry on the way (a link of another user's) names the target first.
void guard_writing(py::handle target, const std::function<void()> &fn);

// The error e, of a parser that is not ours, made anew naming `what` as
// naming_file makes it (e its cause); None where e names it already, or
// cannot be made so.
py::object named_error(py::error_already_set &e, py::handle what);
// e raised anew naming `what` as named_error makes it, else raised as it is.
[[noreturn]] void raise_naming(py::error_already_set &e, py::handle what);

}  // namespace kit
