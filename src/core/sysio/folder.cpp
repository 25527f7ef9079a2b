/*
 * Works on entries relative to folders held open, so later steps keep to the folder reached even
 * when its path is renamed. Folder::nearest finds where a path stops existing, Chain::reach goes
 * down from there and passes each folder it makes through made_here, and Chain::remove_empty
 * climbs back up through the same held folders. made_here needs a clock reading taken before the
 * mkdirat. System failures surface as SysError and entries of the wrong kind or owner as Refused,
 * while lstat and the removals answer with a bool.
 */
#include "core/sysio/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/sysio/errors.hpp"
#include "core/sysio/links.hpp"

namespace sysio {

// Owned through a shared_ptr: copies of a Folder share one descriptor and the last one gone closes
// it. After a failed open fd is negative and there is nothing to close.
struct Folder::Held {
    int fd = -1;
    std::string path;
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Leaves errno set for the caller. O_DIRECTORY has the kernel refuse anything but a folder within
// the open itself, with no separate check to race.
int open_folder(int dirfd, const char *name, int flags) {
    int fd;
    do fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string joined(const std::string &folder, const std::string &name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The clock the kernel stamps a new inode with, read before a mkdir: the
// folder it makes is born no earlier.
struct timespec clock_before() {
    // CLOCK_REALTIME can run ahead of the coarse clock by up to a tick, which could make a folder
    // made right afterwards look older than the reading.
    struct timespec t = {};
    (void)::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}

// Whether `born` comes before `before`, at the precision a file system keeps
// its times to (whole seconds, hundredths ...; told by the birth time's
// trailing zeros).
bool born_before(const struct statx_timestamp &born, const struct timespec &before) {
    // A birth time of 120000000 ns divides by 10000000 but not by 100000000, so unit ends at
    // 10000000 and a reading of 129999999 ns is cut to 120000000: not older. With 0 ns unit
    // reaches 1000000000 and only the seconds decide.
    int64_t unit = 1;
    while (unit < 1000000000 && born.tv_nsec % (unit * 10) == 0) unit *= 10;
    const int64_t b = before.tv_nsec / unit * unit;
    return born.tv_sec < before.tv_sec || (born.tv_sec == before.tv_sec && born.tv_nsec < b);
}

// Whether a user other than the writer and root may rename entries in a
// folder (and so exchange one of theirs for one just made there): its owner,
// and anyone who may write it where it is not sticky.
bool others_rename_in(const struct stat &st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

}  // namespace

// The tests run on the descriptor opened here, so what is proven is what the caller gets, wherever
// the name leads later. A SysError from the open, such as ENOENT when the new folder is already
// gone, passes through, and Chain::toward relies on that to try again.
Folder made_here(const Folder &up, const std::string &name, const struct timespec &before) {
    const std::string path = up / name;
    const auto refuse = [&](const std::string &why) {
        throw NotMade(path, "is not the folder just made there: " + why + ", so nothing goes into it");
    };
    Folder f;
    try {
        f = up.folder(name);
    } catch (const Refused &) {
        refuse("another entry was put in its place");
    }
    struct statx sx;
    if (::statx(f.fd(), "", AT_EMPTY_PATH, STATX_UID | STATX_BTIME, &sx) != 0) throw SysError(errno, path);
    if (sx.stx_uid != ::geteuid()) refuse("a folder of another user's was put in its place");
    if (!f.list().empty()) refuse("the folder in its place holds entries");
    if (sx.stx_mask & STATX_BTIME) {
        if (born_before(sx.stx_btime, before)) refuse("an older folder was put in its place");
    } else if (others_rename_in(up.stat())) {
        throw NotMade(path, "cannot be proven the folder just made there: its file system keeps no birth time, and "
                            "another user may rename entries in the folder that holds it");
    }
    return f;
}

// Applies only the sticky-folder rule; whether the process may write to dir is not looked at. For
// an ordinary user, another user's file in a root-owned folder of mode 1777 gives false.
bool removable(const Folder &dir, const struct stat &st) {
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) return true;
    const struct stat d = dir.stat();
    return !(d.st_mode & S_ISVTX) || d.st_uid == me;
}

const char *kind_of(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    return irregular_kind(mode);
}

bool own_entry(const struct stat &st, bool folders) {
    return st.st_uid == ::geteuid() && (S_ISREG(st.st_mode) || (folders && S_ISDIR(st.st_mode)));
}

Folder Folder::named(const std::string &path) { return Way::of(path, true).folder(path); }

Folder Folder::followed(const std::string &path) {
    auto h = std::make_shared<Held>();
    h->path = path;
    h->fd = open_folder(AT_FDCWD, path.empty() ? "." : path.c_str(), 0);
    if (h->fd < 0) throw SysError(errno, path);
    return Folder(std::move(h));
}

Folder Folder::opened(int dirfd, const char *name, const std::string &shown) {
    auto h = std::make_shared<Held>();
    h->path = shown;
    h->fd = open_folder(dirfd, name, O_NOFOLLOW);
    if (h->fd < 0) throw SysError(errno, shown);
    return Folder(std::move(h));
}

int Folder::fd() const { return h_ ? h_->fd : -1; }

const std::string &Folder::path() const {
    static const std::string none;
    return h_ ? h_->path : none;
}

std::string Folder::operator/(const std::string &name) const { return joined(path(), name); }

struct stat Folder::stat() const {
    struct stat st;
    if (::fstat(fd(), &st) != 0) throw SysError(errno, path());
    return st;
}

Identity Folder::identity() const {
    const struct stat st = stat();
    return {st.st_dev, st.st_ino};
}

Folder Folder::folder(const std::string &name) const {
    auto h = std::make_shared<Held>();
    h->path = *this / name;
    h->fd = open_folder(fd(), name.c_str(), O_NOFOLLOW);
    if (h->fd < 0) {
        // Kept because the lstat below can overwrite errno. If the entry has meanwhile gone or
        // become a folder, this first error is the one reported.
        const int err = errno;
        struct stat st;
        if (err == ENOTDIR && lstat(name, st) && !S_ISDIR(st.st_mode))
            throw Refused(h->path, std::string("is not a folder: it is ") + kind_of(st.st_mode));
        throw SysError(err, h->path);
    }
    return Folder(std::move(h));
}

Folder Folder::make(const std::string &name, mode_t mode) const {
    // Read before mkdirat: a later reading could be newer than the folder's birth and have
    // made_here reject it.
    const struct timespec before = clock_before();
    if (::mkdirat(fd(), name.c_str(), mode) != 0) throw SysError(errno, *this / name);
    return made_here(*this, name, before);
}

bool Folder::lstat(const std::string &name, struct stat &st) const {
    return ::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

File Folder::open(const std::string &name, int flags, mode_t mode, const std::string &shown) const {
    int f;
    do f = ::openat(fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (f < 0 && errno == EINTR);
    const std::string &named = shown.empty() ? *this / name : shown;
    if (f < 0) throw SysError(errno, named);
    return File::adopt(f, named);
}

File Folder::reading(const std::string &name) const { return File::reading_in(fd(), name, *this / name); }

std::vector<std::string> Folder::list() const {
    std::vector<std::string> out;
    const int lfd = open_folder(fd(), ".", 0);  // a descriptor of its own: readdir moves its offset
    DIR *d = lfd >= 0 ? ::fdopendir(lfd) : nullptr;
    if (!d) {
        // fdopendir takes over lfd on success and closedir then closes it; on failure it is still
        // ours to close, once errno is saved.
        const int err = errno;
        if (lfd >= 0) ::close(lfd);
        throw SysError(err, path());
    }
    while (const struct dirent *e = ::readdir(d)) {
        const char *n = e->d_name;
        if (!(n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))) out.emplace_back(n);
    }
    ::closedir(d);
    return out;
}

bool Folder::remove(const std::string &name) const noexcept { return ::unlinkat(fd(), name.c_str(), 0) == 0; }

bool Folder::remove_folder(const std::string &name) const noexcept {
    return ::unlinkat(fd(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool rename_new(const Folder &from, const std::string &a, const Folder &to, const std::string &b,
                const std::string &shown) {
    if (::renameat2(from.fd(), a.c_str(), to.fd(), b.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // These errors mean the flag is not supported; any other is a real failure and must not reach
    // the weaker steps below.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw SysError(errno, shown);
    // A file system that cannot refuse in one step (NFS, user-space ones): a
    // second link refuses a name taken, and the first then goes. Not where
    // the first could not go (another user's file in a folder where only
    // owners remove): the rename would be refused too, and the second link
    // would stay.
    struct stat st;
    if (from.lstat(a, st) && !S_ISDIR(st.st_mode) && !removable(from, st)) throw SysError(EPERM, shown);
    if (::linkat(from.fd(), a.c_str(), to.fd(), b.c_str(), 0) == 0) {
        if (::unlinkat(from.fd(), a.c_str(), 0) == 0) return true;
        // Saved before the link at b is taken back, since that call may set errno itself.
        const int err = errno;
        (void)::unlinkat(to.fd(), b.c_str(), 0);
        throw SysError(err, shown);
    }
    if (errno == EEXIST) return false;
    // what takes no second link (a folder; a file system without them, or
    // another user's file it guards): moved once nothing is seen at b
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) throw SysError(errno, shown);
    // linkat refuses a taken name by itself, but renameat can replace one, so b is looked at
    // first.
    if (to.lstat(b, st)) return false;
    if (::renameat(from.fd(), a.c_str(), to.fd(), b.c_str()) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) return false;  // a folder came there meanwhile
    throw SysError(errno, shown);
}

bool exchange(const Folder &da, const std::string &a, const Folder &db, const std::string &b, const std::string &shown) {
    if (::renameat2(da.fd(), a.c_str(), db.fd(), b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
    throw SysError(errno, shown);
}

Chain Chain::reach(const Folder &root, const std::vector<std::string> &names, bool make, size_t own_from,
                   const std::string &made, uid_t owner) {
    if (owner == WRITER) owner = ::geteuid();
    Chain c;
    c.folders_.push_back(root);
    c.made_ = made;
    // Pads to one flag for each name, so a shorter or empty record reads as not made for this
    // chain; with make the loop sets each flag again.
    c.made_.resize(names.size(), '0');
    for (size_t i = 0; i < names.size(); ++i) {
        // Refers into folders_, so it must not be used after the push_back below, which may
        // reallocate.
        const Folder &up = c.folders_.back();
        bool new_one = false;
        const struct timespec before = clock_before();
        if (make) {
            // another writer may make the same one meanwhile: then it is there
            new_one = ::mkdirat(up.fd(), names[i].c_str(), 0777) == 0;
            if (!new_one && errno != EEXIST) throw SysError(errno, up / names[i]);
            c.made_[i] = new_one ? '1' : '0';
        }
        Folder next = new_one ? made_here(up, names[i], before) : up.folder(names[i]);
        // names[i] is folder i + 1. With own_from = 2, names[0] may be another user's and names[1]
        // is the first checked.
        if (i + 1 >= own_from && next.stat().st_uid != owner)
            throw Refused(next.path(), "is another user's folder: the folder made for a dataset must be its writer's own");
        c.folders_.push_back(std::move(next));
        c.names_.push_back(names[i]);
    }
    return c;
}

// Peels names off the end until named() succeeds: with only /a there, /a/b/c gives the folder /a
// and missing = {b, c}. A Refused from named() is not caught and ends the search.
Folder Folder::nearest(const std::string &path, std::vector<std::string> &missing) {
    missing.clear();
    std::string there = path;
    Folder up;
    while (!up) {
        try {
            up = named(there);
        } catch (const SysError &e) {
            const size_t slash = there.find_last_of('/');
            if ((e.err != ENOENT && e.err != ENOTDIR) || slash == std::string::npos || there == "/")
                throw SysError(e.err, path);
            const std::string name = there.substr(slash + 1);
            if (!name.empty() && name != ".") missing.insert(missing.begin(), name);
            there.erase(slash > 0 ? slash : 1);
        }
    }
    // what stands where the first folder missing should be
    struct stat st;
    // A folder that appeared since the walk is no obstacle: Chain::reach meets it as EEXIST and
    // opens it.
    if (missing.empty() || !up.lstat(missing[0], st) || S_ISDIR(st.st_mode)) return up;
    const std::string shown = up / missing[0];
    if (!S_ISLNK(st.st_mode)) throw Refused(shown, std::string("is not a folder: it is ") + kind_of(st.st_mode));
    const Way way = Way::of(shown);
    // This lstat refills st with the entry the link ends at, which the last refusal then
    // describes.
    if (way.name().empty() || !way.folder(shown).lstat(way.name(), st))
        throw Refused(shown, "is not a folder: it is a symbolic link that leads nowhere");
    throw Refused(shown, std::string("is not a folder: it is a symbolic link to ") + kind_of(st.st_mode));
}

Chain Chain::toward(const std::string &path) {
    // At most four tries, each looking for the nearest folder anew, as the one found before may
    // itself be gone.
    for (int tries = 0;; ++tries) {
        std::vector<std::string> missing;
        const Folder root = Folder::nearest(path, missing);
        try {
            return reach(root, missing, true);
        } catch (const SysError &e) {
            // a folder made on the way removed by another writer's clearing up
            if (e.err != ENOENT || tries == 3) throw SysError(e.err, path);
        }
    }
}

void Chain::remove_empty(size_t keep, bool only_made) const noexcept {
    // Folder i is entry names_[i - 1] of folders_[i - 1]; the root has no parent here and stays. A
    // failure ends the climb, since a parent still holding a folder cannot be empty.
    for (size_t i = folders_.size(); i-- > keep && i > 0;) {
        if (only_made && made_[i - 1] != '1') return;
        struct stat st;
        Identity held;
        try {
            held = folders_[i].identity();
        } catch (const SysError &) {
            return;
        }
        const Folder &up = folders_[i - 1];
        // The name must still lead to the folder held, or a replacement would be removed.
        // Emptiness is left to the removal itself, which fails on a folder with entries.
        if (!up.lstat(names_[i - 1], st) || !own_entry(st) || !S_ISDIR(st.st_mode) || st.st_dev != held.dev ||
            st.st_ino != held.ino || !up.remove_folder(names_[i - 1]))
            return;
    }
}

}  // namespace sysio
