// A new dataset laid out beside its target: everything checked before
// anything changes on disk, then the build folder, its secondary folders, the
// empty extents, the trace map and the descriptions.
#include "core/javaseis/parts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/javaseis/fileio.hpp"
#include "core/sysio/hidden.hpp"
#include "core/sysio/links.hpp"
#include "core/sysio/replace.hpp"

namespace js {

using namespace folder_parts;
using sysio::FormatError;
using sysio::SysError;

namespace {

// The code point of the UTF-8 sequence at s[i] (its length in n), or -1
// where none valid starts there, as Python's decoder judges it.
int32_t utf8_at(const std::string &s, size_t i, size_t &n) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    if (c < 0x80) return n = 1, int32_t(c);
    // the length and the range of the second byte that keep it shortest and
    // no surrogate nor beyond U+10FFFF
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return -1;
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return -1;
    int32_t cp = int32_t(c & (0xFF >> (n + 1)));
    for (size_t k = 1; k < n; ++k) {
        if (k > 1 && (b(i + k) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | int32_t(b(i + k) & 0x3F);
    }
    return cp;
}

// A dataset's name as the value of a Java properties file, which is read as
// ISO 8859-1: the name's bytes taken as the file system's UTF-8 (a byte of no
// valid sequence as Python's os.fsdecode gives it, U+DC80 + the byte, so
// that the bytes come back), escaped where such a reader would skip, split or
// unescape, and what ISO 8859-1 cannot hold as \uXXXX (UTF-16).
std::string properties_escape(const std::string &s) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    const auto u = [&](uint32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
    };
    for (size_t i = 0, n = 1; i < s.size(); i += n) {
        int32_t cp = utf8_at(s, i, n);
        if (cp < 0) cp = 0xDC00 + static_cast<unsigned char>(s[i]), n = 1;
        switch (cp) {
        case '\\': case '=': case ':': case '#': case '!': out += '\\', out += char(cp); continue;
        case '\t': out += "\\t"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case ' ': out += i == 0 ? "\\ " : " "; continue;
        default: break;
        }
        if (cp < 0x100) {
            out += char(cp);
        } else if (cp < 0x10000) {
            u(uint32_t(cp));
        } else {
            u(0xD800 + ((uint32_t(cp) - 0x10000) >> 10));
            u(0xDC00 + ((uint32_t(cp) - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// A folder we may empty (remove what it holds): faccessat with the effective
// ids, as the removal runs; a read-only file system says so too, and an
// append-only or immutable folder, which keeps its names from everyone.
void check_may_empty(const sysio::Folder &folder, const std::string &name) {
    if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) throw SysError(errno, name);
    sysio::refuse_locked(folder, name);
}

// An older dataset, held as `old`, that could not be removed once the new one
// is complete is refused before anything is written: its own folder, and the
// folders made for it in secondary storage that are ours to remove, must be
// ours to empty. (finish() still puts it back whole should removing it fail
// all the same.)
void check_replaceable(const sysio::Folder &old, const fs::path &target, const std::string &name) {
    check_may_empty(old, name);
    const std::optional<Definition> d = own_definition(old);
    if (!d) return;  // no description of ours: only its own folder goes
    for (const std::string &f : d->folders) {
        if (f == ".") continue;
        // a secondary folder is a path the description names: walked from its start
        if (const std::optional<sysio::Chain> chain = reach_listed(f, target)) check_may_empty(chain->leaf(), name);
    }
}

// What entry `name` of `parent` (the target, `target`) is before a new dataset
// is made for it: nothing, or a dataset (also one left half made) that may be
// replaced. Seen through the folder held, never by the target's path again.
void check_target(const sysio::Folder &parent, const std::string &name, const fs::path &target,
                  const std::string &dir, const std::string &given) {
    struct stat st;
    if (!parent.lstat(name, st)) {
        if (errno != ENOENT) throw SysError(errno, given);
        return;
    }
    if (!S_ISDIR(st.st_mode)) throw SysError(EEXIST, dir);
    // nothing of another user's becomes part of the writer's dataset
    if (st.st_uid != ::geteuid()) throw SysError(EPERM, given);
    sysio::Folder old;
    try {
        old = parent.folder(name);
    } catch (const sysio::Refused &) {  // no longer a folder
        throw SysError(EEXIST, dir);
    } catch (const SysError &e) {
        throw SysError(e.err, dir);
    }
    // a folder with other content is never taken over
    if (!old.lstat(FILE_PROPERTIES, st) || !S_ISREG(st.st_mode)) {
        std::vector<std::string> entries;
        try {
            entries = old.list();
        } catch (const SysError &e) {
            throw SysError(e.err, dir);
        }
        if (!std::all_of(entries.begin(), entries.end(), dataset_file)) throw SysError(EEXIST, dir);
    }
    check_older_dataset(old, given);
    check_replaceable(old, target, given);
}

// The folder VirtualFolders.xml will list for the extents of the dataset at
// `target` in the secondary folder `root` (given as `given`): text that XML
// holds, and that reads back from the list as it is (readers part a double
// quote from the rest of its value, XML reads a carriage return as a line end).
void check_listed(const fs::path &root, const fs::path &target, const std::string &given) {
    Definition d;
    d.folders = {(root / target.relative_path()).native()};
    std::string fault = xml_fault(d.folders[0]);
    if (fault.empty() && d.folders[0].find('"') != std::string::npos)
        fault = "holds a double quote, which a list of the description does not keep";
    if (fault.empty()) {
        Definition back;
        parse_virtual_folders(virtual_folders_xml(d), back);
        if (back.folders != d.folders) fault = "would read back from the description as another folder";
    }
    if (!fault.empty())
        throw sysio::Refused(given, "cannot hold the dataset's extents: the folder for them there, " + d.folders[0] +
                                        ", " + fault);
}

void write_count(const sysio::Folder &dir, const char *name, int64_t n) {
    char b[8];
    std::memcpy(b, &n, 8);
    write_file_atomic(dir, name, std::string(b, 8));
}

}  // namespace

Dataset Dataset::create(const std::string &dir, Definition def, const std::vector<std::string> &secondaries,
                        int64_t extent_target) {
    if (extent_target < 1) throw std::invalid_argument("extents of " + std::to_string(extent_target) + " bytes");
    // through a link to the folder it names, so the link stays a link; a
    // link of another user's is refused (a Way). The folder that holds the
    // target is held from here on: nothing the write reaches is looked at or
    // opened by its path again.
    std::string given = dir;
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    const sysio::Way way = sysio::Way::of(given);
    const fs::path target = absolute_path(way.spelt());
    if (!target.has_relative_path()) throw SysError(EEXIST, dir);
    const std::string name = target.filename();
    sysio::Folder parent, nearest;
    std::vector<std::string> missing;  // the folders from `nearest` down to the target's, where it is not there
    try {
        // a path that ends in "." or ".." (or at a link whose text does) leads
        // to the folder itself: the folder that holds it is a walk of its own
        parent = way.name() == name ? way.folder(target.parent_path()) : sysio::Folder::named(target.parent_path());
    } catch (const SysError &e) {
        if (e.err != ENOENT) throw SysError(e.err, given);
        // the way held as far as it is there, to be made on from there
        nearest = sysio::Folder::nearest(target.parent_path(), missing);
    }
    // Everything is checked before anything changes on disk, the sweep
    // included: the build folder is made beside the target, and the extents
    // below the secondary folders, where a name made could go again.
    if (parent) sysio::refuse_locked(parent, given);
    const fs::path resolved = absolute_path(way.physical());
    std::vector<SecondaryRoot> roots;
    for (const auto &s : secondaries)
        roots.push_back(s == "." ? SecondaryRoot() : check_secondary(s, target, resolved, given));
    for (size_t i = 0; i < roots.size(); ++i)
        if (!roots[i].path.empty()) check_listed(roots[i].path, target, secondaries[i]);
    if (roots.empty()) roots.emplace_back();  // in the dataset folder
    {
        std::vector<sysio::Folder> room{parent ? parent : nearest};
        for (const SecondaryRoot &r : roots)
            if (r.deepest) room.push_back(r.deepest);
        check_room(dir, def, room);
    }
    validate(def);
    if (parent) {
        check_target(parent, name, target, dir, given);
        sweep_builds(parent, name, target);
        check_target(parent, name, target, dir, given);  // one moved aside by a killed write may be back
        // a dataset at its target has no record: one a replacement killed
        // before it swapped the two left names a hidden name it never gets
        try {
            const sysio::Folder there = parent.folder(name);
            if (sysio::own_entry(there.stat())) sysio::remove_record(there);
        } catch (const std::exception &) {
        }
    } else {
        // made one at a time through the folders held, each proven the one made
        parent = made_way(nearest, missing, target.parent_path()).leaf();
    }
    // a folder made for the dataset that another user exchanged for one of
    // theirs (or for an older one of the writer's) as it was made
    const auto not_made = [&] {
        return FormatError(given + ": a folder made for it was replaced by another as it was made, so nothing is "
                                   "written into it");
    };

    Dataset ds;
    auto place = std::make_unique<Place>();
    place->parent = parent;
    std::string build;
    for (int tries = 0;; ++tries) {
        build = sysio::name_beside(name);
        try {
            place->build = parent.make(build);
            break;
        } catch (const SysError &e) {
            if (e.err != EEXIST || tries == 100) throw SysError(e.err, dir);
        } catch (const sysio::NotMade &) {
            throw not_made();
        }
    }
    ds.dir_ = place->build.path();
    ds.target_ = target;
    ds.given_ = given;
    ds.held_ = std::make_shared<Held>();
    Place &p = *(ds.held_->place = std::move(place));
    try {
        // first of all: a sweep takes the folder for ours by it alone
        sysio::write_record(p.build, {build}, p.build / sysio::RECORD);
        def.folders.clear();
        // a secondary folder holds the extents under the dataset's own absolute path
        std::vector<std::string> below = names_of(target.relative_path());
        below.push_back(build.substr(2, build.find('~', 2) - 2));  // the build's writer names its own folder
        for (const SecondaryRoot &r : roots) {
            fs::path f = r.path;
            for (const std::string &b : below) f /= b;
            def.folders.push_back(r.path.empty() ? "." : f.native());
        }
        ds.def_ = def;
        // first, so that a sweep after a kill finds the folders made for it
        write_file_atomic(p.build, VIRTUAL_FOLDERS_XML, virtual_folders_xml(ds.def_));
        std::vector<std::string> made{sysio::this_boot(), identity_text(p.build)};
        for (const SecondaryRoot &r : roots) {
            if (r.path.empty()) {
                p.chains.emplace_back();
                p.ways.emplace_back();
                made.insert(made.end(), {".", ""});
                made.insert(made.end(), WAY_PARTS, "");
                continue;
            }
            try {
                // the secondary folder, made where it is missing, through the folders held
                p.ways.push_back(made_way(r.nearest, r.missing, r.path));
                p.chains.push_back(sysio::Chain::reach(p.ways.back().leaf(), below, true, below.size() - 1));
            } catch (const SysError &e) {
                throw SysError(e.err, given);  // a folder of ours, or on the way to one
            } catch (const sysio::NotMade &) {
                throw not_made();
            }
            made.insert(made.end(), {identity_text(p.chains.back().leaf()), p.chains.back().made()});
            record_way(p.ways.back(), made);
        }
        ds.made_ = joined(made);

        Definition &d = ds.def_;
        const int64_t nfr = d.nframes();
        const int64_t frame_bytes = d.ntraces() * d.trace_bytes();
        const int64_t nfold = static_cast<int64_t>(d.folders.size());
        int64_t per = std::min(nfr, std::max<int64_t>(1, extent_target / frame_bytes));
        int64_t next = (nfr + per - 1) / per;
        if (next < nfold) {
            next = std::min(nfr, nfold);
            per = (nfr + next - 1) / next;
        }
        next = (nfr + per - 1) / per;
        for (Extents *e : {&d.traces, &d.trace_headers}) {
            int64_t bytes_per_frame = e == &d.traces ? frame_bytes : d.ntraces() * d.header_length;
            e->maxpos = nfr * bytes_per_frame;
            e->extsize = per * bytes_per_frame;
            e->maxfile = e->maxpos > 0 ? next : 0;
            // empty: each grows as its frames are written
            for (int64_t k = 0; k < e->maxfile; ++k)
                p.folder(static_cast<size_t>(k % nfold)).open(e->name + std::to_string(k), O_WRONLY | O_CREAT | O_EXCL, 0644).close();
        }
        // every frame unwritten until its write
        write_file_atomic(p.build, TRACE_MAP, std::string(static_cast<size_t>(nfr) * 4, '\xff'));
        write_count(p.build, UNFINISHED, nfr);
        // written out, not sparse: its blocks are taken now
        sysio::File note = p.build.open(FAILURE_NOTE, O_WRONLY | O_CREAT | O_EXCL, 0644);
        note.write(std::string(static_cast<size_t>(FAILURE_NOTE_ROOM), '\0').data(),
                   static_cast<size_t>(FAILURE_NOTE_ROOM));
        note.close();
        write_file_atomic(p.build, TRACE_FILE_XML, extents_xml(d.traces));
        write_file_atomic(p.build, TRACE_HEADERS_XML, extents_xml(d.trace_headers));
        write_file_atomic(p.build, NAME_PROPERTIES,
                          "#JavaSeis Name Properties\nDescriptiveName=" + properties_escape(d.name) + "\n");
        write_file_atomic(p.build, STATUS_PROPERTIES, "#JavaSeis Status Properties\nHasTraces=false\n");
        write_file_atomic(p.build, FILE_PROPERTIES, file_properties_xml(d));
    } catch (const SysError &e) {
        ds.remove_build();
        throw ds.in_place_name(e);
    } catch (...) {
        ds.remove_build();
        throw;
    }
    return ds;
}

}  // namespace js
