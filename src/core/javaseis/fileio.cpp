#include "core/javaseis/fileio.hpp"

#include <sys/stat.h>

#include <filesystem>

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

void make_dirs(const std::string &path, std::vector<std::string> *made) {
    namespace fs = std::filesystem;
    fs::path leaf = fs::path(path).lexically_normal();
    if (leaf.filename().empty() && leaf.has_parent_path() && leaf != leaf.root_path()) leaf = leaf.parent_path();
    // a folder on the way may go meanwhile (another writer removing an empty
    // chain in secondary storage): then the way is made again
    for (int tries = 0;; ++tries) {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path p = leaf; !p.empty(); p = p.parent_path()) {
            if (fs::exists(fs::symlink_status(p, ec))) {
                // a file where the folder should be: it exists, as mkdir would say
                if (!fs::is_directory(p, ec)) throw sysio::SysError(p == leaf ? EEXIST : ENOTDIR, path);
                break;
            }
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        int err = 0;
        for (auto p = missing.rbegin(); p != missing.rend() && !err; ++p) {
            if (::mkdir(p->c_str(), 0777) == 0) {
                if (made) made->push_back(p->native());
                continue;
            }
            err = errno;
            if (err == EEXIST && fs::is_directory(*p, ec)) err = 0;  // made meanwhile
        }
        if (!err) return;
        if (err != ENOENT || tries == 3) throw sysio::SysError(err, path);
    }
}

namespace {

void write_whole(sysio::Replacement &&out, const std::string &content) {
    out.file().write(content.data(), content.size());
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
