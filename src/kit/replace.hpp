// Files written beside their target and moved into place (sysio::Replacement)
// for writers that write through Python: open(), numpy.savetxt.
#pragma once

#include <initializer_list>
#include <memory>

#include "core/sysio/replace.hpp"
#include "kit/kit.hpp"

namespace kit {

class Replacing;
// Every file written out before any is moved into place, all or none moved
// (sysio::commit_all).
void commit_all(std::initializer_list<Replacing *> files, bool sync = false);

class Replacing {
public:
    // fn: a path (str, bytes or os.PathLike). The core's errors are raised as
    // Python's (an OSError naming fn).
    explicit Replacing(py::handle fn);
    // Runs write(), a write through Python (open(), numpy.savetxt) to where
    // the bytes go (open(), path()), with its OSErrors naming fn: Python names
    // the path it was given, or no file at all when a write() or close()
    // fails, and neither means anything to the caller.
    template <class F>
    void write(F &&write) {
        try {
            write();
        } catch (py::error_already_set &e) {
            name_target(e);
        }
    }
    // Python's open() of where the bytes go, in `mode`: path() opened, or
    // where no name reaches them (standard output, a file, written at its
    // offset) the descriptor itself, which the Python file does not close.
    py::object open(const char *mode);
    // Whether path() reaches where the bytes go, for a library that opens
    // what it writes by a name.
    bool named() const { return !r_->at_offset(); }
    // Where to write, as text: the open file itself (/proc/self/fd/<fd>), the
    // new file or the target written in place (a pipe, a device), never a
    // name in a folder another user may write.
    py::object path();
    sysio::Replacement &core() { return *r_; }
    void commit(bool sync = false);

private:
    friend void commit_all(std::initializer_list<Replacing *> files, bool sync);
    // Rethrows e, an OSError about the file written raised anew naming fn.
    [[noreturn]] void name_target(py::error_already_set &e) const;
    py::object fn_;
    std::unique_ptr<sysio::Replacement> r_;
    std::string through_;  // what path() gave
};

}  // namespace kit
