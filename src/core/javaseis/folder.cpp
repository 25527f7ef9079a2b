// The folder of a dataset: opened and checked against its files, laid out anew
// beside its target, moved into place when complete (an older dataset there
// cleared away as a whole, or not at all; nothing else).
#include "core/javaseis/dataset.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/javaseis/fileio.hpp"
#include "core/sysio/folder.hpp"
#include "core/sysio/hidden.hpp"
#include "core/sysio/links.hpp"
#include "core/sysio/replace.hpp"

namespace js {

using sysio::FormatError;
using sysio::SysError;

struct Dataset::Held {
    std::mutex lock;
    std::unique_ptr<Place> place;
};

namespace {

namespace fs = std::filesystem;

// Extents hold whole frames and stay below this size where a frame allows.
const int64_t EXTENT_TARGET = int64_t(512) << 20;

std::string properties_escape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' || c == '=' || c == ':' || c == '#' || c == '!' || (c == ' ' && i == 0))
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool digits_after(const std::string &name, const std::string &stem) {
    return name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
           name.find_first_not_of("0123456789.", stem.size()) == std::string::npos;
}

// A file a dataset of ours may hold (a dataset left half made included).
bool dataset_file(const std::string &name) {
    for (const char *f : {FILE_PROPERTIES, TRACE_FILE_XML, TRACE_HEADERS_XML, VIRTUAL_FOLDERS_XML, TRACE_MAP,
                          NAME_PROPERTIES, STATUS_PROPERTIES, UNFINISHED, FAILURE_NOTE, sysio::RECORD}) {
        if (name == f || digits_after(name, std::string(f) + ".tmp")) return true;
    }
    return digits_after(name, "TraceFile") || digits_after(name, "TraceHeaders");
}

bool extent_file(const std::string &name) {
    return digits_after(name, "TraceFile") || digits_after(name, "TraceHeaders");
}

// A name of `kind`, also under a hidden name of ours (moved aside, or half written).
bool of_kind(const std::string &name, bool (*kind)(const std::string &)) {
    if (kind(name)) return true;
    const sysio::HiddenName h = sysio::hidden_name(name);
    return h.ours && kind(h.end);
}

bool is_folder(const fs::path &p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

fs::path absolute_path(const fs::path &p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) throw SysError(ec.value(), p);
    abs = abs.lexically_normal();
    if (abs.filename().empty() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
    return abs;
}

// A dataset's path as create() spells its target, and the folders it lists
// are spelt after: its links followed, absolute.
fs::path spelt_target(const std::string &dir) {
    std::string given = dir;
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    return absolute_path(sysio::follow_links(given));
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> names_of(const fs::path &relative) {
    std::vector<std::string> out;
    for (const fs::path &p : relative) out.push_back(p.native());
    return out;
}

// A folder in secondary storage listed for the dataset at `target`
// (absolute): the secondary folder given, and the names below it to the
// folder, named after the dataset's path (the folder of that path, or a
// build's own folder below it). None for a folder not spelt as we spell those
// (absolute, no "..") or made for another dataset.
struct Secondary {
    std::string root;
    std::vector<std::string> names;
    bool extra = false;  // a build's own folder below the dataset's
    // index of the folder of the dataset's own path in the chain (its root 0)
    size_t own() const { return names.size() - (extra ? 1 : 0); }
};

std::optional<Secondary> secondary_of(const std::string &folder, const fs::path &target) {
    const fs::path f = folder;
    if (!f.is_absolute() || f != f.lexically_normal()) return std::nullopt;
    const std::string &t = target.native();
    Secondary s;
    if (ends_with(f.native(), t)) {
        s.root = f.native().substr(0, f.native().size() - t.size());
    } else if (ends_with(f.parent_path().native(), t)) {
        s.root = f.parent_path().native().substr(0, f.parent_path().native().size() - t.size());
        s.extra = true;
    } else {
        return std::nullopt;
    }
    s.names = names_of(fs::path(f.native().substr(s.root.size())).relative_path());
    return s;
}

// The chain of a listed folder reached again, without following a link; the
// folder of the dataset's own path there and all below it this user's own.
// None where it cannot be reached so: nothing of it is ours to touch.
std::optional<sysio::Chain> reach_listed(const std::string &folder, const fs::path &target) {
    const std::optional<Secondary> s = secondary_of(folder, target);
    if (!s) return std::nullopt;
    try {
        return sysio::Chain::reach(sysio::Folder::named(s->root), s->names, false, s->own());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The entries of `dir`, none when it cannot be read: what is cleared away
// where it cannot be listed is left as it is.
std::vector<std::string> entries_of(const sysio::Folder &dir) {
    try {
        return dir.list();
    } catch (const std::exception &) {
        return {};
    }
}

// The files in `dir` that `kind` names (also under a hidden name of ours),
// this user's own, removed; links, folders and others' files stay, and so
// does the record, which goes last.
void remove_files(const sysio::Folder &dir, bool (*kind)(const std::string &)) {
    for (const std::string &n : entries_of(dir)) {
        struct stat st;
        if (n != sysio::RECORD && of_kind(n, kind) && dir.lstat(n, st) && sysio::own_entry(st, false))
            (void)dir.remove(n);
    }
}

// Everything in `dir` but `keep`, folders with what they hold (a build of
// ours holds none but what went wrong).
void clear(const sysio::Folder &dir, const std::vector<std::string> &keep = {}) {
    for (const std::string &n : entries_of(dir)) {
        if (std::find(keep.begin(), keep.end(), n) != keep.end() || dir.remove(n)) continue;
        try {
            clear(dir.folder(n));
        } catch (const std::exception &) {
        }
        (void)dir.remove_folder(n);
    }
}

// Entry `name` of `parent` removed when it is the folder `held` (and empty).
void remove_held(const sysio::Folder &parent, const std::string &name, const sysio::Folder &held) {
    struct stat st;
    try {
        const sysio::Identity id = held.identity();
        if (parent.lstat(name, st) && S_ISDIR(st.st_mode) && st.st_dev == id.dev && st.st_ino == id.ino)
            (void)parent.remove_folder(name);
    } catch (const SysError &) {
    }
}

// A build of ours, entry `name` of `parent` held as `build`, removed: what it
// holds, then its record (a kill on the way leaves what a sweep knows for
// ours), then the folder.
void remove_whole(const sysio::Folder &parent, const std::string &name, const sysio::Folder &build) {
    clear(build, {sysio::RECORD});
    sysio::remove_record(build);
    remove_held(parent, name, build);
}

// The descriptions of a dataset, by name, read by `read` ("" for a
// VirtualFolders.xml that is not there).
template <class Read, class Has>
std::vector<std::string> descriptions(Read &&read, Has &&has) {
    return {read(FILE_PROPERTIES), read(TRACE_FILE_XML), read(TRACE_HEADERS_XML),
            has(VIRTUAL_FOLDERS_XML) ? read(VIRTUAL_FOLDERS_XML) : std::string()};
}

// What a build, or a dataset moved aside, held open, says of itself: its
// definition when it and its descriptions are this user's own (never what
// another user wrote there), else none.
std::optional<Definition> own_definition(const sysio::Folder &dir) {
    try {
        if (!sysio::own_entry(dir.stat())) return std::nullopt;
        const auto own_file = [&](const char *name) {
            struct stat st;
            return dir.lstat(name, st) && sysio::own_entry(st, false);
        };
        for (const char *f : {FILE_PROPERTIES, TRACE_FILE_XML, TRACE_HEADERS_XML})
            if (!own_file(f)) return std::nullopt;
        struct stat st;
        if (dir.lstat(VIRTUAL_FOLDERS_XML, st) && !own_file(VIRTUAL_FOLDERS_XML)) return std::nullopt;
        const std::vector<std::string> state = descriptions(
            [&](const char *name) { return read_description(dir, name); }, own_file);
        return Dataset::restore(dir.path(), state).def();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The folders a build (or a dataset moved aside) lists in its
// VirtualFolders.xml, also when that was moved aside itself: this user's own
// file only; none when there is none that reads.
std::vector<std::string> listed_folders(const sysio::Folder &dir) {
    try {
        for (const std::string &n : dir.list()) {
            struct stat st;
            if ((n == VIRTUAL_FOLDERS_XML || sysio::hidden_name(n).end == VIRTUAL_FOLDERS_XML) && dir.lstat(n, st) &&
                sysio::own_entry(st, false)) {
                Definition d;
                parse_virtual_folders(read_description(dir, n), d);
                return d.folders;
            }
        }
    } catch (const std::exception &) {
    }
    return {};
}

// A build (or a dataset moved aside) that a killed writer of ours left beside
// `target`, entry `name` of `parent`, as its record shows: its extents in the
// secondary folders made for it, but for those that `in_use` (the dataset now
// at `target`) lists, go with the empty folders on the way to them, then its
// own dataset files, its record last. Anything else in it stays, and the
// folder with it. A folder without a record of ours naming `name` stays whole.
void remove_leftover(const sysio::Folder &parent, const std::string &name, const fs::path &target,
                     const std::vector<std::string> &in_use) {
    sysio::Folder dir;
    try {
        dir = parent.folder(name);
        if (!sysio::own_entry(dir.stat()) || !sysio::holds_record(dir, name)) return;
    } catch (const std::exception &) {
        return;
    }
    for (const std::string &f : listed_folders(dir)) {
        if (std::find(in_use.begin(), in_use.end(), f) != in_use.end()) continue;
        if (const std::optional<sysio::Chain> chain = reach_listed(f, target)) {
            remove_files(chain->leaf(), &extent_file);
            chain->remove_empty(1);  // never the secondary folder given
        }
    }
    remove_files(dir, &dataset_file);
    sysio::remove_record(dir);
    remove_held(parent, name, dir);
}

// What killed writers of the dataset at `target`, entry `name` of `parent`,
// left beside it: hidden files (sysio::sweep), and hidden folders with what
// they made in secondary storage; this user's own only.
void sweep_builds(const sysio::Folder &parent, const std::string &name, const fs::path &target,
                  Dataset (*describe)(const std::string &)) {
    const std::vector<std::string> left = sysio::sweep(parent, name);
    if (left.empty()) return;
    std::vector<std::string> in_use;
    try {
        in_use = describe(target).def().folders;
    } catch (const std::exception &) {
    }
    for (const std::string &entry : left) remove_leftover(parent, entry, target, in_use);
}

// A folder we may empty (remove what it holds): faccessat with the effective
// ids, as the removal runs; a read-only file system says so too, and an
// append-only or immutable folder, which keeps its names from everyone.
void check_may_empty(const fs::path &folder, const std::string &name) {
    if (!is_folder(folder)) return;
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) throw SysError(errno, name);
    sysio::refuse_locked(folder, name);
}

// An older dataset at `target` that could not be removed once the new one is
// complete is refused before anything is written: its own folder, and the
// folders made for it in secondary storage that are ours to remove, must be
// ours to empty. (finish() still puts it back whole should removing it fail
// all the same.)
void check_replaceable(const fs::path &target, const std::string &name) {
    check_may_empty(target, name);
    std::optional<Definition> d;
    try {
        d = own_definition(sysio::Folder::named(target));
    } catch (const std::exception &) {
    }
    if (!d) return;  // no description of ours: only its own folder goes
    for (const std::string &f : d->folders) {
        if (f == ".") continue;
        if (const std::optional<sysio::Chain> chain = reach_listed(f, target)) {
            const sysio::Folder &leaf = chain->leaf();
            if (::faccessat(leaf.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) throw SysError(errno, name);
            sysio::refuse_locked(leaf, name);
        }
    }
}

// What the target is before a new dataset is made for it: nothing, or a
// dataset (also one left half made) that may be replaced.
void check_target(const fs::path &target, const std::string &dir, const std::string &given) {
    if (is_folder(target)) {
        // nothing of another user's becomes part of the writer's dataset
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0 && st.st_uid != ::geteuid()) throw SysError(EPERM, given);
        // a folder with other content is never taken over
        if (!is_file(target / FILE_PROPERTIES)) {
            std::vector<std::string> entries;
            try {
                entries = sysio::Folder::named(target).list();
            } catch (const SysError &e) {
                throw SysError(e.err, dir);
            }
            if (!std::all_of(entries.begin(), entries.end(), dataset_file)) throw SysError(EEXIST, dir);
        }
        check_replaceable(target, given);
    } else {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) throw SysError(EEXIST, dir);
    }
}

// A secondary folder `given` of a new dataset at `target` (absolute, as the
// chain spells it; `resolved`: its links and folders resolved), checked before
// anything is made: a folder (or a path where one can be made), whose chain of
// folders named after the dataset's path passes no link and nothing but
// folders, whose folder of the dataset's own path is this user's if it is
// there, and whose extents would not lie inside the dataset. Returns the
// folder, absolute.
fs::path check_secondary(const std::string &given, const fs::path &target, const fs::path &resolved,
                         const std::string &name) {
    // its links are followed only where their owners may be trusted (a Way)
    const sysio::Way way = sysio::Way::of(given, true);
    const fs::path root = absolute_path(given);
    const auto shown = [&](const fs::path &p) { return p == root ? given : p.native(); };
    // the folder, or the nearest one above it that is there
    fs::path there = root;
    struct stat st;
    while (::stat(there.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) throw SysError(errno, shown(there));
        if (::lstat(there.c_str(), &st) == 0)
            throw sysio::Refused(shown(there), "is not a folder: it is a symbolic link that leads nowhere");
        there = there.parent_path();
    }
    if (!S_ISDIR(st.st_mode))
        throw sysio::Refused(shown(there), std::string("is not a folder: it is ") + sysio::kind_of(st.st_mode));
    // where its extents would lie, every link resolved
    const fs::path chain = fs::path(way.physical()).lexically_normal() / target.relative_path();
    const fs::path inside = chain.lexically_relative(resolved);
    if (!inside.empty() && *inside.begin() != "..")
        throw sysio::Refused(given, "cannot hold the dataset's extents: they would lie inside the dataset itself");
    if (there != root) {
        sysio::refuse_locked(there, name);
        return root;
    }
    // the chain as far as it is there
    const std::vector<std::string> names = names_of(target.relative_path());
    fs::path p = root;
    for (size_t i = 0; i < names.size(); ++i) {
        if (::lstat((p / names[i]).c_str(), &st) != 0) {
            if (errno != ENOENT) throw SysError(errno, (p / names[i]).native());
            break;
        }
        p /= names[i];
        if (S_ISLNK(st.st_mode))
            throw sysio::Refused(p, "is a symbolic link: the folders of a secondary chain are reached without following one");
        if (!S_ISDIR(st.st_mode))
            throw sysio::Refused(p, std::string("is not a folder: it is ") + sysio::kind_of(st.st_mode));
        if (i + 1 == names.size() && st.st_uid != ::geteuid())
            throw sysio::Refused(p, "is another user's folder: the folder made for a dataset must be its writer's own");
    }
    sysio::refuse_locked(p, name);
    return root;
}

// The older dataset at `name` of `parent` that a new one replaces, held: a
// folder of this user's own (the new one takes on nothing of another user's:
// EPERM naming the target), else EEXIST.
sysio::Folder older_dataset(const sysio::Folder &parent, const std::string &name, const std::string &given) {
    struct stat st;
    if (!parent.lstat(name, st)) throw SysError(errno, given);
    if (!S_ISDIR(st.st_mode)) throw SysError(EEXIST, given);
    if (st.st_uid != ::geteuid()) throw SysError(EPERM, given);
    const sysio::Folder old = parent.folder(name);
    const struct stat now = old.stat();
    if (now.st_uid != ::geteuid() || now.st_dev != st.st_dev || now.st_ino != st.st_ino) throw SysError(EPERM, given);
    return old;
}

// The dataset that a new one replaces, `dir`, now entry `old` of `parent`
// (else it was swapped for another meanwhile: refused), moved aside piece by
// piece to go once all of it could be (a rename within a folder needs the
// rights of a removal there): its extents in the secondary folders made for
// `target` that are this user's own, and its own files; a user's own other
// entries move on to the new dataset's folder `now` (another user's entry
// refuses the replacement, EPERM naming it in the dataset). A piece that
// cannot be moved throws, and `moves` then puts everything back. Once the
// moves are kept, the extents go, then the folders made for them, and only
// then the description that names those (a sweep after a kill on the way
// finds them through it), and last its record.
void set_aside_replaced(const sysio::Folder &parent, const std::string &old, const sysio::Folder &dir,
                        const sysio::Folder &now, const fs::path &target, const std::string &name,
                        sysio::Moves &moves) {
    struct stat st;
    const sysio::Identity id = dir.identity();
    if (!parent.lstat(old, st) || st.st_dev != id.dev || st.st_ino != id.ino) throw SysError(EPERM, name);
    // no description of ours: only the files of its own folder go
    const Definition d = own_definition(dir).value_or(Definition());
    for (const std::string &f : d.folders) {
        if (f == ".") continue;
        const std::optional<sysio::Chain> chain = reach_listed(f, target);
        if (!chain) continue;
        for (const Extents *e : {&d.traces, &d.trace_headers})
            for (int64_t k = 0; k < e->maxfile; ++k) {
                const std::string n = e->name + std::to_string(k);
                if (chain->leaf().lstat(n, st) && sysio::own_entry(st, false)) moves.set_aside(chain->leaf(), n, name);
            }
        moves.remove_folders_when_kept(*chain, 1);
    }
    for (const std::string &n : dir.list()) {
        if (n == sysio::RECORD) continue;
        if (dataset_file(n)) {
            moves.set_aside(dir, n, name);
            continue;
        }
        if (!dir.lstat(n, st)) throw SysError(errno, name + "/" + n);
        if (st.st_uid != ::geteuid()) throw SysError(EPERM, name + "/" + n);
        if (now.lstat(n, st)) throw SysError(EEXIST, name);
        moves.move(dir, n, now, n, name);
    }
    moves.remove_when_kept(dir, sysio::RECORD);
    moves.remove_when_kept(parent, old);
}

std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) out += p + '\0';
    return out;
}

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = s.find('\0', at)) != std::string::npos; at = end + 1) out.push_back(s.substr(at, end - at));
    return out;
}

// The parts of a text with `sep` between them ("" holds none).
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    for (size_t at = 0;;) {
        const size_t end = s.find(sep, at);
        out.push_back(s.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

std::string identity_text(const sysio::Folder &f) {
    const sysio::Identity id = f.identity();
    return std::to_string(id.dev) + " " + std::to_string(id.ino);
}

// Whether `f`, reached again, is the folder whose identity_text() is `was`
// (`boot`: where that was taken): this user's, the same inode, and where
// device numbers mean the same here (one machine, one boot), the same device.
bool same_folder(const sysio::Folder &f, const std::string &was, const std::string &boot) {
    const struct stat st = f.stat();
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(was.c_str(), "%llu %llu", &dev, &ino) != 2) return false;
    const bool comparable = !boot.empty() && boot == sysio::this_boot();
    return st.st_uid == ::geteuid() && st.st_ino == ino && (!comparable || st.st_dev == dev);
}

FormatError no_longer_made(const std::string &given, const std::string &folder, const char *so) {
    return FormatError(given + ": " + folder + " is no longer the folder made for this dataset (it was moved or "
                                               "replaced meanwhile), so " + so);
}

void write_count(const sysio::Folder &dir, const char *name, int64_t n) {
    char b[8];
    std::memcpy(b, &n, 8);
    write_file_atomic(dir, name, std::string(b, 8));
}

}  // namespace

Dataset Dataset::describe(const std::string &dir) {
    const fs::path root = dir;
    std::error_code ec;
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

Dataset Dataset::restore(const std::string &dir, const std::vector<std::string> &state) {
    if (state.size() != 4 && state.size() != 6 && state.size() != 8)
        throw FormatError("dataset state of " + std::to_string(state.size()) + " parts");
    Dataset ds;
    ds.dir_ = dir;
    if (state.size() == 6) {  // opened: how its folders are spelt, and whose they are
        ds.spelt_ = state[4];
        char *end = nullptr;
        ds.owner_ = static_cast<uid_t>(std::strtoul(state[5].c_str(), &end, 10));
        if (state[5].empty() || *end) throw FormatError("dataset state without the owner of its folder");
    } else if (state.size() == 8) {  // being built: where, where it goes, and what it made
        ds.dir_ = state[4];
        ds.target_ = state[5];
        ds.given_ = state[6];
        ds.made_ = state[7];
        ds.held_ = std::make_shared<Held>();
    }
    Definition &d = ds.def_;
    parse_file_properties(state[0], d);
    parse_extents(state[1], TRACE_FILE_XML, d.traces);
    parse_extents(state[2], TRACE_HEADERS_XML, d.trace_headers);
    if (!state[3].empty()) parse_virtual_folders(state[3], d);
    validate(d);
    validate_extents(d);
    return ds;
}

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

namespace {

// How create() records a chain for a copy to reach it again: its root's
// path, its names, which of them it made, and what those are.
const size_t WAY_PARTS = 4;

void record_way(const sysio::Chain &way, std::vector<std::string> &made) {
    std::string names, ids;
    for (size_t i = 0; i < way.names().size(); ++i) {
        names += (i ? "/" : "") + way.names()[i];
        ids += (i ? "," : "") + identity_text(way.at(i + 1));
    }
    made.insert(made.end(), {way.at(0).path(), names, way.made(), ids});
}

}  // namespace

// made_: the boot, the build's identity, then for each folder its identity
// and which of its chain's folders were made, and the way to its secondary
// folder (record_way; "." and empty ones for the build itself).
const Dataset::Place &Dataset::place() const {
    std::lock_guard<std::mutex> hold(held_->lock);
    if (held_->place) return *held_->place;
    const std::vector<std::string> made = split(made_);
    const size_t n = def_.folders.size(), per = 2 + WAY_PARTS;
    if (made.size() != 2 + per * n) throw FormatError(given_ + ": dataset state without the folders it was made in");
    const auto moved = [&](const sysio::Folder &f) {
        return no_longer_made(given_, f.path(), "no frame is written through it");
    };
    auto p = std::make_unique<Place>();
    p->parent = sysio::Folder::named(target_.parent_path());
    p->build = p->parent.folder(dir_.filename());
    if (!same_folder(p->build, made[1], made[0])) throw moved(p->build);
    for (size_t i = 0; i < n; ++i) {
        const std::string *m = &made[2 + per * i];
        if (def_.folders[i] == ".") {
            p->chains.emplace_back();
            p->ways.emplace_back();
            continue;
        }
        const std::optional<Secondary> s = secondary_of(def_.folders[i], target_);
        if (!s) throw FormatError(given_ + ": " + def_.folders[i] + " is no secondary folder made for this dataset");
        // the folders made on the way, each the very one made
        std::vector<std::string> names;
        if (!m[3].empty()) names = names_of(fs::path(m[3]));
        const sysio::Chain way = sysio::Chain::reach(sysio::Folder::named(m[2]), names, false, SIZE_MAX, m[4]);
        const std::vector<std::string> ids = split(m[5], ',');
        if (ids.size() != names.size()) throw FormatError(given_ + ": dataset state without the folders it was made in");
        for (size_t j = 0; j < names.size(); ++j)
            if (way.made()[j] == '1' && !same_folder(way.at(j + 1), ids[j], made[0])) throw moved(way.at(j + 1));
        p->chains.push_back(sysio::Chain::reach(way.leaf(), s->names, false, s->own(), m[1]));
        p->ways.push_back(way);
        if (!same_folder(p->chains.back().leaf(), m[0], made[0])) throw moved(p->chains.back().leaf());
    }
    held_->place = std::move(p);
    return *held_->place;
}

// The build folder alone, the very one made, without the secondary folders
// that place() reaches too: where a frame that gave the dataset up left its note.
sysio::Folder Dataset::build_folder() const {
    const std::vector<std::string> made = split(made_);
    if (made.size() < 2) throw FormatError(given_ + ": dataset state without the folders it was made in");
    sysio::Folder build = sysio::Folder::named(target_.parent_path()).folder(dir_.filename());
    if (!same_folder(build, made[1], made[0]))
        throw no_longer_made(given_, build.path(), "no frame is written through it");
    return build;
}

Dataset Dataset::create(const std::string &dir, Definition def, const std::vector<std::string> &secondaries) {
    check_room(dir, def, secondaries);
    validate(def);
    // through a link to the folder it names, so the link stays a link; a
    // link of another user's is refused (a Way)
    std::string given = dir;
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    const sysio::Way way = sysio::Way::of(given);
    const fs::path target = absolute_path(way.spelt());
    if (!target.has_relative_path()) throw SysError(EEXIST, dir);
    const std::string name = target.filename();
    // Everything is checked before anything changes on disk, the sweep
    // included: the build folder is made beside the target, and the extents
    // below the secondary folders, where a name made could go again.
    sysio::refuse_locked(target.parent_path(), given);
    const fs::path resolved = absolute_path(way.physical());
    std::vector<fs::path> roots;
    for (const auto &s : secondaries) roots.push_back(s == "." ? fs::path() : check_secondary(s, target, resolved, given));
    if (roots.empty()) roots.emplace_back();  // in the dataset folder
    check_target(target, dir, given);
    sysio::Folder parent;
    try {
        parent = sysio::Folder::named(target.parent_path());
    } catch (const SysError &e) {
        if (e.err != ENOENT) throw SysError(e.err, given);
    }
    if (parent) {
        sweep_builds(parent, name, target, &Dataset::describe);
        check_target(target, dir, given);  // one moved aside by a killed write may be back
        // a dataset at its target has no record: one a replacement killed
        // before it swapped the two left names a hidden name it never gets
        try {
            const sysio::Folder there = parent.folder(name);
            if (sysio::own_entry(there.stat())) sysio::remove_record(there);
        } catch (const std::exception &) {
        }
    } else {
        make_dirs(target.parent_path());
        parent = sysio::Folder::named(target.parent_path());
    }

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
        for (const fs::path &r : roots) {
            fs::path f = r;
            for (const std::string &b : below) f /= b;
            def.folders.push_back(r.empty() ? "." : f.native());
        }
        ds.def_ = def;
        // first, so that a sweep after a kill finds the folders made for it
        write_file_atomic(p.build, VIRTUAL_FOLDERS_XML, virtual_folders_xml(ds.def_));
        std::vector<std::string> made{sysio::this_boot(), identity_text(p.build)};
        for (const fs::path &r : roots) {
            if (r.empty()) {
                p.chains.emplace_back();
                p.ways.emplace_back();
                made.insert(made.end(), {".", ""});
                made.insert(made.end(), WAY_PARTS, "");
                continue;
            }
            try {
                // the secondary folder, made where it is missing, through the folders held
                p.ways.push_back(sysio::Chain::toward(r));
                p.chains.push_back(sysio::Chain::reach(p.ways.back().leaf(), below, true, below.size() - 1));
            } catch (const SysError &e) {
                throw SysError(e.err, given);  // a folder of ours, or on the way to one
            }
            made.insert(made.end(), {identity_text(p.chains.back().leaf()), p.chains.back().made()});
            record_way(p.ways.back(), made);
        }
        ds.made_ = joined(made);

        Definition &d = ds.def_;
        const int64_t nfr = d.nframes();
        const int64_t frame_bytes = d.ntraces() * d.trace_bytes();
        const int64_t nfold = static_cast<int64_t>(d.folders.size());
        int64_t per = std::min(nfr, std::max<int64_t>(1, EXTENT_TARGET / frame_bytes));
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

void Dataset::remove_made(const Place &p) const {
    for (size_t i = 0; i < p.chains.size(); ++i) {
        const sysio::Folder &f = p.folder(i);
        for (const Extents *e : {&def_.traces, &def_.trace_headers})
            for (int64_t k = 0; k < e->maxfile; ++k) (void)f.remove(e->name + std::to_string(k));
        if (!p.chains[i].empty()) p.chains[i].remove_empty(1, true);
    }
    // then the secondary folders made on the way to them, the last made first;
    // through the folders held, as they were made: only when empty
    for (auto w = p.ways.rbegin(); w != p.ways.rend(); ++w)
        if (!w->empty()) w->remove_empty(1, true);
}

void Dataset::remove_build() const {
    const Place &p = place();
    // the folder that names what was made elsewhere last, for a sweep after a kill
    remove_made(p);
    remove_whole(p.parent, dir_.filename(), p.build);
}

SysError Dataset::in_place_name(const SysError &e) const {
    if (!building()) return e;
    const auto below = [&](const std::string &folder) {
        return e.path.compare(0, folder.size(), folder) == 0 &&
               (e.path.size() == folder.size() || e.path[folder.size()] == '/');
    };
    if (below(dir_.native())) return SysError(e.err, given_ + e.path.substr(dir_.native().size()));
    // an extent in secondary storage is a file of the dataset as well
    for (const std::string &f : def_.folders)
        if (f != "." && below(f))
            return SysError(e.err, e.path.size() == f.size() ? given_ : given_ + "/" + fs::path(e.path).filename().native());
    return e;
}

void Dataset::finish(const std::vector<int32_t> &map) const {
    const Place &p = place();
    // a reader finds the extents by the folders the description names: each
    // must still lead there, without a link, or the dataset is given up
    for (size_t i = 0; i < p.chains.size(); ++i) {
        if (p.chains[i].empty()) continue;
        const std::optional<sysio::Chain> again = reach_listed(def_.folders[i], target_);
        const sysio::Identity was = p.chains[i].leaf().identity();
        if (!again || again->leaf().identity().dev != was.dev || again->leaf().identity().ino != was.ino)
            throw no_longer_made(given_, def_.folders[i], "the dataset cannot be completed");
    }
    const bool has_traces = std::any_of(map.begin(), map.end(), [](int32_t v) { return v > 0; });
    write_file_atomic(p.build, STATUS_PROPERTIES,
                      std::string("#JavaSeis Status Properties\nHasTraces=") + (has_traces ? "true" : "false") + "\n");
    // Into place, never over anything: over an older dataset of ours, which
    // goes whole or stays whole (then back in its place, the new one in the
    // build folder, given up by the caller), and never over another user's.
    // A dataset at its target carries no record.
    const std::string build = dir_.filename(), name = target_.filename();
    sysio::remove_record(p.build);
    sysio::Moves moves;
    sysio::Folder old;
    // what failed puts everything back as it was: the older dataset without
    // the record written for it, the build with its own
    const auto put_back = [&] {
        const bool undone = moves.undo();
        if (old) sysio::remove_record(old);
        if (undone) {
            try {
                sysio::write_record(p.build, {build}, given_);
            } catch (const SysError &) {
            }
        }
    };
    // In a folder others may write, the build's name may come to hold another
    // entry before the move, and the target's name after it: only the build
    // itself becomes the dataset.
    const sysio::Identity ours = p.build.identity();
    const auto holds_build = [&](const std::string &entry) {
        struct stat st;
        return p.parent.lstat(entry, st) && S_ISDIR(st.st_mode) && st.st_dev == ours.dev && st.st_ino == ours.ino;
    };
    const auto not_the_build = [&] {
        return FormatError(given_ + ": the folder it was built in was moved or replaced meanwhile, so the dataset "
                                    "cannot be completed");
    };
    try {
        if (!holds_build(build)) throw not_the_build();
        if (sysio::rename_new(p.parent, build, p.parent, name, given_)) {
            if (!holds_build(name)) {
                // what came there goes back where it was, over nothing
                try {
                    (void)sysio::rename_new(p.parent, name, p.parent, build, given_);
                } catch (const SysError &) {
                }
                throw not_the_build();
            }
        } else {
            old = older_dataset(p.parent, name, given_);
            // the names it is given, recorded before it has them
            const std::string aside = sysio::name_aside(name);
            sysio::write_record(old, {build, aside}, given_);
            moves.swap(p.parent, build, p.parent, name, given_, aside);
            if (!holds_build(name)) throw not_the_build();
            set_aside_replaced(p.parent, build, old, p.build, target_, given_, moves);
        }
    } catch (const SysError &e) {
        put_back();
        // an entry of the older dataset is named in it; all else is the dataset
        if (e.path.compare(0, given_.size() + 1, given_ + "/") == 0) throw;
        throw SysError(e.err, given_);
    } catch (...) {
        put_back();
        throw;
    }
    // no part of a complete dataset
    (void)p.build.remove(FAILURE_NOTE);
    (void)p.build.remove(UNFINISHED);
    moves.keep();
}

void Dataset::discard() const {
    // only while it is being built: once in place, the dataset is the user's
    if (!building()) return;
    try {
        const Place &p = place();
        struct stat st;
        if (!p.build.lstat(UNFINISHED, st)) {
            // in place, or given up by a failed frame: then only its note is left
            if (!recorded_failure().empty()) remove_whole(p.parent, dir_.filename(), p.build);
            return;
        }
        remove_build();
    } catch (const std::exception &) {
        // folders that are no longer the build's: nothing of it can be told apart
    }
}

std::string Dataset::give_up(const std::string &note) const {
    const std::string first = record_failure(note);
    const Place &p = place();
    struct stat st;
    if (!p.build.lstat(UNFINISHED, st)) return first;  // given up already, or in place
    // frames written from now on are refused (with the note); the rest goes
    (void)p.build.remove(UNFINISHED);
    remove_made(p);
    clear(p.build, {FAILURE_NOTE, sysio::RECORD});
    if (first.empty()) remove_whole(p.parent, dir_.filename(), p.build);
    return first;
}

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
        if (file.read_at(&raw[0], raw.size(), 0) != raw.size()) throw FormatError(path.native() + ": changed while read");
        map.resize(static_cast<size_t>(nfr));
        int64_t unwritten = 0;
        for (int64_t k = 0; k < nfr; ++k) {
            map[size_t(k)] = decode_fold(raw.data() + 4 * k, d.little_endian, ntr, k + 1, path.native());
            if (map[size_t(k)] == UNWRITTEN) ++unwritten;
            if (map[size_t(k)] == 0) ++empty_frames_;
        }
        if (unwritten)
            throw FormatError("the dataset is unfinished: " + std::to_string(unwritten) + " of " + std::to_string(nfr) +
                              " frames were never written");
    }
    // before any frame is read
    const Sources in = extent_folders();
    check_stream(d.traces, d.trace_bytes(), map, in);
    check_stream(d.trace_headers, d.header_length, map, in);
}

void Dataset::check_stream(const Extents &e, int64_t per_trace, const std::vector<int32_t> &map,
                           const Sources &in) const {
    const int64_t nfr = def_.nframes(), ntr = def_.ntraces();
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
            if (at_size < off + len)
                throw FormatError(p +
                                  (at_size < 0 ? std::string(" is missing") : " holds " + std::to_string(at_size) + " bytes") +
                                  ", but frame " + std::to_string(k + 1) + " needs " + std::to_string(off + len) +
                                  " of it: the dataset is cut short");
            a += len;
        }
    }
}

Dataset::Sources Dataset::extent_folders() const {
    Sources out;
    if (building()) {  // the folders held since it was made
        const Place &p = place();
        out.owner = ::geteuid();
        for (size_t i = 0; i < def_.folders.size(); ++i) out.folders.push_back({p.folder(i), 0, p.folder(i).path()});
        return out;
    }
    const sysio::Folder own = sysio::Folder::followed(dir_);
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
        out.folders.push_back(std::move(s));
    }
    return out;
}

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
        if (::fstat(f.fd(), &st) != 0) throw SysError(errno, shown);
        if (st.st_uid != in.owner)
            throw sysio::Refused(shown, "is another user's file: the extents of a dataset are read only when they "
                                        "are the dataset's owner's");
        return f;
    }
    const Source &home = in.folders[first];
    shown = (fs::path(home.path) / name).native();
    if (home.err && home.err != ENOENT) throw SysError(home.err, shown);
    return std::nullopt;
}

}  // namespace js
