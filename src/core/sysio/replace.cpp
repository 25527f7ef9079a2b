#include "core/sysio/replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/sysio/links.hpp"

namespace sysio {

namespace {

// The folder for temporary files, ending in "/".
std::string temp_folder() {
    const char *env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir == "/" ? dir : dir + "/";
}

// This process's umask, read without changing it (another thread may be
// making a file); all bits where it cannot be read.
mode_t umask_now() noexcept {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0777;
    char buf[4096];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    buf[n > 0 ? n : 0] = '\0';
    const char *at = std::strstr(buf, "\nUmask:");
    if (!at) return 0777;
    char *end = nullptr;
    const unsigned long mask = std::strtoul(at + 7, &end, 8);
    return end == at + 7 ? 0777 : static_cast<mode_t>(mask & 0777);
}

// Disk space for the first `bytes` of a file, its size kept: 0, or the errno
// of a refusal (a full disk). A file system without it writes all the same.
int allocate(int fd, int64_t bytes) {
    int r;
    do r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    while (r != 0 && errno == EINTR);
    return r == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : errno;
}

}  // namespace

void copy_range(int from, const File &to, int64_t off, int64_t len, std::size_t most) {
    enum Way { RANGE, SENDFILE, BUFFER } way = RANGE;
    constexpr std::size_t BUFFER_BYTES = std::size_t(8) << 20;
    std::unique_ptr<char[]> buf;
    for (int64_t done = 0; done < len;) {
        const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(len - done, static_cast<int64_t>(most)));
        const int64_t at = off + done;
        ssize_t k;
        if (way == RANGE) {
            loff_t in = at, out = at;
            k = ::copy_file_range(from, &in, to.fd(), &out, want, 0);
            // not between these two (other file systems, an older kernel)
            if (k < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                way = SENDFILE;
                continue;
            }
        } else if (way == SENDFILE) {
            if (::lseek(to.fd(), static_cast<off_t>(at), SEEK_SET) < 0) throw SysError(errno, to.path());
            off_t in = static_cast<off_t>(at);
            k = ::sendfile(to.fd(), from, &in, want);
            if (k < 0 && (errno == EINVAL || errno == ENOSYS)) {
                way = BUFFER;
                continue;
            }
        } else {
            if (!buf) buf.reset(new char[BUFFER_BYTES]);
            k = ::pread(from, buf.get(), std::min(want, BUFFER_BYTES), static_cast<off_t>(at));
            if (k > 0) to.write_at(buf.get(), static_cast<std::size_t>(k), at);
        }
        if (k < 0) {
            if (errno == EINTR) continue;
            throw SysError(errno, to.path());
        }
        if (k == 0) {  // the next way; the new file cannot end early
            if (way == BUFFER) throw SysError(EIO, to.path());
            way = static_cast<Way>(way + 1);
            continue;
        }
        done += k;
    }
}

namespace {

// Descriptor `fd` where it is the file `st` held open for writing, else -1.
// Only what the process may write already (its standard output) is meant for
// its output; one it holds for reading alone (standard input fed from another
// user's pipe) is not.
int held_for_writing(int fd, const struct stat &st) {
    struct stat held;
    if (::fstat(fd, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino) return -1;
    const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR ? fd : -1;
}

// The descriptor of this process that is the file `st` where `name`, an
// entry of a /proc folder of descriptors, is a number, held open for writing:
// -1 when none is.
int held_descriptor(const std::string &name, const struct stat &st) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    return held_for_writing(std::atoi(name.c_str()), st);
}

}  // namespace

std::string follow_links(const std::string &path) { return Way::of(path).spelt(); }

std::string final_place(const std::string &path) { return Way::of(path).physical(); }

bool standard_output(const std::string &path) noexcept {
    struct stat out, st;
    if (::fstat(1, &out) != 0) return false;
    try {
        return Way::of(path).stat(st) && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
    } catch (...) {
        return false;
    }
}

Replacement::Replacement(const std::string &target) : target_(target) {
    const Way way = Way::of(target);
    path_ = way.spelt();
    name_ = way.name();
    proc_link_ = way.proc_link();
    const std::string folder = folder_part(path_);
    try {
        dir_ = way.folder(folder.empty() ? "." : folder);
    } catch (const SysError &e) {
        throw SysError(e.err, target_);
    }
    prepare(true);
}

Replacement::Replacement(const Folder &dir, const std::string &name, const std::string &shown)
    : target_(shown), dir_(dir), name_(name), path_(shown) {
    prepare(false);
}

void Replacement::prepare(bool named) {
    // no name: the folder itself
    if (name_.empty() || name_ == "." || name_ == "..") throw SysError(EISDIR, target_);
    struct stat st;
    // never through a link: one that came since the target's links were
    // followed is an entry like any other, replaced and not followed; but for
    // a link of /proc that stands for a pipe, a socket or a device, which only
    // its process has
    const bool exists = ::fstatat(dir_.fd(), name_.c_str(), &st, proc_link_ ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) throw SysError(errno, target_);
    if (exists) {
        if (S_ISDIR(st.st_mode)) throw SysError(EISDIR, target_);
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {  // a device or a pipe: there is nothing to swap
            in_place_flags_ = O_WRONLY;
            seen_ = true;
            seen_st_ = st;
            held_ = proc_link_ ? held_descriptor(name_, st) : -1;
            // another user's takes what is written (its reader), or holds the
            // write for good (no reader): trusted as a link is, unless it is
            // what this process holds for writing already (its own standard
            // output)
            if (held_ < 0 && !trusted(st.st_uid)) {
                const std::string through = path_ != target_ ? "leads to " + path_ + ", " : "is ";
                throw Refused(target_, through + kind_of(st.st_mode) + " of another user, " + user_named(st.st_uid) +
                                           ": a pipe, socket or device is written in place only when it is the "
                                           "writer's own or root's");
            }
            return;
        }
        if (named && S_ISREG(st.st_mode)) {
            // this process's standard output, a file: what was printed before
            // stays, and the bytes follow it through the shell's own
            // descriptor, at its offset (at the end where it appends), as later
            // prints will; so too a file that a link of /proc stands for, through
            // that descriptor, which must be held for writing (its name, whatever
            // it is now, is never replaced)
            const bool out = held_for_writing(1, st) == 1;
            // its standard error: the writer's messages would go among the
            // data, or, once the file is replaced, into a file no name holds
            if (!out && held_for_writing(2, st) == 2)
                throw Refused(target_, "is this process's standard error: written there, its messages would go "
                                       "among the data, and a new file in its place would take those that follow "
                                       "out of sight");
            const int held = proc_link_ ? held_descriptor(name_, st) : out ? 1 : -1;
            if (proc_link_ && held < 0)
                throw Refused(target_, "names a file through /proc that this process does not hold open for "
                                       "writing as that descriptor: such a file is written only through the "
                                       "descriptor, never replaced by a name");
            if (held >= 0) {
                seen_ = true;
                seen_st_ = st;
                held_ = held;
                at_offset_ = true;
                return;
            }
        }
        // one that cannot be replaced (append-only, immutable) is refused as is
        refuse_locked(dir_, target_, name_);
        if (named && S_ISREG(st.st_mode) && ::faccessat(dir_.fd(), name_.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
            in_place_flags_ = O_WRONLY | O_TRUNC;
            seen_ = true;
            seen_st_ = st;
            return;
        }
    }
    // a folder that keeps every name made in it would keep ours as well
    refuse_locked(dir_, target_);
    if (named) {
        // what killed writes of this target left beside it, and in TMPDIR
        (void)sweep(dir_, name_);
        try {
            const Folder tmp = Folder::named(temp_folder());
            const Identity a = tmp.identity(), b = dir_.identity();
            if (a.dev != b.dev || a.ino != b.ino) (void)sweep(tmp, name_);
        } catch (const SysError &) {
        } catch (const Refused &) {  // a TMPDIR that leads through another user's link
        }
    }
    // the earlier file's content may be private: so is the new one's, until
    // it holds the target's name and gets the earlier file's permissions
    const bool earlier = exists && S_ISREG(st.st_mode);
    int fd = -1;
    std::string tmp;
    for (int tries = 0; fd < 0; ++tries) {
        tmp = name_beside(name_);
        fd = ::openat(dir_.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      earlier ? 0600 : 0666);
        if (fd >= 0) break;
        if (errno == EINTR || (errno == EEXIST && tries < 100)) continue;
        if (named && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // a file we may write in a folder we may not: its earlier bytes
            // stay until the new ones are whole elsewhere and have room here
            if (exists) {
                seen_st_ = st;
                make_elsewhere();
                return;
            }
            // nothing to lose: written in place, which reports what is wrong
            in_place_flags_ = O_WRONLY | O_CREAT | O_EXCL;
            return;
        }
        throw SysError(errno, target_);
    }
    tmp_dir_ = dir_;
    tmp_ = tmp;
    path_ = dir_ / tmp;
    file_ = std::make_unique<File>(File::adopt(fd, target_));
    // which file it is, to know it again where it is moved; and a descriptor
    // of its own to give it the earlier file's owner there
    const auto drop = [&] {
        const int err = errno;
        file_.reset();
        (void)dir_.remove(tmp_);
        tmp_.clear();
        throw SysError(err, target_);
    };
    struct stat made;
    if (::fstat(fd, &made) != 0) drop();
    made_ = {made.st_dev, made.st_ino};
    if (earlier) {
        const int again = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (again < 0) drop();
        kept_ = std::make_unique<File>(File::adopt(again, target_));
        earlier_uid_ = st.st_uid;
        earlier_gid_ = st.st_gid;
        earlier_mode_ = st.st_mode & 07777;
    }
}

void Replacement::make_elsewhere() {
    // the target opens for writing before anything is made (a file we may not
    // write refuses here); it is not changed before the copy
    auto dest_file = std::make_unique<File>(open_seen(O_WRONLY));
    // the name's end stays, as beside the target; only this user may read it
    Folder tmpdir;
    try {
        tmpdir = Folder::named(temp_folder());
    } catch (const SysError &e) {
        throw SysError(e.err, target_);
    }
    refuse_locked(tmpdir, target_);
    int fd = -1;
    std::string tmp;
    for (int tries = 0; fd < 0; ++tries) {
        tmp = name_beside(name_);
        fd = ::openat(tmpdir.fd(), tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && !(errno == EINTR || (errno == EEXIST && tries < 100))) throw SysError(errno, target_);
    }
    const int again = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat made;
    if (again < 0 || ::fstat(fd, &made) != 0) {
        const int err = errno;
        if (again >= 0) ::close(again);
        ::close(fd);
        (void)tmpdir.remove(tmp);
        throw SysError(err, target_);
    }
    made_ = {made.st_dev, made.st_ino};
    dest_ = std::move(dest_file);
    tmp_dir_ = tmpdir;
    tmp_ = tmp;
    path_ = tmpdir / tmp;
    // a file of ours: the caller knows only the target (a full TMPDIR included)
    file_ = std::make_unique<File>(File::adopt(fd, target_));
    copy_from_ = std::make_unique<File>(File::adopt(again, target_));
}

std::string Replacement::through() {
    if (seen_ && S_ISSOCK(seen_st_.st_mode))
        throw Refused(target_, "is a socket: this writer writes what it opens by a name, and a socket cannot be "
                               "opened so");
    if (at_offset_)
        throw Refused(target_, held_ == 1 ? "is this process's standard output: it is written at its offset, "
                                            "through the descriptor held, which no name opens"
                                          : "is a file that this process holds open: it is written at the offset of "
                                            "that descriptor, through it, which no name opens");
    return "/proc/self/fd/" + std::to_string(file().fd());
}

void Replacement::reserve_target(int64_t bytes) {
    if (!reserved_) {
        struct stat st;
        if (::fstat(dest_->fd(), &st) != 0) throw SysError(errno, target_);
        earlier_size_ = static_cast<int64_t>(st.st_size);
        earlier_times_[0].tv_nsec = UTIME_OMIT;
        earlier_times_[1] = st.st_mtim;
        reserved_ = true;
    }
    if (const int err = bytes > 0 ? allocate(dest_->fd(), bytes) : 0) {
        release_target();
        throw SysError(err, target_);
    }
}

void Replacement::release_target() noexcept {
    if (!reserved_ || overwriting_) return;
    reserved_ = false;
    // the earlier size again, which also frees what was reserved past it, and
    // the earlier time of change
    (void)!::ftruncate(dest_->fd(), static_cast<off_t>(earlier_size_));
    (void)!::futimens(dest_->fd(), earlier_times_);
}

void Replacement::copy_over() {
    const File &from = *copy_from_;
    const int64_t n = from.size();
    reserve_target(n);
    // the part past the earlier end first: where no space could be reserved,
    // a full disk refuses it while the earlier bytes are all still there
    if (n > earlier_size_) {
        try {
            copy_range(from.fd(), *dest_, earlier_size_, n - earlier_size_);
        } catch (...) {
            release_target();
            throw;
        }
    }
    overwriting_ = true;
    copy_range(from.fd(), *dest_, 0, std::min(n, earlier_size_));
    if (n < earlier_size_ && ::ftruncate(dest_->fd(), static_cast<off_t>(n)) != 0)
        throw SysError(errno, target_);
    // the earlier content is gone: the new one goes to the disk at once
    if (::fsync(dest_->fd()) != 0) throw SysError(errno, target_);
    dest_->close();
    remove_made();
}

Replacement::~Replacement() {
    if (installed_ || tmp_.empty()) return;
    file_.reset();
    remove_made();
    if (dest_) release_target();
}

void Replacement::remove_made() const noexcept {
    // only the file written: in a folder others may write, its name may have
    // come to hold another (the earlier file, where putting it back failed)
    struct stat st;
    if (tmp_dir_.lstat(tmp_, st) && st.st_dev == made_.dev && st.st_ino == made_.ino) (void)tmp_dir_.remove(tmp_);
}

File &Replacement::file() {
    if (!file_) {
        if (finished_) throw SysError(EBADF, target_);
        if (at_offset_) {
            // its own description, never the file opened again: that would
            // begin at its start
            struct stat now;
            if (::fstat(held_, &now) != 0 || now.st_dev != seen_st_.st_dev || now.st_ino != seen_st_.st_ino)
                throw Refused(target_, "was replaced by another file as its write began: nothing is written to it");
            const int fd = ::fcntl(held_, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) throw SysError(errno, target_);
            file_ = std::make_unique<File>(File::adopt(fd, target_));
        } else if (in_place_flags_ & O_CREAT) {
            // nothing was there: made here, never through a link, over nothing
            file_ = std::make_unique<File>(dir_.open(name_, in_place_flags_, 0666, target_));
        } else {
            File f = open_seen(in_place_flags_ & ~O_TRUNC);
            if ((in_place_flags_ & O_TRUNC) && ::ftruncate(f.fd(), 0) != 0) throw SysError(errno, target_);
            file_ = std::make_unique<File>(std::move(f));
        }
    }
    return *file_;
}

File Replacement::open_seen(int flags) const {
    // first without opening it (a pipe would wait for its reader, a device
    // act), to see that it is the file seen; only then for writing, through
    // the descriptor in hand
    int at;
    do at = ::openat(dir_.fd(), name_.c_str(), O_PATH | O_CLOEXEC | (proc_link_ ? 0 : O_NOFOLLOW));
    while (at < 0 && errno == EINTR);
    if (at < 0) throw SysError(errno, target_);
    const File path = File::adopt(at, target_);
    struct stat st;
    if (::fstat(at, &st) != 0) throw SysError(errno, target_);
    if (S_ISLNK(st.st_mode)) throw SysError(ELOOP, target_);  // as O_NOFOLLOW refuses one
    if (st.st_dev != seen_st_.st_dev || st.st_ino != seen_st_.st_ino ||
        (st.st_mode & S_IFMT) != (seen_st_.st_mode & S_IFMT))
        throw Refused(target_, "was replaced by another file as its write began: nothing is written to it");
    int fd;
    if (S_ISSOCK(st.st_mode)) {
        // a socket cannot be opened, not even through /proc: written through
        // the descriptor this process holds of it, if any
        if (held_ < 0)
            throw Refused(target_, "is a socket: it is written only through a descriptor of it that this process "
                                   "holds (its standard output), and this process holds none");
        fd = ::fcntl(held_, F_DUPFD_CLOEXEC, 0);
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(at);
        do fd = ::open(self.c_str(), flags | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && (errno == ENOENT || errno == EACCES)) {
            // no /proc to reopen it through (none mounted, or a process that
            // changed its user may not follow its own descriptors there): by
            // its name again, and known again once open
            do fd = ::openat(dir_.fd(), name_.c_str(), flags | O_CLOEXEC | (proc_link_ ? 0 : O_NOFOLLOW));
            while (fd < 0 && errno == EINTR);
            struct stat now;
            if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
                ::close(fd);
                throw Refused(target_, "was replaced by another file as its write began: nothing is written to it");
            }
        }
    }
    if (fd < 0) throw SysError(errno, target_);
    return File::adopt(fd, target_);
}

void Replacement::reserve(int64_t bytes) {
    if (in_place() || bytes <= 0) return;
    // a full disk is reported now
    if (const int err = allocate(file().fd(), bytes)) throw SysError(err, file().path());
    if (dest_) reserve_target(bytes);
}

void Replacement::finish(bool sync) {
    if (finished_) return;
    if (file_) {
        // a pipe or a device has nothing to commit; a new file in TMPDIR is
        // committed where it is copied to
        if (sync && !dest_ && ::fsync(file_->fd()) != 0 && !(in_place() && (errno == EINVAL || errno == EROFS)))
            throw SysError(errno, target_);
        file_->close();
    }
    finished_ = true;
    if (dest_) reserve_target(copy_from_->size());
}

void Replacement::install() {
    if (installed_) return;
    finish();
    if (dest_) {
        copy_over();
    } else if (!tmp_.empty()) {
        Moves moves;
        try {
            move_into_place(moves);
        } catch (...) {
            (void)moves.undo();
            installed_ = false;
            rethrow_saying_where(moves);
        }
        moves.keep();
        hand_over();
    }
    installed_ = true;
}

void Replacement::commit(bool sync) {
    finish(sync);
    install();
}

void Replacement::check_new_file(const std::string &entry) const {
    struct stat st;
    if (dir_.lstat(entry, st) && st.st_dev == made_.dev && st.st_ino == made_.ino) return;
    throw Refused(target_, entry == tmp_ ? "is not replaced: the new file written for it was moved or replaced meanwhile"
                                         : "is not replaced: its name came to hold another file than the one written");
}

void Replacement::move_into_place(Moves &moves) {
    if (installed_ || dest_ || tmp_.empty()) return;
    // in a folder others may write, the name of the new file may have been
    // given to another file meanwhile, and so may the target's after the move
    check_new_file(tmp_);
    // (a file given the target's name after the look is swapped as an
    // earlier one: a refused write puts it back)
    struct stat st;
    if (dir_.lstat(name_, st) || !moves.move_new(dir_, tmp_, dir_, name_, target_)) {
        const Moves::Entry earlier = moves.swap(dir_, tmp_, dir_, name_, target_);
        moves.remove_when_kept(earlier.dir, earlier.name);
    }
    check_new_file(name_);
    installed_ = true;
}

void Replacement::hand_over() noexcept {
    if (!kept_) return;
    if (earlier_uid_ == ::geteuid()) {
        // the group first: a change of group may clear the set-id bits set next
        (void)!::fchown(kept_->fd(), static_cast<uid_t>(-1), earlier_gid_);
        (void)!::fchmod(kept_->fd(), earlier_mode_);
    } else {
        // another user's earlier file gives that user no hold on what the
        // writer wrote: the new file stays the writer's, and takes the earlier
        // permissions only as far as the writer gives them to a file of its
        // own (its umask), set-id bits never
        (void)!::fchmod(kept_->fd(), earlier_mode_ & 0777 & ~umask_now());
    }
    kept_.reset();
}

void commit_all(const std::vector<Replacement *> &files, bool sync) {
    for (Replacement *f : files) f->finish(sync);
    Moves moves;
    try {
        for (Replacement *f : files) f->move_into_place(moves);
        // then the files copied over their target, which cannot be undone
        for (Replacement *f : files) f->install();
    } catch (...) {
        // the new files back beside their targets, and dropped: each new
        // file that came back to its own name is removed, even where another
        // file's move could not be undone; one that did not come back stays
        // where it is, as does an earlier file (the removal goes by identity)
        (void)moves.undo();
        for (Replacement *f : files)
            if (!f->dest_) f->installed_ = false;
        rethrow_saying_where(moves);
    }
    moves.keep();
    for (Replacement *f : files) f->hand_over();
}

void Moves::move(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
                 const std::string &shown) {
    // what came to b meanwhile (a folder others may write) is never replaced:
    // the moves so far are undone, and it stays
    if (!move_new(da, a, db, b, shown)) throw SysError(EEXIST, shown);
}

bool Moves::move_new(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
                     const std::string &shown) {
    if (!rename_new(da, a, db, b, shown)) return false;
    steps_.push_back({{da, a}, {db, b}, MOVED, false, shown, {}, {}});
    return true;
}

bool Moves::linked_over(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
                        const std::string &aside, const std::string &shown) {
    struct stat st, moved;
    if (!db.lstat(b, st) || S_ISDIR(st.st_mode) || !da.lstat(a, moved)) return false;
    // one this process may not remove (another user's, where only owners
    // remove) it may not rename over either: its second link would stay
    if (!removable(db, st)) throw SysError(EPERM, shown);
    if (::linkat(db.fd(), b.c_str(), db.fd(), aside.c_str(), 0) != 0) {
        if (errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP || errno == ENOSYS) return false;
        throw SysError(errno, shown);
    }
    struct stat kept;
    const bool linked = db.lstat(aside, kept);
    if (!linked || ::renameat(da.fd(), a.c_str(), db.fd(), b.c_str()) != 0) {
        const int err = linked ? errno : ENOENT;
        // the second link goes again; only that (another entry may have
        // come to the hidden name, where others may remove ours)
        struct stat again;
        if (linked && db.lstat(aside, again) && again.st_dev == kept.st_dev && again.st_ino == kept.st_ino)
            (void)db.remove(aside);
        throw SysError(err, shown);
    }
    steps_.push_back({{da, a}, {db, b}, LINKED, true, shown, aside, {moved.st_dev, moved.st_ino}});
    return true;
}

Moves::Entry Moves::swap(const Folder &da, const std::string &a, const Folder &db, const std::string &b,
                         const std::string &shown, const std::string &given_aside) {
    if (exchange(da, a, db, b, shown)) {
        steps_.push_back({{da, a}, {db, b}, EXCHANGED, true, shown, {}, {}});
        return {da, a};
    }
    const std::string aside = given_aside.empty() ? name_aside(b) : given_aside;
    // b's name is never free: a takes it in one rename while b's entry
    // keeps a second name
    if (linked_over(da, a, db, b, aside, shown)) return {db, aside};
    // what takes no second link (a folder) goes one rename after another:
    // another entry that takes b's name between them refuses the swap, and
    // what was moved goes back (or says where it stays)
    if (!rename_new(db, b, db, aside, shown)) throw SysError(EEXIST, shown);
    steps_.push_back({{db, b}, {db, aside}, MOVED, true, shown, {}, {}});
    move(da, a, db, b, shown);
    if (!rename_new(db, aside, da, a, shown)) throw SysError(EEXIST, shown);
    steps_.push_back({{db, aside}, {da, a}, MOVED, true, shown, {}, {}});
    return {da, a};
}

void Moves::set_aside(const Folder &dir, const std::string &entry, const std::string &shown) {
    const std::string aside = name_aside(entry);
    if (!rename_new(dir, entry, dir, aside, shown)) throw SysError(EEXIST, shown);
    steps_.push_back({{dir, entry}, {dir, aside}, MOVED, true, shown, {}, {}});
    gone_.push_back({dir, aside});
}

void Moves::keep() noexcept {
    steps_.clear();
    left_.clear();
    size_t done = 0;
    const auto chains_after = [&](size_t n) {
        for (const Chained &c : chains_)
            if (c.after == n) c.chain.remove_empty(c.keep);
    };
    for (const Entry &e : gone_) {
        chains_after(done++);
        if (!e.dir.remove(e.name)) (void)e.dir.remove_folder(e.name);
    }
    chains_after(done);
    gone_.clear();
    chains_.clear();
}

namespace {

// Entry `from` back to `to`, never over what came there meanwhile.
bool move_back(const Folder &df, const std::string &from, const Folder &dt, const std::string &to) noexcept {
    try {
        return rename_new(df, from, dt, to, to);
    } catch (...) {
        return false;
    }
}

}  // namespace

bool Moves::undo_step(const Step &s) noexcept {
    if (s.kind == EXCHANGED) {
        if (::renameat2(s.a.dir.fd(), s.a.name.c_str(), s.b.dir.fd(), s.b.name.c_str(), RENAME_EXCHANGE) == 0)
            return true;
        // one of the two was taken away meanwhile (a folder others may
        // write): what is still there goes back where it came from
        return errno == ENOENT && (move_back(s.a.dir, s.a.name, s.b.dir, s.b.name) ||
                                   move_back(s.b.dir, s.b.name, s.a.dir, s.a.name));
    }
    if (s.kind == LINKED) {
        // the earlier entry back over the one moved there, in one rename:
        // the name is never free; over nothing else (where others may remove
        // what was moved, another entry may have come), where it waits for a
        // free name
        struct stat st;
        if (s.b.dir.lstat(s.b.name, st) && st.st_dev == s.moved.dev && st.st_ino == s.moved.ino &&
            ::renameat(s.b.dir.fd(), s.aside.c_str(), s.b.dir.fd(), s.b.name.c_str()) == 0)
            return true;
        return move_back(s.b.dir, s.aside, s.b.dir, s.b.name);
    }
    return move_back(s.b.dir, s.b.name, s.a.dir, s.a.name);
}

bool Moves::undo() noexcept {
    bool ok = true;
    left_.clear();
    for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
        if (undo_step(*s)) continue;
        ok = false;
        if (!s->earlier) continue;
        // earlier data away from its name: said where, where it is
        const Entry &at = s->kind == EXCHANGED ? s->a : s->b;
        const std::string &name = s->kind == LINKED ? s->aside : at.name;
        struct stat st;
        try {
            if (at.dir.lstat(name, st)) left_.emplace_back(at.dir / name, s->shown);
        } catch (...) {
        }
    }
    steps_.clear();
    gone_.clear();
    chains_.clear();
    return ok;
}

void rethrow_saying_where(const Moves &moves) {
    if (moves.left().empty()) throw;
    std::string why;
    try {
        throw;
    } catch (const SysError &e) {
        why = std::strerror(e.err);
    } catch (const Refused &e) {
        why = e.why;
    } catch (const std::exception &e) {
        why = e.what();
    }
    std::string where;
    for (const auto &[place, shown] : moves.left()) where += (where.empty() ? "" : ", ") + place;
    throw Refused(moves.left().front().second, "is not replaced (" + why + "), and its earlier data could not go "
                                               "back to its name, which another entry holds now: it is kept as " +
                                               where);
}

}  // namespace sysio
