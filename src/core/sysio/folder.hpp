// Folders held open. Every path the system composes below a folder that a
// user named (a hidden file beside a target, a build, earlier data set aside,
// the folders of a chain in secondary storage, an extent) is reached from a
// folder held open, one name at a time and never through a symbolic link, and
// made, removed or renamed relative to it. Another user who may write a
// folder on the way (a sticky /tmp, a shared project or storage folder) can
// then make a write fail, but never turn it against the writer's own files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sysio/errors.hpp"
#include "core/sysio/io.hpp"

namespace sysio {

// What an entry is, as a refusal names it: "a regular file", "a folder",
// "a symbolic link", "a named pipe" ...
const char *kind_of(mode_t mode);

// An entry a sweep may remove or put back: this process's user owns it (its
// effective id), and it is of a kind we make: a regular file, or with
// `folders` a folder.
bool own_entry(const struct stat &st, bool folders = true);

class Folder;

// Whether this process may remove an entry of `st` from `dir` where only
// owners remove (a sticky folder): the entry's owner, the folder's, or root.
// A rename there asks the same.
bool removable(const Folder &dir, const struct stat &st);

// A folder this process made found replaced by another as it was made (in a
// folder where others may rename): nothing goes into it.
struct NotMade : Refused {
    using Refused::Refused;
};

// Which folder it is: device and inode. The owner is checked on its own.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
};

class Folder {
public:
    Folder() = default;  // none
    // The folder a user named, reached as a Way (links.hpp): its links
    // followed where their owners may be trusted, Refused else.
    // SysError(errno, path), ENOTDIR for what is not a folder.
    static Folder named(const std::string &path);
    // The nearest folder of `path` that is there, reached as named() reaches
    // it, and the names below it to `path`, none of them there (`missing`,
    // "" and "." left out). What stands where the first missing folder should
    // be (a file, a pipe, a symbolic link that leads nowhere or to a file) is
    // Refused naming it and what it is; SysError naming `path` else.
    static Folder nearest(const std::string &path, std::vector<std::string> &missing);
    // The folder a reader names, reached as the kernel reaches it, every link
    // followed: for a reader, which checks the owners of what it finds there.
    static Folder followed(const std::string &path);

    explicit operator bool() const { return static_cast<bool>(h_); }
    int fd() const;
    // The path it was reached by: for messages, and for the names a
    // description keeps. Never opened again.
    const std::string &path() const;
    // The path of entry `name`, for messages.
    std::string operator/(const std::string &name) const;
    struct stat stat() const;
    Identity identity() const;

    // Entry `name`, a folder and not a link. What is there otherwise is
    // Refused naming it and what it is; a missing one is SysError ENOENT.
    Folder folder(const std::string &name) const;
    // A new folder `name` (EEXIST when anything is there), opened at once
    // without following a link and proven the one made before anything goes
    // into it (made_here): else NotMade.
    Folder make(const std::string &name, mode_t mode = 0777) const;

    // fstatat of entry `name` without following a link: false when nothing is
    // there (or it cannot be asked).
    bool lstat(const std::string &name, struct stat &st) const;
    // Entry `name` opened without following a link (O_NOFOLLOW added), errors
    // naming `shown` (its path here when empty).
    File open(const std::string &name, int flags, mode_t mode = 0666, const std::string &shown = "") const;
    // Entry `name` opened for reading as File::reading opens a file a user names.
    File reading(const std::string &name) const;
    // The entries, "." and ".." left out. SysError naming the folder.
    std::vector<std::string> list() const;

    // unlinkat: a file, or (remove_folder) an empty folder. False when it failed.
    bool remove(const std::string &name) const noexcept;
    bool remove_folder(const std::string &name) const noexcept;

private:
    friend class Way;
    // Entry `name` of the folder open at `dirfd` (O_PATH will do), opened as a folder.
    static Folder opened(int dirfd, const char *name, const std::string &shown);
    struct Held;
    explicit Folder(std::shared_ptr<const Held> h) : h_(std::move(h)) {}
    std::shared_ptr<const Held> h_;
};

// Entry `name` of `up`, a folder this process made there with mkdirat after
// reading CLOCK_REALTIME_COARSE as `before`, opened at once without following
// a link and proven the one made before anything goes into it: the writer's
// own, empty, and born no earlier than `before` (a folder another user
// exchanged for it, or an older one of the writer's own, is not). Where the
// file system keeps no birth time, the folder `up` must be one where no other
// user may rename. Else NotMade naming it.
Folder made_here(const Folder &up, const std::string &name, const struct timespec &before);

// renameat2(2) of entry a to entry b that is not there, never over one: false
// when b is there. Where the file system cannot refuse to replace, a second
// link at b and then a's removal, which refuse a name taken as well; for what
// takes no second link (a folder), a rename once nothing is seen at b.
// SysError(errno, shown) when it fails otherwise.
bool rename_new(const Folder &from, const std::string &a, const Folder &to, const std::string &b,
                const std::string &shown);
// Swaps two entries in one step. False where the file system cannot (the
// caller then moves them one after the other); SysError(errno, shown) else.
bool exchange(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
              const std::string &shown);

// Folders one below the other, from a folder held open: each reached from the
// one before, without following a link. The folders a chain passes through
// may be other users' (several datasets share the way to their own folders);
// from index `own_from` on, a folder that is there already must be the
// `owner`'s (this user's, unless a reader names the owner of what it reads),
// else it is Refused naming it.
class Chain {
public:
    // The owner reach() checks when none is named: this process's effective user.
    static constexpr uid_t WRITER = static_cast<uid_t>(-1);

    Chain() = default;
    // root, then root/names[0], ... . With `make`, folders not there are made;
    // else `made` carries which were made for it before (made() of the chain
    // that made them).
    static Chain reach(const Folder &root, const std::vector<std::string> &names, bool make,
                       size_t own_from = SIZE_MAX, const std::string &made = std::string(), uid_t owner = WRITER);
    // The folder at `path`, the folders missing on the way made one at a time
    // through the folders held, each proven the one made (made_here): a chain
    // from the nearest folder of the path that is there (Folder::nearest) down
    // to it. Where another writer removes a folder on the way meanwhile, the
    // way is made again. SysError naming `path`; Refused as nearest() refuses,
    // or where an entry not a folder is put where one is made (never followed).
    static Chain toward(const std::string &path);

    bool empty() const { return folders_.empty(); }
    size_t size() const { return folders_.size(); }
    const Folder &at(size_t i) const { return folders_.at(i); }
    const Folder &leaf() const { return folders_.back(); }
    // The names below the root, one a folder.
    const std::vector<std::string> &names() const { return names_; }
    // Which of the names were made for it: '1' or '0' for each.
    const std::string &made() const { return made_; }
    // Removes the folders from the leaf upward while each is empty, this
    // user's own and still the one reached, down to index `keep` (kept, with
    // all above it); with `only_made`, only while each was made for it.
    // Stops at the first that stays.
    void remove_empty(size_t keep, bool only_made = false) const noexcept;

private:
    std::vector<Folder> folders_;
    std::vector<std::string> names_;  // names_[i] is folders_[i + 1] in folders_[i]
    std::string made_;
};

}  // namespace sysio
