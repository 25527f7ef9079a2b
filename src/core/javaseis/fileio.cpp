#include "core/javaseis/fileio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "core/sysio/io.hpp"

namespace js {

std::string read_file(const std::string &path) {
    sysio::File f(path, O_RDONLY);
    std::string out;
    char buf[65536];
    for (;;) {
        const size_t k = f.read(buf, sizeof buf);
        out.append(buf, k);
        if (k < sizeof buf) return out;
    }
}

void make_dirs(const std::string &path) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // a file where the folder should be: it exists, as mkdir would say
    if (ec == std::errc::not_a_directory && std::filesystem::exists(path))
        ec = std::make_error_code(std::errc::file_exists);
    if (ec) throw sysio::SysError(ec.value(), path);
}

void write_file_atomic(const std::string &path, const std::string &content) {
    // unique per process and per call: threads of one process may race here
    static std::atomic<unsigned long> serial{0};
    std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
    sysio::File f(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    try {
        f.write_at(content.data(), content.size(), 0);
        f.close();
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw sysio::SysError(errno, path);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

void create_sized(const std::string &path, int64_t size) {
    sysio::File f(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::ftruncate(f.fd(), size) != 0) throw sysio::SysError(errno, path);
    f.close();
}

int64_t pread_at(const std::string &path, int64_t pos, char *buf, int64_t n) {
    return static_cast<int64_t>(sysio::File(path, O_RDONLY).read_at(buf, static_cast<size_t>(n), pos));
}

void pwrite_at(const std::string &path, int64_t pos, const char *buf, int64_t n) {
    sysio::File f(path, O_WRONLY, 0644);
    f.write_at(buf, static_cast<size_t>(n), pos);
    f.close();
}

}  // namespace js
