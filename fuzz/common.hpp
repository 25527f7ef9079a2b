// What the fuzz targets share: the input as a file the readers open by path, a
// scratch folder for multi-file datasets, and the core's refusals taken as the
// normal outcome of a bad input. Anything else that escapes (another exception,
// a sanitizer report, a check below) is a finding.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sysio/errors.hpp"

namespace fuzz {

// A finding that no sanitizer sees: a broken promise of the reader.
[[noreturn]] inline void fail(const std::string &what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

// fn() with the core's clean refusals (sysio::FormatError, sysio::SysError) swallowed.
template <class F>
void clean(F &&fn) {
    try {
        fn();
    } catch (const sysio::FormatError &) {
    } catch (const sysio::SysError &) {
    }
}

// Writes all n bytes to fd from the start, the file cut to exactly n bytes.
inline void put_all(int fd, const void *p, std::size_t n) {
    if (::ftruncate(fd, 0) != 0) std::abort();
    const char *c = static_cast<const char *>(p);
    std::size_t done = 0;
    while (done < n) {
        ssize_t k = ::pwrite(fd, c + done, n - done, static_cast<off_t>(done));
        if (k <= 0) std::abort();
        done += static_cast<std::size_t>(k);
    }
}

// An in-memory file reachable by path (/proc/self/fd/N), reused for every input.
class MemFile {
public:
    MemFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    void set(const void *p, std::size_t n) { put_all(fd_, p, n); }
    const std::string &path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// A folder of this process on tmpfs when there is one, removed at exit.
class ScratchDir {
public:
    ScratchDir() {
        const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/tavra-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Empties the folder.
    void clear() const {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
    }
    void write(const std::string &name, const std::string &bytes) const {
        const std::string p = (path_ / name).native();
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        put_all(fd, bytes.data(), bytes.size());
        ::close(fd);
    }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The bytes cut at each NUL into `parts` pieces, the last keeping the rest
// (NULs included); missing pieces are empty.
inline std::vector<std::string> split_nul(const uint8_t *data, std::size_t size, std::size_t parts) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (out.size() + 1 < parts) {
        std::size_t j = i;
        while (j < size && data[j] != 0) ++j;
        out.emplace_back(reinterpret_cast<const char *>(data) + i, j - i);
        i = j < size ? j + 1 : size;
    }
    out.emplace_back(reinterpret_cast<const char *>(data) + i, size - i);
    return out;
}

}  // namespace fuzz
