// What killed writers of a dataset left beside it, and builds given up:
// removed by their record, this user's own entries only.
#include "core/javaseis/parts.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/javaseis/fileio.hpp"
#include "core/sysio/hidden.hpp"

namespace js {

using namespace folder_parts;
using sysio::FormatError;
using sysio::SysError;

namespace {

bool digits_after(const std::string &name, const std::string &stem) {
    return name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
           name.find_first_not_of("0123456789.", stem.size()) == std::string::npos;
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

}  // namespace

namespace folder_parts {

bool dataset_file(const std::string &name) {
    for (const char *f : {FILE_PROPERTIES, TRACE_FILE_XML, TRACE_HEADERS_XML, VIRTUAL_FOLDERS_XML, TRACE_MAP,
                          NAME_PROPERTIES, STATUS_PROPERTIES, UNFINISHED, FAILURE_NOTE, sysio::RECORD}) {
        if (name == f || digits_after(name, std::string(f) + ".tmp")) return true;
    }
    return digits_after(name, "TraceFile") || digits_after(name, "TraceHeaders");
}

void clear(const sysio::Folder &dir, const std::vector<std::string> &keep) {
    for (const std::string &n : entries_of(dir)) {
        if (std::find(keep.begin(), keep.end(), n) != keep.end() || dir.remove(n)) continue;
        try {
            clear(dir.folder(n));
        } catch (const std::exception &) {
        }
        (void)dir.remove_folder(n);
    }
}

void remove_whole(const sysio::Folder &parent, const std::string &name, const sysio::Folder &build) {
    clear(build, {sysio::RECORD});
    sysio::remove_record(build);
    remove_held(parent, name, build);
}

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

void sweep_builds(const sysio::Folder &parent, const std::string &name, const fs::path &target) {
    const std::vector<std::string> left = sysio::sweep(parent, name);
    if (left.empty()) return;
    std::vector<std::string> in_use;
    try {
        const sysio::Folder there = parent.folder(name);
        const auto has = [&](const char *n) {
            struct stat st;
            return there.lstat(n, st);
        };
        in_use = Dataset::restore(there.path(), descriptions([&](const char *n) { return read_description(there, n); }, has))
                     .def()
                     .folders;
    } catch (const std::exception &) {
    }
    for (const std::string &entry : left) remove_leftover(parent, entry, target, in_use);
}

}  // namespace folder_parts

}  // namespace js
