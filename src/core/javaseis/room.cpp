// Whether a new dataset fits the free space of the folders it goes to, before
// anything of it is made: a dataset of 2**40 frames would otherwise make its
// extent files by the hundred thousand before the first frame fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "core/javaseis/metadata.hpp"
#include "core/sysio/errors.hpp"

namespace js {

namespace {

namespace fs = std::filesystem;

using Wide = unsigned __int128;

// The nearest folder that is there on the way to `p`, itself included.
fs::path existing_folder(fs::path p) {
    std::error_code ec;
    while (!fs::is_directory(p, ec) && p.has_relative_path()) p = p.parent_path();
    return p;
}

// a product of axis lengths, held below any overflow
Wide capped_product(Wide a, Wide b) {
    const Wide cap = Wide(1) << 100;
    return (a >= cap || b >= cap || a * b >= cap) ? cap : a * b;
}

}  // namespace

void check_room(const std::string &dir, const Definition &d, const std::vector<std::string> &secondaries) {
    if (d.axes.size() < 2) return;  // validate() says what is wrong
    Wide traces = 1, frames = 1;
    for (size_t i = 0; i < d.axes.size(); ++i) {
        if (d.axes[i].length < 1) return;
        if (i >= 1) traces = capped_product(traces, Wide(d.axes[i].length));
        if (i >= 2) frames = capped_product(frames, Wide(d.axes[i].length));
    }
    const Wide per_trace = Wide(d.axes[0].length) * 4 + Wide(d.header_length < 0 ? 0 : d.header_length);
    const Wide need = capped_product(traces, per_trace) + capped_product(frames, 4) + Wide(FAILURE_NOTE_ROOM);

    std::error_code ec;
    const fs::path target = fs::absolute(dir, ec);
    if (ec) return;
    std::vector<fs::path> folders{existing_folder(target.parent_path())};
    // a folder in which no dataset can be made at all is refused as such
    if (::faccessat(AT_FDCWD, folders[0].c_str(), W_OK | X_OK, AT_EACCESS) != 0) return;
    for (const std::string &s : secondaries) {
        if (s == ".") continue;
        const fs::path there = fs::absolute(s, ec);
        if (!ec) folders.push_back(existing_folder(there / target.relative_path()));
    }
    // root may use the blocks kept back from other users
    const bool root = ::geteuid() == 0;
    std::map<dev_t, Wide> free_on;
    for (const fs::path &f : folders) {
        struct stat st;
        struct statvfs vfs;
        // a folder we cannot look at is not refused on a guess
        if (::stat(f.c_str(), &st) != 0 || ::statvfs(f.c_str(), &vfs) != 0) return;
        free_on[st.st_dev] = Wide(root ? vfs.f_bfree : vfs.f_bavail) * Wide(vfs.f_frsize);
    }
    Wide room = 0;
    for (const auto &kv : free_on) room += kv.second;
    if (need > room) throw sysio::SysError(ENOSPC, dir);
}

}  // namespace js
