#include "core/javaseis/fileio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/sysio/io.hpp"
#include "core/sysio/replace.hpp"
#include "core/sysio/text.hpp"

namespace js {

std::string read_file(const std::string &path) {
    sysio::File f = sysio::File::reading(path);
    std::string out;
    char buf[65536];
    for (;;) {
        const size_t k = f.read(buf, sizeof buf);
        out.append(buf, k);
        if (k < sizeof buf) return out;
    }
}

// A description names axes, header words, extents and folders: some kilobytes.
constexpr int64_t DESCRIPTION_MOST = int64_t(16) << 20;

std::string read_description(const std::string &path) {
    return sysio::read_text(path, DESCRIPTION_MOST, "a JavaSeis description");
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
    sysio::Replacement out(path);
    out.file().write(content.data(), content.size());
    out.commit();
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
