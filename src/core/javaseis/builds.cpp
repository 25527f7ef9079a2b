// A build moved into place when complete (an older dataset there cleared
// away as a whole, or not at all; nothing else), or given up.
#include "core/javaseis/parts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/javaseis/fileio.hpp"
#include "core/sysio/hidden.hpp"
#include "core/sysio/replace.hpp"

namespace js {

using namespace folder_parts;
using sysio::FormatError;
using sysio::SysError;

namespace {

// The entries of `dir` in name order: a refusal names the same one each time.
std::vector<std::string> listed(const sysio::Folder &dir) {
    std::vector<std::string> names = dir.list();
    std::sort(names.begin(), names.end());
    return names;
}

// Entry `n` of `dir` (shown as `shown`) the writer's own through and
// through: its own entry, and where a folder, one no other user may write
// (where nothing of theirs can come meanwhile) holding only such entries.
// Else SysError(EPERM) naming what is not, what it holds first.
void own_through(const sysio::Folder &dir, const std::string &n, const std::string &shown) {
    struct stat st;
    if (!dir.lstat(n, st)) throw SysError(errno, shown);
    if (st.st_uid != ::geteuid()) throw SysError(EPERM, shown);
    if (!S_ISDIR(st.st_mode)) return;
    const sysio::Folder in = dir.folder(n);
    for (const std::string &m : listed(in)) own_through(in, m, shown + "/" + m);
    if (st.st_mode & (S_IWGRP | S_IWOTH)) throw SysError(EPERM, shown);
}

}  // namespace

namespace folder_parts {

bool of_older_dataset(const sysio::Folder &dir, const std::string &n, const std::string &shown) {
    if (!dataset_file(n)) {
        own_through(dir, n, shown);
        return false;
    }
    struct stat st;
    if (!dir.lstat(n, st)) throw SysError(errno, shown);
    if (st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) throw SysError(EPERM, shown);
    return true;
}

void check_older_dataset(const sysio::Folder &dir, const std::string &name) {
    for (const std::string &n : listed(dir))
        if (n != sysio::RECORD) (void)of_older_dataset(dir, n, name + "/" + n);
}

}  // namespace folder_parts

namespace {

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
// entries move on to the new dataset's folder `now` (of_older_dataset: one
// that is not the user's through and through refuses the replacement). A piece that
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
    for (const std::string &n : listed(dir)) {
        if (n == sysio::RECORD) continue;
        if (of_older_dataset(dir, n, name + "/" + n)) {
            moves.set_aside(dir, n, name);
            continue;
        }
        moves.move(dir, n, now, n, name);  // EEXIST where `now` holds that name
    }
    moves.remove_when_kept(dir, sysio::RECORD);
    moves.remove_when_kept(parent, old);
}

}  // namespace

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
    // A dataset at its target carries no record: it loses it once it is
    // there, as a build killed before it moved is a build its record lets a
    // sweep take for ours.
    const std::string build = dir_.filename(), name = target_.filename();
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
            sysio::remove_record(p.build);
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
            sysio::remove_record(p.build);
            if (!holds_build(name)) throw not_the_build();
            set_aside_replaced(p.parent, build, old, p.build, target_, given_, moves);
        }
    } catch (const SysError &e) {
        put_back();
        // an older dataset that could not go back says where it stays
        if (!moves.left().empty()) sysio::rethrow_saying_where(moves);
        // an entry of the older dataset is named in it; all else is the dataset
        if (e.path.compare(0, given_.size() + 1, given_ + "/") == 0) throw;
        throw SysError(e.err, given_);
    } catch (...) {
        put_back();
        sysio::rethrow_saying_where(moves);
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

}  // namespace js
