// Writing a file so that no failure costs the file it replaces: the bytes go to
// a new file beside the target, moved into place once everything is written
// (or, in a folder we may not write, copied over it once it has room).
// Every writer of the system goes through this one class.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/sysio/folder.hpp"
#include "core/sysio/hidden.hpp"
#include "core/sysio/io.hpp"

namespace sysio {

class Moves;

class Replacement {
public:
    // Decides where the bytes go, and makes the new file when there is one:
    // - the target is reached as a Way (links.hpp): a symbolic link whose owner
    //   may be trusted is followed, its target replaced and the link kept; a
    //   link of another user's is Refused;
    // - a target that exists and is not a regular file (a device, a pipe) is
    //   written in place and never removed, when it is the writer's own or
    //   root's (as a link is followed): another user's is Refused naming it
    //   and its owner, before anything opens it. So is the pipe, socket or
    //   device that a link of /proc stands for (/dev/stdout, /proc/self/fd/1);
    //   one that this process holds open for writing as that descriptor
    //   already (its standard output) is its own, whoever made it; one held
    //   for reading alone (its standard input) is not. A socket cannot be
    //   opened: one this process holds is written through a copy of its
    //   descriptor (file(); through() refuses it), any other is Refused as a
    //   socket (every socket is held for reading and writing alike);
    // - a regular file that this process holds as its standard output, for
    //   writing, is written in place through that descriptor, at its offset
    //   (at its end where it appends): what was printed there before stays,
    //   and what is printed after follows; through() refuses it, as the file
    //   opened by a name would begin at its start. A link of /proc that
    //   stands for a regular file (/dev/stdout, /dev/fd/N) is written so
    //   through the descriptor of its number, which must be this process's
    //   own, held for writing, of that very file; else it is Refused (its
    //   text, the file's name as it was, is never followed: another file may
    //   hold that name now). The process's standard error, a file, is
    //   Refused however named, unless it is its standard output as well;
    // - a regular file we may not write is written in place too, so that it
    //   refuses as it always did instead of being swapped for a new file;
    // - otherwise a new file ".~<writer>~<name>" beside the target (hidden.hpp)
    //   becomes the target on commit(). It stays this user's, and only this
    //   user's to read (mode 0600) where a file is there already, until it has
    //   taken the target's name: only then does it get the earlier file's group
    //   and permissions. It never gets another user as its owner: where the
    //   earlier file is another user's, it takes its permissions only as far as
    //   this user's umask gives them, set-id bits never.
    // The target's folder is held open from here on: the new file is made,
    // moved and removed in it (folder.hpp), whatever its path leads to later;
    // the entry moved into place must still be the file written (else Refused,
    // the earlier file kept). What is written in place is opened once, without
    // following a link, and must be the file seen here: it is known again by
    // a descriptor that opens nothing (O_PATH) before it is opened for writing.
    // Before it makes a file, it removes those that killed writers of the target
    // left beside it and in TMPDIR (sweep: this user's own only), and refuses
    // (EPERM) a folder where its file could be neither moved nor removed, or a
    // target that cannot be replaced: append-only or immutable.
    // Where no file can be made beside the target for want of permission (a
    // file we may write in a folder we may not), the new file is made in TMPDIR
    // (else /tmp) instead, and on commit() copied over the target, whose space
    // is reserved first: a disk without room for it refuses before the target's
    // first byte changes. A target that does not exist there is written in
    // place, which reports what is wrong.
    // Errors name the target as given, those of a new file in TMPDIR too.
    explicit Replacement(const std::string &target);
    // A file `name` of a folder of our own held open (a description in a
    // dataset being built), shown as `shown`: no link is followed and nothing
    // is swept; the new file is always made beside it.
    Replacement(const Folder &dir, const std::string &name, const std::string &shown);
    // Not committed: the new file goes. The target itself is never removed.
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    const std::string &target() const { return target_; }
    // Where the bytes go: the new file, or the target itself when written in place.
    const std::string &path() const { return path_; }
    // A path to the open file itself (/proc/self/fd/<fd>), for a library that
    // writes a file by its name: it reaches this file whatever its name or
    // folder comes to hold. Opens the file (file()) when written in place;
    // Refused for a socket, which no name opens.
    std::string through();
    bool in_place() const { return tmp_.empty(); }
    // Written at the offset of a descriptor of this process, a file (its standard output).
    bool at_offset() const { return at_offset_; }
    // The new file is in TMPDIR, to be copied over the target.
    bool elsewhere() const { return static_cast<bool>(dest_); }

    // The open file to write (errors name it as above); opened on first use when
    // written in place, as opening a pipe waits for its reader.
    File &file();
    // Sets aside the disk space of a new file of `bytes` before it is written:
    // a disk too full for it refuses at once, and the writes then need no
    // allocation of their own. Nothing where the file system cannot, or in place.
    // A file to be copied over the target reserves the target's space as well.
    void reserve(int64_t bytes);

    // Flushes (and with `sync` commits to the disk) and closes what was written;
    // install() then moves the new file into place. commit() does both.
    // A file to be copied has the target's space for all of it reserved by
    // finish(); install() copies it over the target and commits it to the disk.
    void finish(bool sync = false);
    void install();
    void commit(bool sync = false);

private:
    friend void commit_all(const std::vector<Replacement *> &files, bool sync);
    void prepare(bool named);
    // A new file beside its target moved into place, undoably (the earlier
    // target kept aside until `moves` is kept); Refused when the entry moved,
    // or the one that then holds the target's name, is not the file written.
    void move_into_place(Moves &moves);
    void check_new_file(const std::string &entry) const;
    // What prepare() found to write in place, opened with `flags` once it is
    // known to be that file, never through a link (Refused, or ELOOP, else).
    File open_seen(int flags) const;
    // The earlier file's group and permissions given to the new one, in place.
    void hand_over() noexcept;
    void make_elsewhere();
    void reserve_target(int64_t bytes);
    void release_target() noexcept;
    void copy_over();
    // Removes the new file by its name, while that name holds it.
    void remove_made() const noexcept;

    std::string target_;  // as given, for messages
    Folder dir_;          // the folder of the target, its links followed
    std::string name_;    // the target in it
    bool proc_link_ = false;  // name_ a link of /proc to an open file (Way::proc_link)
    std::string path_;
    Folder tmp_dir_;      // where the new file is: dir_, or TMPDIR
    std::string tmp_;     // the new file in it, empty when written in place
    int in_place_flags_ = 0;
    bool seen_ = false;     // written in place: what prepare() found there
    struct stat seen_st_ = {};
    int held_ = -1;         // this process's own descriptor of it, for writing (Way::proc_link, at_offset_)
    bool at_offset_ = false;  // standard output, a file: written through held_'s own description
    Identity made_;         // the new file
    std::unique_ptr<File> kept_;  // the new file again, for hand_over()
    uid_t earlier_uid_ = 0;
    gid_t earlier_gid_ = 0;
    mode_t earlier_mode_ = 0;
    std::unique_ptr<File> file_;
    bool finished_ = false;
    bool installed_ = false;

    // a new file in TMPDIR: the target open for the copy, the new file open
    // to read it back, and what the target was before its space was reserved
    // (put back when nothing is copied)
    std::unique_ptr<File> dest_;
    std::unique_ptr<File> copy_from_;
    bool reserved_ = false;
    bool overwriting_ = false;  // the target's earlier bytes are being replaced
    int64_t earlier_size_ = 0;
    struct timespec earlier_times_[2] = {};
};

// Files replaced together, all or none: every one is written out (and the
// space of those copied over their target reserved) before any is moved, and
// each earlier file is kept aside until the last new one is in place, so that
// one that cannot be replaced (another user's file where only owners remove)
// puts back those moved before it.
void commit_all(const std::vector<Replacement *> &files, bool sync = false);
inline void commit_all(std::initializer_list<Replacement *> files, bool sync = false) {
    commit_all(std::vector<Replacement *>(files), sync);
}

// Renames that stay undoable until kept: a replacement moves the earlier data
// aside, and removes it only once all of it could be moved (the rights that a
// rename within a folder needs are those of a removal there). Whatever is not
// kept is moved back, in reverse order, when this goes. Every entry is named
// by a folder held open and its name there.
class Moves {
public:
    // An entry: a folder held open and a name in it.
    struct Entry {
        Folder dir;
        std::string name;
    };

    Moves() = default;
    ~Moves() { undo(); }
    Moves(const Moves &) = delete;
    Moves &operator=(const Moves &) = delete;

    // Errors name `shown`, the path the caller gave, never a hidden one of ours.
    // Moves a to b, where nothing is: EEXIST, and nothing moved, where an entry
    // came to b meanwhile.
    void move(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
              const std::string &shown);
    // Moves a to b, never over an entry that came to b meanwhile: false, and
    // nothing moved, where b is there.
    bool move_new(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
                  const std::string &shown);
    // Swaps two existing entries: in one step where the file system can. Else
    // b keeps a second name, the hidden `aside` (name_aside(b) when none is
    // given: a caller that records b's names beforehand gives it), while a
    // takes b's name in one rename, so that b's name is never free; and what
    // takes no second link (a folder) is moved one rename after another, b
    // through `aside` and on to a. Returns where b's entry is now: a, or
    // `aside` in db where it kept a second name there.
    Entry swap(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
               const std::string &shown, const std::string &aside = std::string());
    // Moves `entry` to a hidden name for earlier data beside it (name_aside),
    // removed by keep(). Should the process die with nothing left at `entry`,
    // the next writer's sweep puts it back; so does swap() without an exchange.
    void set_aside(const Folder &dir, const std::string &entry, const std::string &shown);
    // A file, or an empty folder, that keep() removes (in the order named, after
    // what was set aside before; the best it can: a folder not empty then stays).
    void remove_when_kept(const Folder &dir, const std::string &entry) { gone_.push_back({dir, entry}); }
    // The folders of `chain` that keep() removes, from its leaf upward, while
    // each is empty then (Chain::remove_empty down to `keep`), in the same order.
    void remove_folders_when_kept(const Chain &chain, size_t keep) { chains_.push_back({gone_.size(), chain, keep}); }

    // The moves stand; what was set aside, and what was named, go.
    void keep() noexcept;
    // Puts back what was moved, last first. False when some of it could not be.
    bool undo() noexcept;
    // Earlier data that the last undo() could not put back (another entry
    // came to its name meanwhile, which is never replaced): where it stays,
    // as paths for a message, and the path shown for it.
    const std::vector<std::pair<std::string, std::string>> &left() const { return left_; }

private:
    enum Kind {
        MOVED,      // a moved to b
        EXCHANGED,  // a and b swapped in one step
        LINKED,     // b's earlier entry given the second name `aside`, then a moved over b
    };
    struct Step {
        Entry a, b;
        Kind kind;
        bool earlier;       // what moved is earlier data (b holds it; LINKED: `aside`)
        std::string shown;  // the path the caller gave for it
        std::string aside;  // LINKED: the earlier entry's second name, in b's folder
        Identity moved;     // LINKED: the entry moved over b
    };
    struct Chained {
        size_t after;  // removed once this many of gone_ went
        Chain chain;
        size_t keep;
    };
    // a over b, b kept at `aside` by a second link first: false, and nothing
    // changed, where b takes no second link
    bool linked_over(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
                     const std::string &aside, const std::string &shown);
    bool undo_step(const Step &s) noexcept;
    std::vector<Step> steps_;
    std::vector<Entry> gone_;
    std::vector<Chained> chains_;
    std::vector<std::pair<std::string, std::string>> left_;
};

// Within a catch block, after `moves` were undone for the failure being
// handled: throws it again; or, where earlier data could not go back, Refused
// naming where it stays (the failure's own words before).
[[noreturn]] void rethrow_saying_where(const Moves &moves);

// Copies the bytes [off, off + len) of `from` to the same place in `to`: in the
// kernel where it can (copy_file_range, else sendfile, both without a copy
// through this process), else through a large buffer; `most` bytes a call at
// the most (MAX_CALL, smaller in tests). Errors name `to`.
void copy_range(int from, const File &to, int64_t off, int64_t len, std::size_t most = MAX_CALL);

// The final path a write to `path` lands on: the links at its last name
// followed (also one whose target does not exist yet), as a Way follows them.
std::string follow_links(const std::string &path);

// Where a write to `path` lands, spelt one way only: its symbolic links
// followed, the folders on the way resolved (the file need not exist), so that
// two paths that land on one place give the same text. A Way's walk.
std::string final_place(const std::string &path);

// Whether a write to `path` lands on this process's own standard output, the
// file that descriptor 1 is: /dev/stdout, /proc/self/fd/1, /dev/fd/1, a link
// to them, or a path of that very file or pipe. False where it cannot be told
// (no descriptor 1, a path that leads nowhere or is refused).
bool standard_output(const std::string &path) noexcept;

}  // namespace sysio
