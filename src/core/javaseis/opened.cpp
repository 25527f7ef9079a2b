// A dataset opened: described, restored from another copy's state, and
// checked against its files, its extents reached as their writer reached them.
#include "core/javaseis/parts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/javaseis/fileio.hpp"
#include "core/sysio/links.hpp"

namespace js {

using namespace folder_parts;
using sysio::FormatError;
using sysio::SysError;

// Hands restore() the four descriptions read from `dir`, so a dataset read from disk passes the
// same parsing and validation as one rebuilt from a saved state. The trace map and the extents are
// not looked at here; open() does that through check_files().
Dataset Dataset::describe(const std::string &dir) {
    const fs::path root = dir;
    std::error_code ec;
    // A path that exists but is no folder gives ENOTDIR; one that is absent or cannot be looked up
    // gives ENOENT.
    if (!is_folder(root)) throw SysError(fs::exists(root, ec) ? ENOTDIR : ENOENT, dir);
    // the optional one too is refused when it is there but no description
    Dataset ds = restore(dir, descriptions([&](const char *name) { return read_description(root / name); },
                                           [&](const char *name) { return fs::exists(root / name, ec); }));
    // a reader follows the links of the path it is given, another user's too:
    // through one the writer would refuse, the dataset is spelt as given
    try {
        ds.spelt_ = spelt_target(dir);
    } catch (const sysio::Refused &) {
        ds.spelt_ = absolute_path(dir);
    }
    // stat() follows links, so the owner kept is that of the folder reached, not of a link leading
    // to it. extent_folders() later measures folders and extents against it.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) throw SysError(errno, dir);
    ds.owner_ = st.st_uid;
    return ds;
}

Dataset Dataset::open(const std::string &dir) {
    Dataset ds = describe(dir);
    ds.check_files();
    return ds;
}

// The number of parts tells what kind of dataset it was: 4 are the descriptions alone, 6 add an
// opened dataset's spelling and owner, 8 add a build's paths and record. The order must stay that
// of state(). With 4 parts the spelling and owner stay unset, and extent_folders() works them out
// from the folder.
Dataset Dataset::restore(const std::string &dir, const std::vector<std::string> &state) {
    if (state.size() != 4 && state.size() != 6 && state.size() != 8)
        throw FormatError("dataset state of " + std::to_string(state.size()) + " parts");
    Dataset ds;
    ds.dir_ = dir;
    if (state.size() == 6) {  // opened: how its folders are spelt, and whose they are
        ds.spelt_ = state[4];
        char *end = nullptr;
        // strtoul() stops at the first character that is no digit, so "1000x" leaves `end` on the
        // x and is refused. Empty text leaves `end` on the terminator, hence its own test.
        ds.owner_ = static_cast<uid_t>(std::strtoul(state[5].c_str(), &end, 10));
        if (state[5].empty() || *end) throw FormatError("dataset state without the owner of its folder");
    } else if (state.size() == 8) {  // being built: where, where it goes, and what it made
        ds.dir_ = state[4];
        ds.target_ = state[5];
        ds.given_ = state[6];
        ds.made_ = state[7];
        // Open folders cannot travel in a state made of strings, so a restored build starts with a
        // holder whose place is still null.
        ds.held_ = std::make_shared<Held>();
    }
    Definition &d = ds.def_;
    parse_file_properties(state[0], d);
    parse_extents(state[1], TRACE_FILE_XML, d.traces);
    parse_extents(state[2], TRACE_HEADERS_XML, d.trace_headers);
    // An empty fourth part means there was no VirtualFolders.xml, and the definition keeps its
    // default list, the dataset's own folder ".".
    if (!state[3].empty()) parse_virtual_folders(state[3], d);
    validate(d);
    validate_extents(d);
    return ds;
}

// The inverse of restore(): its branches must yield 8, 6 or 4 parts in the order read there. A
// build is tested for first, so its paths are what is saved even if a spelling is set.
std::vector<std::string> Dataset::state() const {
    std::vector<std::string> out{file_properties_xml(def_), extents_xml(def_.traces), extents_xml(def_.trace_headers),
                                 virtual_folders_xml(def_)};
    if (building()) {
        out.push_back(dir_.native());
        out.push_back(target_.native());
        out.push_back(given_);
        out.push_back(made_);
    } else if (!spelt_.empty()) {
        out.push_back(spelt_.native());
        out.push_back(std::to_string(owner_));
    }
    return out;
}

// The map holds 4 bytes a frame, and the size must match exactly. For 10 frames 40 bytes pass,
// while 42 are reported as 10 entries and 2 bytes.
sysio::File Dataset::open_map() const {
    const fs::path path = dir_ / TRACE_MAP;
    sysio::File file = sysio::File::reading(path);
    const int64_t size = file.size(), nfr = def_.nframes();
    if (size != nfr * 4)
        throw FormatError(path.native() + ": " + std::to_string(size / 4) + " entries" +
                          (size % 4 ? " and " + std::to_string(size % 4) + " bytes" : std::string()) + " for " +
                          std::to_string(nfr) + " frames");
    return file;
}

// The map is read before the streams because its folds decide how many bytes a frame needs. An
// unmapped dataset leaves `map` empty, which check_stream() takes as every frame being full. Empty
// frames are added to the member's count, not set afresh, so this is to run once per object.
void Dataset::check_files() {
    const Definition &d = def_;
    const int64_t nfr = d.nframes(), ntr = d.ntraces();
    std::vector<int32_t> map;
    if (d.mapped) {
        const fs::path path = dir_ / TRACE_MAP;
        std::error_code ec;
        if (!fs::exists(path, ec))
            throw FormatError(path.native() + ": missing; a mapped dataset has one entry per frame");
        const sysio::File file = open_map();
        std::string raw(static_cast<size_t>(nfr) * 4, '\0');
        // open_map() has just found the right size, so a short read means that the file shrank
        // since.
        if (file.read_at(&raw[0], raw.size(), 0) != raw.size()) throw FormatError(path.native() + ": changed while read");
        map.resize(static_cast<size_t>(nfr));
        int64_t unwritten = 0;
        for (int64_t k = 0; k < nfr; ++k) {
            map[size_t(k)] = decode_fold(raw.data() + 4 * k, d.little_endian, ntr, k + 1, path.native());
            if (map[size_t(k)] == UNWRITTEN) ++unwritten;
            if (map[size_t(k)] == 0) ++empty_frames_;
        }
        // Thrown after the loop rather than at the first unwritten frame, so that the message can
        // give the total.
        if (unwritten)
            throw FormatError("the dataset is unfinished: " + std::to_string(unwritten) + " of " + std::to_string(nfr) +
                              " frames were never written");
    }
    // before any frame is read
    const Sources in = extent_folders();
    check_stream(d.traces, d.trace_bytes(), map, in);
    check_stream(d.trace_headers, d.header_length, map, in);
}

// A frame starts at k * ntr * per_trace whatever its fold, so a short frame leaves a gap that is
// not demanded of the files. With 10 traces of 100 bytes and extents of 1500, full frame k = 1
// covers 1000 to 2000: 500 bytes at offset 1000 of extent 0, then 500 at the start of extent 1.
void Dataset::check_stream(const Extents &e, int64_t per_trace, const std::vector<int32_t> &map,
                           const Sources &in) const {
    const int64_t nfr = def_.nframes(), ntr = def_.ntraces();
    // The extent last looked up and its size. Offsets only grow with k, so remembering one is
    // enough to open an extent no more than once per call.
    int64_t at = -1, at_size = -1;
    std::string p;
    for (int64_t k = 0; k < nfr; ++k) {
        int64_t a = k * ntr * per_trace;
        const int64_t b = a + (map.empty() ? ntr : map[size_t(k)]) * per_trace;
        while (a < b) {
            const int64_t x = a / e.extsize, off = a % e.extsize;
            const int64_t len = std::min(b - a, e.extsize - off);
            if (x != at) {
                at = x;
                const std::optional<sysio::File> f = open_extent(e, x, in, p);
                at_size = f ? f->size() : -1;
            }
            // A missing extent has size -1, which is below any need, so this one test catches both
            // absence and shortness.
            if (at_size < off + len)
                throw FormatError(p +
                                  (at_size < 0 ? std::string(" is missing") : " holds " + std::to_string(at_size) + " bytes") +
                                  ", but frame " + std::to_string(k + 1) + " needs " + std::to_string(off + len) +
                                  " of it: the dataset is cut short");
            a += len;
        }
    }
}

// Sources come out in the order of the listed folders, since open_extent() picks them by index.
Dataset::Sources Dataset::extent_folders() const {
    Sources out;
    if (building()) {  // the folders held since it was made
        const Place &p = place();
        out.owner = ::geteuid();
        for (size_t i = 0; i < def_.folders.size(); ++i) out.folders.push_back({p.folder(i), 0, p.folder(i).path()});
        return out;
    }
    const sysio::Folder own = sysio::Folder::followed(dir_);
    // An owner of -1 means none was recorded; the owner of the folder itself then sets the
    // measure.
    out.owner = owner_ != static_cast<uid_t>(-1) ? owner_ : own.stat().st_uid;
    const fs::path spelt = spelt_.empty() ? spelt_target(dir_) : spelt_;
    const auto owners = [&](const sysio::Folder &f) {
        if (f.stat().st_uid != out.owner)
            throw sysio::Refused(f.path(), "is another user's folder: the extents of a dataset are read only from "
                                           "folders of the dataset's owner");
        return f;
    };
    for (const std::string &f : def_.folders) {
        Source s;
        s.path = f == "." ? dir_.native() : (dir_ / f).native();
        try {
            if (f == ".") {
                s.folder = owners(own);
            } else if (const std::optional<Secondary> sec = secondary_of(f, spelt)) {
                // as the writer reached it: from the secondary folder, through no link
                s.folder = sysio::Chain::reach(sysio::Folder::followed(sec->root), sec->names, false, sec->own(),
                                               std::string(), out.owner)
                               .leaf();
            } else {
                // another way (a dataset moved, or written elsewhere): the folder its owner's
                s.folder = owners(sysio::Folder::followed(s.path));
            }
        } catch (const SysError &e) {
            s.err = e.err;  // reported only should an extent be looked for there alone
        }
        // Pushed even when the folder could not be reached: leaving it out would shift the later
        // indices and change where extents are looked for first.
        out.folders.push_back(std::move(s));
    }
    return out;
}

// Extent k is sought first in folder k mod n, then in the others in turn: with 3 folders extent 4
// is tried in 1, 2, 0. `shown` receives the path for the caller's messages, also when nothing is
// found.
std::optional<sysio::File> Dataset::open_extent(const Extents &e, int64_t k, const Sources &in,
                                                std::string &shown) const {
    const std::string name = e.name + std::to_string(k);
    const size_t n = in.folders.size();
    const size_t first = static_cast<size_t>(k % static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const Source &s = in.folders[(first + i) % n];
        struct stat st;
        if (!s.folder || !s.folder.lstat(name, st)) continue;
        shown = (fs::path(s.path) / name).native();
        sysio::File f = s.folder.reading(name);
        // The owner is taken from the open file, not from the lstat() above, so the check holds
        // for the very file returned even if the name was replaced in between.
        if (::fstat(f.fd(), &st) != 0) throw SysError(errno, shown);
        if (st.st_uid != in.owner)
            throw sysio::Refused(shown, "is another user's file: the extents of a dataset are read only when they "
                                        "are the dataset's owner's");
        return f;
    }
    const Source &home = in.folders[first];
    shown = (fs::path(home.path) / name).native();
    // If the first folder failed for a reason other than absence, the extent may well lie there,
    // so that error is reported instead of a missing file. After ENOENT the caller gets no file
    // and decides.
    if (home.err && home.err != ENOENT) throw SysError(home.err, shown);
    return std::nullopt;
}

}  // namespace js
