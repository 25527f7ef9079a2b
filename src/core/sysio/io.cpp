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
    return "of another kind";
}

File File::reading(const std::string &path) {
    struct stat st;
    const auto refuse = [&] { throw Refused(path, std::string("is not a regular file: it is ") + irregular_kind(st.st_mode)); };
    // Without O_NONBLOCK a named pipe would hold open() until a writer comes.
    File f;
    try {
        f = File(path, O_RDONLY | O_NONBLOCK);
    } catch (const SysError &e) {
        // a socket cannot be opened at all
        if (e.err == ENXIO && ::stat(path.c_str(), &st) == 0 && irregular_kind(st.st_mode)) refuse();
        throw;
    }
    if (::fstat(f.fd_, &st) != 0) throw SysError(errno, path);
    if (S_ISDIR(st.st_mode)) throw SysError(EISDIR, path);
    if (irregular_kind(st.st_mode)) refuse();
    const int flags = ::fcntl(f.fd_, F_GETFL);
    if (flags == -1 || ::fcntl(f.fd_, F_SETFL, flags & ~O_NONBLOCK) == -1) throw SysError(errno, path);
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
        return ::pread(fd_, p + done, want, static_cast<off_t>(off + static_cast<int64_t>(done)));
    });
}

std::size_t File::read(void *buf, std::size_t n) {
    char *p = static_cast<char *>(buf);
    return transfer(path_, n, [&](std::size_t done, std::size_t want) { return ::read(fd_, p + done, want); });
}

void File::write_at(const void *buf, std::size_t n, int64_t off) const {
    const char *p = static_cast<const char *>(buf);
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
    const int fd = std::exchange(fd_, -1);
    // after EINTR the descriptor is gone all the same on Linux: never closed twice
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw SysError(errno, path_);
}

}  // namespace sysio
