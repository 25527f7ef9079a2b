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

namespace sysio {

namespace {

int open_retrying(const std::string &path, int flags, mode_t mode) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder for temporary files, ending in "/".
std::string temp_folder() {
    const char *env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir == "/" ? dir : dir + "/";
}

// Disk space for the first `bytes` of a file, its size kept: 0, or the errno
// of a refusal (a full disk). A file system without it writes all the same.
int allocate(int fd, int64_t bytes) {
    int r;
    do r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    while (r != 0 && errno == EINTR);
    return r == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : errno;
}

// Copies the bytes [off, off + len) of `from` to the same place in `to`: in the
// kernel where it can (copy_file_range, else sendfile, both without a copy
// through this process), else through a large buffer. Errors name `to`.
void copy_range(int from, const File &to, int64_t off, int64_t len) {
    enum Way { RANGE, SENDFILE, BUFFER } way = RANGE;
    constexpr std::size_t BUFFER_BYTES = std::size_t(8) << 20;
    std::unique_ptr<char[]> buf;
    for (int64_t done = 0; done < len;) {
        const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(len - done, MAX_CALL));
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

}  // namespace

std::string follow_links(const std::string &path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), &link[0], link.size());
        if (n < 0) throw SysError(errno, path);
        if (static_cast<size_t>(n) >= link.size()) throw SysError(ENAMETOOLONG, path);  // changed meanwhile
        link.resize(static_cast<size_t>(n));
        p = link[0] == '/' ? link : folder_part(p) + link;
    }
    throw SysError(ELOOP, path);
}

std::string final_place(const std::string &path) {
    const std::string p = follow_links(path);
    const size_t cut = folder_part(p).size();
    const std::string folder = cut ? p.substr(0, cut) : ".";
    char *real = ::realpath(folder.c_str(), nullptr);
    if (!real) return p;  // a folder not there: spelt as it is
    std::string out = real;
    std::free(real);
    return (out == "/" ? out : out + "/") + p.substr(cut);
}

bool exchange(const std::string &a, const std::string &b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
    throw SysError(errno, b);
}

Replacement::Replacement(const std::string &target) : target_(target), final_(follow_links(target)) {
    path_ = final_;
    struct stat st;
    const bool exists = ::stat(final_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw SysError(errno, target_);
    if (exists) {
        if (S_ISDIR(st.st_mode)) throw SysError(EISDIR, target_);
        if (!S_ISREG(st.st_mode)) {  // a device or a pipe: there is nothing to swap
            in_place_flags_ = O_WRONLY;
            return;
        }
        // one that cannot be replaced (append-only, immutable) is refused as is
        refuse_locked(final_, target_);
        if (::access(final_.c_str(), W_OK) != 0) {
            in_place_flags_ = O_WRONLY | O_TRUNC;
            return;
        }
    }
    // a folder that keeps every name made in it would keep ours as well
    refuse_locked(folder_part(final_), target_);
    (void)sweep(final_);  // what killed writes of this target left beside it
    int fd = -1;
    std::string tmp;
    for (int tries = 0; fd < 0; ++tries) {
        tmp = name_beside(final_);
        fd = open_retrying(tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) break;
        if (errno == EEXIST && tries < 100) continue;
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            // a file we may write in a folder we may not: its earlier bytes
            // stay until the new ones are whole elsewhere and have room here
            if (exists) {
                make_elsewhere();
                return;
            }
            // nothing to lose: written in place, which reports what is wrong
            in_place_flags_ = O_WRONLY | O_CREAT | O_TRUNC;
            return;
        }
        throw SysError(errno, target_);
    }
    if (exists) {
        // the owner first: a change of group may clear the set-id bits set next
        (void)!::fchown(fd, st.st_uid, st.st_gid);
        (void)!::fchmod(fd, st.st_mode & 07777);
    }
    tmp_ = tmp;
    path_ = tmp;
    file_ = std::make_unique<File>(File::adopt(fd, target_));
}

void Replacement::make_elsewhere() {
    // the target opens for writing before anything is made (a file we may not
    // write refuses here); it is not changed before the copy
    const int dest = open_retrying(final_, O_WRONLY, 0);
    if (dest < 0) throw SysError(errno, target_);
    auto dest_file = std::make_unique<File>(File::adopt(dest, target_));
    // the name's end stays, as beside the target; only this user may read it
    const std::string place = temp_folder() + final_.substr(folder_part(final_).size());
    refuse_locked(temp_folder(), target_);
    (void)sweep(place);  // what killed copies of a target of this name left there
    int fd = -1;
    std::string tmp;
    for (int tries = 0; fd < 0; ++tries) {
        tmp = name_beside(place);
        fd = open_retrying(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && !(errno == EEXIST && tries < 100)) throw SysError(errno, target_);
    }
    dest_ = std::move(dest_file);
    tmp_ = tmp;
    path_ = tmp;
    // a file of ours: the caller knows only the target (a full TMPDIR included)
    file_ = std::make_unique<File>(File::adopt(fd, target_));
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
    const int fd = open_retrying(tmp_, O_RDONLY, 0);
    if (fd < 0) throw SysError(errno, target_);
    File from = File::adopt(fd, target_);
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
    ::unlink(tmp_.c_str());
}

Replacement::~Replacement() {
    if (installed_ || tmp_.empty()) return;
    file_.reset();
    ::unlink(tmp_.c_str());
    if (dest_) release_target();
}

File &Replacement::file() {
    if (!file_) {
        if (finished_) throw SysError(EBADF, target_);
        const int fd = open_retrying(final_, in_place_flags_, 0666);
        if (fd < 0) throw SysError(errno, target_);
        file_ = std::make_unique<File>(File::adopt(fd, target_));
    }
    return *file_;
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
    if (dest_) {
        struct stat st;
        if (::stat(tmp_.c_str(), &st) != 0) throw SysError(errno, target_);
        reserve_target(static_cast<int64_t>(st.st_size));
    }
}

void Replacement::install() {
    if (installed_) return;
    finish();
    if (dest_)
        copy_over();
    else if (!tmp_.empty() && ::rename(tmp_.c_str(), final_.c_str()) != 0)
        throw SysError(errno, target_);
    installed_ = true;
}

void Replacement::commit(bool sync) {
    finish(sync);
    install();
}

void Replacement::move_into_place(Moves &moves) {
    if (installed_ || dest_ || tmp_.empty()) return;
    struct stat st;
    if (::stat(final_.c_str(), &st) == 0) {
        moves.swap(tmp_, final_, target_);
        moves.remove_when_kept(tmp_);  // the earlier file, now under the new file's name
    } else {
        moves.move(tmp_, final_, target_);
    }
    installed_ = true;
}

void commit_all(const std::vector<Replacement *> &files, bool sync) {
    for (Replacement *f : files) f->finish(sync);
    Moves moves;
    try {
        for (Replacement *f : files) f->move_into_place(moves);
        // then the files copied over their target, which cannot be undone
        for (Replacement *f : files) f->install();
    } catch (...) {
        // the new files back beside their targets, and dropped; where that
        // failed, what is there now stays rather than an earlier file going
        const bool undone = moves.undo();
        for (Replacement *f : files)
            if (!f->dest_) f->installed_ = !undone && f->installed_;
        throw;
    }
    moves.keep();
}

void Moves::move(const std::string &from, const std::string &to, const std::string &name) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw SysError(errno, name);
    steps_.push_back({from, to, false});
}

void Moves::swap(const std::string &a, const std::string &b, const std::string &name) {
    bool exchanged;
    try {
        exchanged = exchange(a, b);
    } catch (const SysError &e) {
        throw SysError(e.err, name);
    }
    if (exchanged) {
        steps_.push_back({a, b, true});
        return;
    }
    const std::string aside = name_aside(b);
    move(b, aside, name);
    move(a, b, name);
    move(aside, a, name);
}

void Moves::set_aside(const std::string &path, const std::string &name) {
    const std::string aside = name_aside(path);
    move(path, aside, name);
    gone_.push_back({aside, false});
}

void Moves::keep() noexcept {
    steps_.clear();
    for (const auto &[p, folder] : gone_) (void)(folder ? ::rmdir(p.c_str()) : std::remove(p.c_str()));
    gone_.clear();
}

bool Moves::undo() noexcept {
    bool ok = true;
    for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
        const bool back = s->exchanged ? ::renameat2(AT_FDCWD, s->a.c_str(), AT_FDCWD, s->b.c_str(), RENAME_EXCHANGE) == 0
                                       : ::rename(s->b.c_str(), s->a.c_str()) == 0;
        ok = ok && back;
    }
    steps_.clear();
    gone_.clear();
    return ok;
}

}  // namespace sysio
