/*
 * Reads dataset descriptions under one size cap and replaces files whole, each by path or by name
 * in a held folder.
 */
#include "core/javaseis/fileio.hpp"

#include "core/sysio/io.hpp"
#include "core/sysio/replace.hpp"
#include "core/sysio/text.hpp"

namespace js {

// A description names axes, header words, extents and folders: some kilobytes.
constexpr int64_t DESCRIPTION_MOST = int64_t(16) << 20;

std::string read_description(const std::string &path) {
    return sysio::read_text(sysio::File::reading(path), DESCRIPTION_MOST, "a JavaSeis description");
}

std::string read_description(const sysio::Folder &dir, const std::string &name) {
    return sysio::read_text(dir.reading(name), DESCRIPTION_MOST, "a JavaSeis description");
}

namespace {

void write_whole(sysio::Replacement &&out, const std::string &content) {
    // The length is size(), not a terminator, so binary content with zero bytes, such as the
    // 8-byte frame count, is written in full.
    out.file().write(content.data(), content.size());
    // Must come last: a write that throws never reaches the commit.
    out.commit();
}

}  // namespace

void write_file_atomic(const std::string &path, const std::string &content) {
    write_whole(sysio::Replacement(path), content);
}

void write_file_atomic(const sysio::Folder &dir, const std::string &name, const std::string &content) {
    write_whole(sysio::Replacement(dir, name, dir / name), content);
}

}  // namespace js
