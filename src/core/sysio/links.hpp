// Where a path that a user names for writing leads (a target, its folder,
// TMPDIR, a secondary folder): walked one name at a time from "/" or the
// working folder, each folder held open. The system reads links itself
// (readlinkat), so the kernel's guard of links (fs.protected_symlinks, and that
// only in sticky folders open to all) never sees them. A symbolic link
// anywhere on the way, its last name included, is followed as it stands when
// its owner is this process's effective user or root. A link of another user
// leads only where that user could have written: every entry the walk reaches
// after it (each folder, "/" where its text starts there, a "..", any further
// link, and the target, or where the target is missing the folder that will
// hold it) must be that user's, else the walk is Refused naming the link and
// its owner. The owner of the folder that holds a link earns no trust of its
// own. Readers do not walk this way: they open the file a user names as it is
// (File::reading).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "core/sysio/folder.hpp"

namespace sysio {

// Whose entries a write trusts as they stand (a link followed, a pipe, socket
// or device written in place): the writer's own and the system's.
bool trusted(uid_t owner);
// A user as a refusal names it: "nobody (uid 65534)", or "uid N" alone.
std::string user_named(uid_t uid);

class Way {
public:
    // Refused where a link of another user's leads past that user's entries,
    // SysError(ELOOP, path) past 40 links. A folder on the way that is not
    // there (or cannot be passed) ends the walk: the rest is then taken as
    // spelt, and folder() says why; after a link of another user's a folder
    // that is not there is Refused (what the writer made there would be the
    // writer's). With `folder`, the path names a folder (as if it ended in "/").
    static Way of(const std::string &path, bool folder = false);

    // The folder that holds name(), open, its path() `shown`. SysError(errno,
    // the path walked) when the walk ended before it.
    Folder folder(const std::string &shown) const;
    // fstatat of name() in the folder that holds it, which is not opened: false
    // where the walk ended before it, or nothing is there. Not through a link,
    // but for a link of /proc (proc_link()), which stands for what it names.
    bool stat(struct stat &st) const;
    // The last name: no link when it is there; "" where the path ends in "/".
    const std::string &name() const { return name_; }
    // The path with the links at its last name replaced by what they say, the
    // folders on the way spelt as given: where a write lands, in words close
    // to the caller's.
    const std::string &spelt() const { return spelt_; }
    // The same place absolute and without a link, "." or "..": two paths that
    // land on one place give one text.
    std::string physical() const { return physical_ + rest_; }
    // The last name is a link of /proc that stands for an open file, pipe,
    // socket or device (/dev/stdout): what a write reaches is what the link
    // stands for, never what its text says ("pipe:[N]" names nothing; a
    // file's name as it was may hold another file now).
    bool proc_link() const { return proc_link_; }

private:
    struct Held;
    std::shared_ptr<const Held> at_;  // the folder that holds name_ (O_PATH)
    std::string name_, spelt_, physical_, rest_;
    int err_ = 0;  // why the walk ended short of name_
    bool proc_link_ = false;
};

}  // namespace sysio
