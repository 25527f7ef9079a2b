#include "core/sysio/replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace sysio {

namespace {

std::string dir_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string random_hex() {
    static std::atomic<std::uint64_t> serial{0};
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        // no entropy yet: unique enough with the clock, the process and a counter
        r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(::getpid()) << 40) ^ (serial++ * 0x9e3779b97f4a7c15ull);
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r));
    return buf;
}

int open_retrying(const std::string &path, int flags, mode_t mode) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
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
        p = link[0] == '/' ? link : dir_part(p) + link;
    }
    throw SysError(ELOOP, path);
}

std::string name_beside(const std::string &path) {
    std::string name = path.substr(dir_part(path).size());
    // the end of the name stays, so a name's suffix still says what the file is
    if (name.size() > 200) name = name.substr(name.size() - 200);
    return dir_part(path) + ".~" + random_hex() + "~" + name;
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
        if (::access(final_.c_str(), W_OK) != 0) {
            in_place_flags_ = O_WRONLY | O_TRUNC;
            return;
        }
    }
    int fd = -1;
    std::string tmp;
    for (int tries = 0; fd < 0; ++tries) {
        tmp = name_beside(final_);
        fd = open_retrying(tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) break;
        if (errno == EEXIST && tries < 100) continue;
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            // no room for a new file here: written in place, which reports what is wrong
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

Replacement::~Replacement() {
    if (installed_ || tmp_.empty()) return;
    file_.reset();
    ::unlink(tmp_.c_str());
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
    int r;
    do r = ::fallocate(file().fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    while (r != 0 && errno == EINTR);
    // a file system without it writes all the same; a full disk is reported now
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) throw SysError(errno, target_);
}

void Replacement::finish(bool sync) {
    if (finished_) return;
    if (file_) {
        // a pipe or a device has nothing to commit
        if (sync && ::fsync(file_->fd()) != 0 && !(in_place() && (errno == EINVAL || errno == EROFS)))
            throw SysError(errno, target_);
        file_->close();
    }
    finished_ = true;
}

void Replacement::install() {
    if (installed_) return;
    finish();
    if (!tmp_.empty() && ::rename(tmp_.c_str(), final_.c_str()) != 0) throw SysError(errno, target_);
    installed_ = true;
}

void Replacement::commit(bool sync) {
    finish(sync);
    install();
}

void commit_all(std::initializer_list<Replacement *> files, bool sync) {
    for (Replacement *f : files) f->finish(sync);
    for (Replacement *f : files) f->install();
}

}  // namespace sysio
