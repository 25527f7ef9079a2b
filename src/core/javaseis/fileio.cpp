#include "core/javaseis/fileio.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "core/javaseis/parset.hpp"

namespace js {

namespace {

struct Fd {
    int fd;
    std::string path;
    Fd(const std::string &p, int flags, mode_t mode = 0644) : path(p) {
        do fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) throw SysError(errno, p);
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // close() reports delayed write errors (full disk on NFS): not to be lost
    void close_checked() {
        int r = ::close(fd);
        fd = -1;
        if (r != 0 && errno != EINTR) throw SysError(errno, path);
    }
};

// Positioned reads or writes (op: ::pread, ::pwrite) until n bytes are done or
// the file ends; returns the bytes done.
template <class Op, class Buf>
int64_t transfer(const Fd &f, Op op, Buf *buf, int64_t pos, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30));
        ssize_t r = op(f.fd, buf + done, chunk, pos + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SysError(errno, f.path);
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

}  // namespace

std::string read_file(const std::string &path) {
    Fd f(path, O_RDONLY);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(f.fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SysError(errno, path);
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void make_dirs(const std::string &path) {
    if (path.empty() || is_directory(path)) return;
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    if (::mkdir(path.c_str(), 0755) != 0 && (errno != EEXIST || !is_directory(path)))
        throw SysError(errno, path);
}

void write_file_atomic(const std::string &path, const std::string &content) {
    // unique per process and per call: threads of one process may race here
    static std::atomic<unsigned long> serial{0};
    std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
    {
        Fd f(tmp, O_WRONLY | O_CREAT | O_TRUNC);
        const int64_t n = static_cast<int64_t>(content.size());
        if (transfer(f, ::pwrite, content.data(), 0, n) < n) throw SysError(EIO, tmp);
        f.close_checked();
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw SysError(e, path);
    }
}

void create_sized(const std::string &path, int64_t size) {
    Fd f(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (::ftruncate(f.fd, size) != 0) throw SysError(errno, path);
    f.close_checked();
}

int64_t pread_at(const std::string &path, int64_t pos, char *buf, int64_t n) {
    Fd f(path, O_RDONLY);
    return transfer(f, ::pread, buf, pos, n);
}

void pwrite_at(const std::string &path, int64_t pos, const char *buf, int64_t n) {
    Fd f(path, O_WRONLY);
    if (transfer(f, ::pwrite, buf, pos, n) < n) throw SysError(EIO, path);
    f.close_checked();
}

std::string join_path(const std::string &a, const std::string &b) {
    if (a.empty() || (!b.empty() && b[0] == '/')) return b;
    return a.back() == '/' ? a + b : a + "/" + b;
}

std::string absolute_path(const std::string &p) {
    if (!p.empty() && p[0] == '/') return p;
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) throw SysError(errno, ".");
    return join_path(buf, p);
}

}  // namespace js
