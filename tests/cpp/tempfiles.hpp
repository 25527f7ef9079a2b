// Temporary files and folders of the C++ tests. They are made by mkstemp and
// mkdtemp under the folder the environment names (TMPDIR, else /tmp), so runs side
// by side never share a name, are named after the test that made them, and go
// away with their owner. A call that fails throws, which fails the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tempfiles {

inline std::string root() {
    const char *env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Whether every user may pass through the folder `dir`: each folder on its way
// lets others search it.
inline bool open_to_all(const std::string &dir) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::canonical(dir, ec);
    if (ec) return false;
    for (;; p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH)) return false;
        if (p == p.root_path()) return true;
    }
}

// Where a test makes what another user must reach: the run's folder for it
// (bin/test names it in TAVRA_SHARED_TMP), else the first of TMPDIR, /tmp,
// /var/tmp and /dev/shm that every user may pass to and this one may write; ""
// where there is none (a private TMPDIR, mode 0700, lets no one else through).
inline std::string shared_root() {
    const char *given = std::getenv("TAVRA_SHARED_TMP");
    std::vector<std::string> dirs{root(), "/tmp", "/var/tmp", "/dev/shm"};
    if (given && *given) dirs.insert(dirs.begin(), given);
    for (const std::string &d : dirs)
        if (::access(d.c_str(), W_OK | X_OK) == 0 && open_to_all(d)) return d;
    return "";
}

// Why a test that another user acts in skips where there is no such folder.
inline std::string no_shared_root() {
    return "no temporary folder that another user may reach: TMPDIR (" + root() +
           "), /tmp, /var/tmp and /dev/shm are closed to others";
}

// "<dir>/<Suite>.<Test>_XXXXXX", writable in place as mkstemp and mkdtemp want it
inline std::vector<char> pattern(const std::string &dir = root()) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    for (char &c : name)  // parametrized names hold "/"
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    const std::string p = dir + "/" + name + "_XXXXXX";
    return std::vector<char>(p.c_str(), p.c_str() + p.size() + 1);
}

// Makes a TempDir in shared_root(), for what another user must reach.
struct Shared {};
constexpr Shared shared{};

[[noreturn]] inline void fail(const char *call, const std::vector<char> &pattern) {
    throw std::system_error(errno, std::generic_category(), std::string(call) + " " + pattern.data());
}

}  // namespace tempfiles

// A new empty file, removed at the end of the scope.
struct TempFile {
    std::string path;
    TempFile() {
        std::vector<char> name = tempfiles::pattern();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) tempfiles::fail("mkstemp", name);
        ::close(fd);
        path = name.data();
    }
    ~TempFile() { ::unlink(path.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
};

// A new empty folder, removed with all it holds at the end of the scope. Made
// with `tempfiles::shared`, it lies where another user may reach it (a test
// checks first that tempfiles::shared_root() finds such a place).
struct TempDir {
    std::string path;
    TempDir() : TempDir(tempfiles::root(), 0) {}
    explicit TempDir(tempfiles::Shared) : TempDir(tempfiles::shared_root(), 0) {}
    ~TempDir() {
        std::error_code ec;  // a destructor must not throw; what is left is in TMPDIR
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }

private:
    TempDir(const std::string &in, int) {
        if (in.empty()) throw std::runtime_error(tempfiles::no_shared_root());
        std::vector<char> name = tempfiles::pattern(in);
        if (::mkdtemp(name.data()) == nullptr) tempfiles::fail("mkdtemp", name);
        path = name.data();
    }
};

// All that the file at `path` holds, to compare with what a test expects.
inline std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets or clears an attribute of a file or folder (FS_IMMUTABLE_FL: not even
// root then removes or renames it; FS_APPEND_FL on a folder: names are only
// added). False where the user or the file system cannot.
inline bool set_inode_flag(const std::string &path, int flag, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// A Unix socket bound at `folder`/`name`, its descriptor (the caller closes
// it). An address holds 108 bytes, less than a user's TMPDIR may take: the
// socket is bound through the folder held open, by a name of a few bytes.
inline int bound_socket(const std::string &folder, const std::string &name) {
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw std::system_error(errno, std::generic_category(), "open " + folder);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string via = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    int s = -1, err = ENAMETOOLONG;
    if (via.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, via.c_str(), via.size());
        s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        err = s >= 0 && ::bind(s, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno;
    }
    ::close(dir);
    if (err == 0) return s;
    if (s >= 0) ::close(s);
    throw std::system_error(err, std::generic_category(), "bind " + folder + "/" + name);
}
