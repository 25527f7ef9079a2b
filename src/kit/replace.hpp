// Files written beside their target and moved into place (sysio::Replacement)
// for writers that write through Python: open(), numpy.savetxt.
#pragma once

#include <initializer_list>
#include <memory>

#include "core/sysio/replace.hpp"
#include "kit/kit.hpp"

namespace kit {

class Replacing;
// Every file written out before any is moved into place.
void commit_all(std::initializer_list<Replacing *> files, bool sync = false);

class Replacing {
public:
    // fn: a path (str, bytes or os.PathLike). The core's errors are raised as
    // Python's (an OSError naming fn).
    explicit Replacing(py::handle fn);
    // Where to write: the new file as text (os.fsdecode), or fn itself when it
    // is written in place (a pipe, a device).
    py::object path() const;
    sysio::Replacement &core() { return *r_; }
    void commit(bool sync = false);

private:
    friend void commit_all(std::initializer_list<Replacing *> files, bool sync);
    py::object fn_;
    std::unique_ptr<sysio::Replacement> r_;
};

}  // namespace kit
