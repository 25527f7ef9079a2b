// Whether a new dataset fits the free space of the folders it goes to, before
// anything of it is made: a dataset of 2**40 frames would otherwise make its
// extent files by the hundred thousand before the first frame fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "core/javaseis/parts.hpp"

namespace js {

namespace {

using Wide = unsigned __int128;

// a product of axis lengths, held below any overflow
Wide capped_product(Wide a, Wide b) {
    const Wide cap = Wide(1) << 100;
    return (a >= cap || b >= cap || a * b >= cap) ? cap : a * b;
}

}  // namespace

namespace folder_parts {

void check_room(const std::string &dir, const Definition &d, const std::vector<sysio::Folder> &folders) {
    if (d.axes.size() < 2) return;  // validate() says what is wrong
    Wide traces = 1, frames = 1;
    for (size_t i = 0; i < d.axes.size(); ++i) {
        if (d.axes[i].length < 1) return;
        if (i >= 1) traces = capped_product(traces, Wide(d.axes[i].length));
        if (i >= 2) frames = capped_product(frames, Wide(d.axes[i].length));
    }
    const Wide per_trace = Wide(d.axes[0].length) * 4 + Wide(d.header_length < 0 ? 0 : d.header_length);
    const Wide need = capped_product(traces, per_trace) + capped_product(frames, 4) + Wide(FAILURE_NOTE_ROOM);

    // a folder in which no dataset can be made at all is refused as such
    if (folders.empty() || ::faccessat(folders[0].fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) return;
    // root may use the blocks kept back from other users
    const bool root = ::geteuid() == 0;
    std::map<dev_t, Wide> free_on;
    for (const sysio::Folder &f : folders) {
        struct stat st;
        struct statvfs vfs;
        // a folder we cannot look at is not refused on a guess
        if (::fstat(f.fd(), &st) != 0 || ::fstatvfs(f.fd(), &vfs) != 0) return;
        free_on[st.st_dev] = Wide(root ? vfs.f_bfree : vfs.f_bavail) * Wide(vfs.f_frsize);
    }
    Wide room = 0;
    for (const auto &kv : free_on) room += kv.second;
    if (need > room) throw sysio::SysError(ENOSPC, dir);
}

}  // namespace folder_parts

}  // namespace js
