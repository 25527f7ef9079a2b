/*
 * Gives File its system calls: opening, whole transfers, and closing, with failures thrown under
 * the path the caller knows. Both ways of opening for reading end in open_reading, which checks
 * the kind on the descriptor it has just opened, so the file checked is the file read later. Reads
 * and writes hand transfer() a lambda that makes one call, and it repeats that call. While nothing
 * is owned fd_ is -1, which a move, release() and close() leave behind so that the destructor does
 * nothing.
 */
#include "core/sysio/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace sysio {

File::File(const std::string &path, int flags, mode_t mode) : path_(path) {
    do fd_ = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw SysError(errno, path);
}

const char *irregular_kind(mode_t mode) {
    if (S_ISREG(mode) || S_ISDIR(mode)) return nullptr;
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "of another kind";
}

File File::reading(const std::string &path) { return open_reading(AT_FDCWD, path, path, 0); }

File File::reading_in(int dirfd, const std::string &name, const std::string &shown) {
    return open_reading(dirfd, name, shown, O_NOFOLLOW);
}

File File::open_reading(int dirfd, const std::string &name, const std::string &shown, int flags) {
    struct stat st;
    // Reads st when called, so st must be filled first, and with a kind for which irregular_kind()
    // is not nullptr.
    const auto refuse = [&] { throw Refused(shown, std::string("is not a regular file: it is ") + irregular_kind(st.st_mode)); };
    // The look after a failed open must see what the open saw: the link itself under O_NOFOLLOW,
    // else its target.
    const int at = flags & O_NOFOLLOW ? AT_SYMLINK_NOFOLLOW : 0;
    // Without O_NONBLOCK a named pipe would hold open() until a writer comes.
    File f;
    f.path_ = shown;
    do f.fd_ = ::openat(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    while (f.fd_ < 0 && errno == EINTR);
    if (f.fd_ < 0) {
        // Kept because fstatat may overwrite errno, and the error thrown must be the open's.
        const int err = errno;
        // a socket cannot be opened at all, nor a link where none is followed
        if ((err == ENXIO || err == ELOOP) && ::fstatat(dirfd, name.c_str(), &st, at) == 0 && irregular_kind(st.st_mode))
            refuse();
        throw SysError(err, shown);
    }
    if (::fstat(f.fd_, &st) != 0) throw SysError(errno, shown);
    // Must be asked apart: irregular_kind() gives nullptr for a folder too, so the next check
    // would let it pass.
    if (S_ISDIR(st.st_mode)) throw SysError(EISDIR, shown);
    if (irregular_kind(st.st_mode)) refuse();
    // F_SETFL replaces the status flags as a set, so the present ones are read and only O_NONBLOCK
    // is dropped.
    const int fl = ::fcntl(f.fd_, F_GETFL);
    if (fl == -1 || ::fcntl(f.fd_, F_SETFL, fl & ~O_NONBLOCK) == -1) throw SysError(errno, shown);
    return f;
}

File File::adopt(int fd, const std::string &path) {
    File f;
    f.fd_ = fd;
    f.path_ = path;
    return f;
}

int File::release() {
    path_.clear();
    return std::exchange(fd_, -1);
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File::File(File &&other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

int64_t File::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw SysError(errno, path_);
    return static_cast<int64_t>(st.st_size);
}

std::size_t File::read_at(void *buf, std::size_t n, int64_t off) const {
    char *p = static_cast<char *>(buf);
    return transfer(path_, n, [&](std::size_t done, std::size_t want) {
        // With off 100 and n 10, a first call that moves 4 is followed by one for 6 bytes at
        // offset 104, stored at p + 4.
        return ::pread(fd_, p + done, want, static_cast<off_t>(off + static_cast<int64_t>(done)));
    });
}

std::size_t File::read(void *buf, std::size_t n) {
    char *p = static_cast<char *>(buf);
    return transfer(path_, n, [&](std::size_t done, std::size_t want) { return ::read(fd_, p + done, want); });
}

void File::write_at(const void *buf, std::size_t n, int64_t off) const {
    const char *p = static_cast<const char *>(buf);
    // With n 0 no call is made and 0 < 0 is false, so an empty write succeeds.
    if (transfer(path_, n, [&](std::size_t done, std::size_t want) {
            return ::pwrite(fd_, p + done, want, static_cast<off_t>(off + static_cast<int64_t>(done)));
        }) < n)
        throw SysError(EIO, path_);
}

void File::write(const void *buf, std::size_t n) {
    const char *p = static_cast<const char *>(buf);
    if (transfer(path_, n, [&](std::size_t done, std::size_t want) { return ::write(fd_, p + done, want); }) < n)
        throw SysError(EIO, path_);
}

void File::close() {
    // Given up before the call, so that a throw cannot leave the destructor a number to close
    // again.
    const int fd = std::exchange(fd_, -1);
    // after EINTR the descriptor is gone all the same on Linux: never closed twice
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw SysError(errno, path_);
}

}  // namespace sysio
