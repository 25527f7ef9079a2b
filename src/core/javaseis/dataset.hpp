// A JavaSeis dataset: a folder of XML descriptions, a trace map and two byte
// streams (samples, trace headers), each cut into extent files of equal size.
// Frame k (from 1) starts at (k-1) x traces-per-frame x bytes-per-trace in its stream.
//
// A new dataset is built in a folder beside its target and moved into place by
// the write of its last frame, so an interrupted or failed write never leaves
// at the target anything that reads as a dataset, and an older dataset there
// survives it. Until then the trace map marks the frames not yet written. An
// older dataset is replaced only as a whole: one that cannot be removed (a
// folder of it we may not write) stays, and the new one goes.
//
// The folders of a build (the target's folder, the build in it, the secondary
// folders it made, and in each secondary folder the chain named after the
// dataset's path down to the build's own folder) are held open and written
// through, never reached by their names again (sysio/folder.hpp): no link in
// them is followed, and the folder made for the dataset there is its writer's
// own. A copy restored in another process reaches them once more, without
// following a link, and writes only when each is the folder the build made
// (device and inode, where that process runs on the same machine and boot,
// and owner). A build, and an older dataset set aside while a new one takes
// its place, carry the record of the hidden names they are given
// (sysio::RECORD): a sweep takes nothing else for a leftover of ours.
//
// A reader reaches the extents as the writer reaches them, at each read: a
// folder listed as the writer lists it for this dataset's path from its
// secondary folder, through no link, each folder from the dataset's own one
// on its owner's (the owner of the dataset's folder); any other folder, and
// each extent, its owner's too. Anything else is Refused naming it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/javaseis/metadata.hpp"
#include "core/sysio/errors.hpp"
#include "core/sysio/folder.hpp"
#include "core/sysio/io.hpp"

namespace js {

// Extents hold whole frames, as many as this size holds (one at least).
inline constexpr int64_t EXTENT_TARGET = int64_t(512) << 20;

class Dataset {
public:
    // Reads the descriptions of an existing dataset and checks them against its
    // files before anything is planned: the trace map must hold one entry per
    // frame, every frame written, and the extents of both streams the bytes of
    // every live trace. Each file is opened through the door (File::reading);
    // errors name it within `dir`. Extents of another user than the dataset's
    // owner, or in folders reached otherwise than a writer reaches them, are
    // Refused naming them.
    static Dataset open(const std::string &dir);
    // Lays out a new dataset beside `dir`: descriptions written, extents, trace
    // map and header stream sized so frames can be written in any order by any
    // number of processes. `dir` is replaced when its last frame is written.
    // `secondaries` empty: extents in the dataset folder; "." among them: the
    // dataset folder too. Each other one is checked before anything changes on
    // disk: a secondary folder that is no folder (a file, a pipe, a link that
    // leads nowhere), one whose chain passes a link or something else, one
    // whose extents would lie inside the dataset itself ("/", the dataset or a
    // folder in it), a folder made for this dataset there that another user
    // owns, and one VirtualFolders.xml could not list as it is (text XML 1.0
    // does not hold, a double quote, a carriage return) are Refused naming
    // them. An older dataset at `dir` whose folders we may not empty, and a
    // folder of another user's there, are refused here too (the latter EPERM). Only then are the builds that
    // killed writers left swept away. Errors name `dir`, or a file in it,
    // never a folder of the build. Its extents hold as many whole frames as
    // `extent_target` bytes hold (one at least), and are at least as many as
    // the folders they go to where the frames allow.
    static Dataset create(const std::string &dir, Definition def, const std::vector<std::string> &secondaries,
                          int64_t extent_target = EXTENT_TARGET);
    // From the state() of another copy, without touching the disk (a copy
    // being built reaches its folders at its first write).
    static Dataset restore(const std::string &dir, const std::vector<std::string> &state);

    std::vector<std::string> state() const;
    const Definition &def() const { return def_; }
    // Where the files are: the folder being built until the dataset is complete.
    const std::filesystem::path &dir() const { return dir_; }
    // True for a dataset made by create() (complete or not).
    bool building() const { return !target_.empty(); }
    // Frames the trace map marks as holding no traces (known after open()).
    int64_t empty_frames() const { return empty_frames_; }

    // Live traces of frame iframe (from 1), from the trace map.
    int32_t fold(int64_t iframe) const;
    // ntraces x nsamples floats in native order; traces past the fold are zero.
    // Every file is opened again through the door for the read, so one that has
    // become a pipe or a device since open() is refused, never waited on.
    void read_frame(int64_t iframe, float *out) const;
    // ntraces x header_length bytes as stored (dataset byte order).
    void read_frame_headers(int64_t iframe, char *out) const;
    // Writes ntr traces (native floats) and ntr headers (dataset byte order,
    // header_length bytes each); the frame's other traces become zero. The write
    // of a new dataset's last frame moves it into place; a failed write removes
    // what was built (the target stays as it was).
    void write_frame(int64_t iframe, const float *trcs, int64_t ntr, const char *hdrs,
                     int32_t fold) const;
    // Removes a dataset still being built; nothing once it is in place. Called
    // after a failed frame gave the dataset up, it removes the note left of it.
    void discard() const;

private:
    // The folders a build is written through: the target's folder, the build
    // in it, and per entry of the definition's folders its chain in secondary
    // storage ("." has none: the build itself).
    struct Place {
        sysio::Folder parent, build;
        std::vector<sysio::Chain> chains;
        // per entry, the way from the nearest folder that was there down to its
        // secondary folder (the root of its chain), with the folders create() made
        std::vector<sysio::Chain> ways;
        const sysio::Folder &folder(size_t i) const { return chains.at(i).empty() ? build : chains[i].leaf(); }
    };
    // The folders a read finds the extents in, reached again for each read,
    // and the owner whose extents it reads.
    struct Source {
        sysio::Folder folder;  // none when it could not be reached
        int err = 0;           // why not (ENOENT: it is not there)
        std::string path;      // as listed, for messages
    };
    struct Sources {
        std::vector<Source> folders;
        uid_t owner = 0;
    };
    struct Held;
    static Dataset describe(const std::string &dir);
    void check_files();
    // The bytes of every live trace in the extents of a stream of `per_trace`
    // bytes a trace; `map` empty: every frame is full.
    void check_stream(const Extents &e, int64_t per_trace, const std::vector<int32_t> &map, const Sources &in) const;
    // The trace map through the door, of one entry per frame (else FormatError naming it).
    sysio::File open_map() const;
    void check_frame(int64_t iframe) const;
    // The folders of a dataset being built, held open: those create() made,
    // else reached again (and proven the same) on first use.
    const Place &place() const;
    void store_frame(int64_t iframe, const float *trcs, int64_t ntr, const char *hdrs, int32_t fold) const;
    void finish(const std::vector<int32_t> &map) const;
    // A failed frame write gives the dataset up: the first failure is noted in
    // the build folder, and the rest of the build goes. Frames written later, by
    // this or other processes, and frames that fail meanwhile all report that
    // first failure, whichever of them a caller hears of. Returns the note that
    // stands ("" when none could be kept).
    std::string give_up(const std::string &note) const;
    std::string record_failure(const std::string &note) const;
    std::string recorded_failure() const;
    std::string recorded_failure(const sysio::Folder &build) const;
    sysio::Folder build_folder() const;
    [[noreturn]] void refuse_write(int64_t iframe) const;
    // An error about the folder being built, a file in it, or an extent in
    // secondary storage, named as it is in the dataset's place: the build
    // folders are ours, never the caller's.
    sysio::SysError in_place_name(const sysio::SysError &e) const;
    // All of a build: also one that failed before the count that marks it
    // unfinished (which discard() looks for).
    void remove_build() const;
    // The extents of a build, the folders made for them (only when empty;
    // never the secondary folder given) and the secondary folders made above those.
    void remove_made(const Place &p) const;
    // The folders of the extents, for a read.
    Sources extent_folders() const;
    // Extent k opened through the door: the first of the folders (from folder
    // k % n on) that holds its name, whatever kind of file it is (the door
    // says what); none when none holds it. `shown` is set to its path.
    std::optional<sysio::File> open_extent(const Extents &e, int64_t k, const Sources &in, std::string &shown) const;
    // The extent a read is in, kept open while the read stays in it.
    struct Cursor;
    int64_t stream_read(const Extents &e, const Sources &in, Cursor &at, int64_t pos, char *buf, int64_t n) const;
    void stream_write(const Extents &e, int64_t pos, const char *buf, int64_t n) const;

    std::filesystem::path dir_;
    std::filesystem::path target_;  // where a dataset made by create() goes once complete
    std::string given_;             // the target as the caller named it, for messages
    // of a dataset made by create(): which folders it made and what they are,
    // for a copy to reach them again (state())
    std::string made_;
    std::shared_ptr<Held> held_;  // shared by the copies of this process
    // of a dataset opened: its path as create() spells a target, which the
    // folders a writer lists are spelt after, and the owner of its folder then
    // (unknown: the owner it has at each read)
    std::filesystem::path spelt_;
    uid_t owner_ = static_cast<uid_t>(-1);
    Definition def_;
    int64_t empty_frames_ = 0;
};

// A trace map entry: the fold of frame iframe (from 1), UNWRITTEN for a frame
// not yet written. An entry that is no fold in the dataset's byte order is read
// in the other one (maps written by other programs); FormatError naming `map`,
// the trace map's path, when neither fits.
int32_t decode_fold(const char *entry, bool little_endian, int64_t ntraces, int64_t iframe, const std::string &map);

}  // namespace js
