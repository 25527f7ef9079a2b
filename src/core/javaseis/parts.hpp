// What the sources of a dataset's folder share (dataset.hpp): which files a
// dataset holds, where its secondary folders lie, how a build's folders are
// recorded and reached again, and what a sweep removes. Internal to
// src/core/javaseis.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/javaseis/dataset.hpp"
#include "core/sysio/errors.hpp"
#include "core/sysio/folder.hpp"

namespace js {

struct Dataset::Held {
    std::mutex lock;
    std::unique_ptr<Place> place;
};

namespace folder_parts {

namespace fs = std::filesystem;

// -- names and paths (chains.cpp)

bool is_folder(const fs::path &p);

fs::path absolute_path(const fs::path &p);

// A dataset's path as create() spells its target, and the folders it lists
// are spelt after: its links followed, absolute.
fs::path spelt_target(const std::string &dir);

std::vector<std::string> names_of(const fs::path &relative);

// -- secondary chains, and the folders a build made (chains.cpp)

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

std::optional<Secondary> secondary_of(const std::string &folder, const fs::path &target);

// The chain of a listed folder reached again, without following a link; the
// folder of the dataset's own path there and all below it this user's own.
// None where it cannot be reached so: nothing of it is ours to touch.
std::optional<sysio::Chain> reach_listed(const std::string &folder, const fs::path &target);

// A secondary folder as check_secondary() leaves it: the path the
// description spells, and the folders held that the build goes on from.
struct SecondaryRoot {
    fs::path path;                     // the folder given, absolute
    sysio::Folder nearest;             // it, or the nearest folder above it that is there
    std::vector<std::string> missing;  // the names from `nearest` down to it, none there
    sysio::Folder deepest;             // the last folder there on the way to the dataset's own
};

// A secondary folder `given` of a new dataset at `target` (absolute, as the
// chain spells it; `resolved`: its links and folders resolved), checked before
// anything is made, from the folders held (sysio::Folder::nearest, and the
// chain from there): a folder (or a path where one can be made), whose chain
// of folders named after the dataset's path passes no link and nothing but
// folders, whose folder of the dataset's own path is this user's if it is
// there, and whose extents would not lie inside the dataset.
SecondaryRoot check_secondary(const std::string &given, const fs::path &target, const fs::path &resolved,
                              const std::string &name);

// The folders `missing` below `nearest` made one at a time through the
// folders held (sysio::Chain::reach); where a folder held was removed
// meanwhile (another writer's clearing up), the way to `path` walked and
// made again (sysio::Chain::toward). SysError naming `path`.
sysio::Chain made_way(const sysio::Folder &nearest, const std::vector<std::string> &missing, const std::string &path);

// sysio::SysError ENOSPC naming `dir` when a new dataset of `d` (its samples,
// trace headers and trace map) is larger than the free space of the `folders`
// it goes to, held: the folder it is built in (or the nearest one on the way
// to it that is there), first, and the last one there on the way to its
// folder in each secondary storage folder (spread over them, so their file
// systems' free space counts once each).
void check_room(const std::string &dir, const Definition &d, const std::vector<sysio::Folder> &folders);

// How create() records a chain for a copy to reach it again: its root's
// path, its names, which of them it made, and what those are.
const size_t WAY_PARTS = 4;

// The parts of made_ (Dataset), joined and split again.
std::string joined(const std::vector<std::string> &parts);
std::vector<std::string> split(const std::string &s);
// The parts of a text with `sep` between them ("" holds none).
std::vector<std::string> split(const std::string &s, char sep);
std::string identity_text(const sysio::Folder &f);

void record_way(const sysio::Chain &way, std::vector<std::string> &made);

// Whether `f`, reached again, is the folder whose identity_text() is `was`
// (`boot`: where that was taken): this user's, the same inode, and where
// device numbers mean the same here (one machine, one boot), the same device.
bool same_folder(const sysio::Folder &f, const std::string &was, const std::string &boot);

sysio::FormatError no_longer_made(const std::string &given, const std::string &folder, const char *so);

// -- builds and leftovers removed (sweeps.cpp)

// A file a dataset of ours may hold (a dataset left half made included).
bool dataset_file(const std::string &name);

// Everything in `dir` but `keep`, folders with what they hold (a build of
// ours holds none but what went wrong).
void clear(const sysio::Folder &dir, const std::vector<std::string> &keep = {});

// A build of ours, entry `name` of `parent` held as `build`, removed: what it
// holds, then its record (a kill on the way leaves what a sweep knows for
// ours), then the folder.
void remove_whole(const sysio::Folder &parent, const std::string &name, const sysio::Folder &build);

// What a build, or a dataset moved aside, held open, says of itself: its
// definition when it and its descriptions are this user's own (never what
// another user wrote there), else none.
std::optional<Definition> own_definition(const sysio::Folder &dir);

// -- an older dataset replaced (builds.cpp)

// Entry `n` of an older dataset `dir` that a new one replaces (shown as
// `shown`), judged: true for a file of the dataset's own (a regular file or a
// link of the writer's, of a name a dataset's file has), which goes with it;
// false for an entry of the writer's own through and through (a folder only
// where no other user may write it, and all it holds such an entry), which
// moves on into the new dataset. Anything else refuses the replacement,
// SysError(EPERM) naming it: nothing of another user's becomes part of the
// new dataset or is removed as the older one's, at any depth.
bool of_older_dataset(const sysio::Folder &dir, const std::string &n, const std::string &shown);
// Every entry of the older dataset `dir` so judged, before anything is made
// (its record left out); `name` the dataset as the caller named it.
void check_older_dataset(const sysio::Folder &dir, const std::string &name);

// What killed writers of the dataset at `target`, entry `name` of `parent`,
// left beside it: hidden files (sysio::sweep), and hidden folders with what
// they made in secondary storage but those that the dataset now there lists
// (read through `parent`); this user's own only.
void sweep_builds(const sysio::Folder &parent, const std::string &name, const fs::path &target);

// The descriptions of a dataset, by name, read by `read` ("" for a
// VirtualFolders.xml that is not there).
template <class Read, class Has>
std::vector<std::string> descriptions(Read &&read, Has &&has) {
    return {read(FILE_PROPERTIES), read(TRACE_FILE_XML), read(TRACE_HEADERS_XML),
            has(VIRTUAL_FOLDERS_XML) ? read(VIRTUAL_FOLDERS_XML) : std::string()};
}

}  // namespace folder_parts

}  // namespace js
