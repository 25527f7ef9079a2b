// File I/O that survives interrupted and partial system calls; every failure
// names its path. The format cores read and write through these loops only.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/sysio/errors.hpp"

namespace sysio {

// Most bytes asked of one system call (Linux moves a little under 2 GiB at most).
constexpr std::size_t MAX_CALL = std::size_t(1) << 30;

// The loop behind every transfer: step(done, want) moves up to `want` bytes
// (`most` at the most: MAX_CALL, smaller in tests), `done` bytes into the
// transfer, and returns what read() or write() returns. Short counts go on
// from where they stopped, EINTR is retried, any other failure throws
// SysError(errno, path). Returns the bytes moved, fewer than n only when step
// returned 0 (the end of the file).
template <class Step>
std::size_t transfer(const std::string &path, std::size_t n, Step &&step, std::size_t most = MAX_CALL) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t want = n - done < most ? n - done : most;
        const ssize_t k = step(done, want);
        if (k < 0) {
            if (errno == EINTR) continue;
            throw SysError(errno, path);
        }
        if (k == 0) break;
        done += static_cast<std::size_t>(k);
    }
    return done;
}

// What a file that is neither a regular file nor a folder is, as a refusal to
// read it names it ("a named pipe", "a socket", "a device", "a symbolic link"
// where none is followed); nullptr for those two.
const char *irregular_kind(mode_t mode);

// An open file descriptor that closes itself.
class File {
public:
    // open(2) with O_CLOEXEC added, retried when interrupted.
    File(const std::string &path, int flags, mode_t mode = 0666);
    // An existing file opened for reading: the door of every file a user names.
    // A folder is refused here (EISDIR) rather than at the first read, and a
    // pipe, a device or a socket at once, without a wait (Refused "<path> is not
    // a regular file: it is <kind>": no reader of ours reads one).
    static File reading(const std::string &path);
    // The same for entry `name` of the open folder `dirfd`, never through a
    // link there (a link is refused as what it is); errors name `shown`.
    static File reading_in(int dirfd, const std::string &name, const std::string &shown);
    // Takes over an open descriptor; errors name `path`.
    static File adopt(int fd, const std::string &path);
    // Gives the descriptor up to the caller, who closes it.
    int release();
    ~File();
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    int64_t size() const;

    // Until n bytes are read or the file ends: returns the bytes read.
    std::size_t read_at(void *buf, std::size_t n, int64_t off) const;
    std::size_t read(void *buf, std::size_t n);
    // All n bytes, else SysError (EIO when the system takes none).
    void write_at(const void *buf, std::size_t n, int64_t off) const;
    void write(const void *buf, std::size_t n);

    // Closes now and reports what close() reports: a write the system had
    // delayed can fail only here (a full disk over NFS). The descriptor is
    // released either way.
    void close();

private:
    File() = default;
    static File open_reading(int dirfd, const std::string &name, const std::string &shown, int flags);
    int fd_ = -1;
    std::string path_;
};

}  // namespace sysio
