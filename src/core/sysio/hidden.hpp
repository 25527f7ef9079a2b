// Hidden files and folders of our own: a new file beside its target, a dataset
// being built, earlier data moved aside while a replacement runs, a new file
// in TMPDIR. Each is named ".~<writer>~<name>", <writer> saying which process
// made it, so that a later writer of the same target tells the leftover of a
// killed write from a write still running, and clears the first away.
#pragma once

#include <string>
#include <vector>

#include "core/sysio/folder.hpp"

namespace sysio {

// The folder part of a path, with its final "/" ("" for a bare name).
std::string folder_part(const std::string &path);

// A name beside `path` for something new made for it: unused when this was
// called, within NAME_MAX (the end of path's name stays, so a suffix still says
// what the file is).
std::string name_beside(const std::string &path);
// The same for path's earlier data, moved aside until a replacement stands.
std::string name_aside(const std::string &path);

// What a name says when it is one of ours: who made it and for what. `ours` is
// false for every other name, one that starts with ".~" included.
struct HiddenName {
    bool ours = false;
    bool earlier = false;  // earlier data moved aside (name_aside)
    std::string writer;    // the part between ".~" and "~"
    std::string end;       // what it kept of its target's name
};
HiddenName hidden_name(const std::string &entry);

// Whether the process that made a hidden name of ours is gone: on this machine
// (its machine id, in the same process namespace), in an earlier boot, or in
// this one with no process of its id and start time left. A writer that may
// live on another machine, or whose machine cannot be told, is never gone.
bool writer_gone(const HiddenName &h);

// This machine and boot as hidden names tell them ("" when unknown): where
// two processes share it, device numbers mean the same to both.
std::string this_boot();

// The record a folder of ours carries while it has a hidden name (a dataset
// being built, or one set aside while another takes its place): a file of
// this name in it, written by the writer, naming each hidden name the folder
// is given, one a line. Another user who may rename a folder of ours in a
// folder of theirs can give it a hidden name of ours, but never a record of
// ours: a sweep takes a folder for its own leftover only by its record.
extern const char *const RECORD;
// Writes the record of `dir`, naming `names`, in place of one there: it
// appears whole or not at all. SysError naming `shown`.
void write_record(const Folder &dir, const std::vector<std::string> &names, const std::string &shown);
// Whether `dir` holds a record of this user's own (a regular file) naming `name`.
bool holds_record(const Folder &dir, const std::string &name) noexcept;
// Removes the record of ours from `dir`, if it holds one.
void remove_record(const Folder &dir) noexcept;

// Clears away what killed writers of entry `name` of `dir` left beside it:
// the hidden entries of ours made for it whose writer is gone, and that this
// user owns (another user's are never taken for ours, whatever their name).
// Earlier data moved aside goes back to `name` when nothing is there (a
// replacement killed between its renames), and stays while another user's
// entry is there (one that took the name as a replacement was refused: the
// earlier data is its only copy); files go. A folder is ours only
// by its record naming the name it has: one set aside goes back (and loses
// its record) as a file does; others are returned, by name, for the writer of
// their kind to remove with what they hold. A folder without such a record
// stays, unless it is empty (a writer killed before it wrote the record: one
// who could rename it there could remove it as well). Only regular files and
// folders are touched, no link is followed, and what cannot be removed stays
// without a word: an old leftover never fails a write.
std::vector<std::string> sweep(const Folder &dir, const std::string &name);

// A folder we make a hidden entry in must let it be renamed and removed again:
// SysError(EPERM, name) when `dir`, a folder held open, or (`entry` given) an
// entry of it, a file or a folder (a link, a pipe or a device is not opened),
// is append-only or immutable (also a file: then it cannot be replaced).
// Nothing where the file system keeps no such attributes, or it cannot be
// opened to ask. Never asked of a path: what a write reaches is looked at on
// what the walk holds.
void refuse_locked(const Folder &dir, const std::string &name, const std::string &entry = std::string());

}  // namespace sysio
