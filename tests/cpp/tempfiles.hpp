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
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// "<root>/<Suite>.<Test>_XXXXXX", writable in place as mkstemp and mkdtemp want it
inline std::vector<char> pattern() {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    for (char &c : name)  // parametrized names hold "/"
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    const std::string p = root() + "/" + name + "_XXXXXX";
    return std::vector<char>(p.c_str(), p.c_str() + p.size() + 1);
}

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

// A new empty folder, removed with all it holds at the end of the scope.
struct TempDir {
    std::string path;
    TempDir() {
        std::vector<char> name = tempfiles::pattern();
        if (::mkdtemp(name.data()) == nullptr) tempfiles::fail("mkdtemp", name);
        path = name.data();
    }
    ~TempDir() {
        std::error_code ec;  // a destructor must not throw; what is left is in TMPDIR
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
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
