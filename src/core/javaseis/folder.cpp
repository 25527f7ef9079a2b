// The folder of a dataset: opened and checked against its files, laid out anew
// beside its target, moved into place when complete (an older dataset there
// cleared away as a whole, or not at all; nothing else).
#include "core/javaseis/dataset.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "core/javaseis/fileio.hpp"
#include "core/sysio/hidden.hpp"
#include "core/sysio/replace.hpp"

namespace js {

using sysio::FormatError;
using sysio::SysError;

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
                          NAME_PROPERTIES, STATUS_PROPERTIES, UNFINISHED, FAILURE_NOTE}) {
        if (name == f || digits_after(name, std::string(f) + ".tmp")) return true;
    }
    return digits_after(name, "TraceFile") || digits_after(name, "TraceHeaders");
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

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A build's extents in a secondary folder lie below the dataset's own path there.
bool build_folder_of(const fs::path &folder, const fs::path &target) {
    return ends_with(folder.parent_path().native(), target.native());
}

// A secondary folder made for the dataset at `target` (absolute): the folder of
// its own path there, or the folder of one of its builds below that. A folder
// shared with other datasets is neither.
bool made_for(const fs::path &folder, const fs::path &target) {
    return ends_with(folder.native(), target.native()) || build_folder_of(folder, target);
}

// The writer part of a build folder's name ".~<writer>~<name>", which names
// its folders in secondary storage.
std::string build_id(const fs::path &build) {
    const std::string n = build.filename();
    const size_t end = n.find('~', 2);
    return n.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

// The entries of a folder.
std::vector<fs::path> listing(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    if (ec) throw SysError(ec.value(), dir);
    return out;
}

// The folders on the way to `folder` (one made for the dataset at `target` in
// secondary storage), innermost first: itself and those named after the
// dataset's path above it, up to the secondary folder given, never that one.
// None for a folder not spelt as we spell those (absolute, no "..").
std::vector<fs::path> made_chain(const fs::path &folder, const fs::path &target) {
    if (!folder.is_absolute() || folder != folder.lexically_normal() || !made_for(folder, target)) return {};
    const std::string &f = folder.native();
    size_t below = target.native().size();
    if (!ends_with(f, target.native())) below += 1 + folder.filename().native().size();  // a build's own
    std::vector<fs::path> chain;
    for (fs::path p = folder; p.native().size() > f.size() - below && p.has_relative_path(); p = p.parent_path())
        chain.push_back(p);
    return chain;
}

bool extent_file(const std::string &name) {
    return digits_after(name, "TraceFile") || digits_after(name, "TraceHeaders");
}

// Empty, or holding nothing but dataset files.
bool only_dataset_files(const fs::path &dir) {
    for (const fs::path &p : listing(dir))
        if (!dataset_file(p.filename())) return false;
    return true;
}

// The files in `folder` that `kind` names, also under a hidden name of ours
// (moved aside, or half written), removed; links and folders stay.
void remove_files(const fs::path &folder, bool (*kind)(const std::string &)) {
    std::vector<fs::path> entries;
    try {
        entries = listing(folder);
    } catch (const std::exception &) {
        return;
    }
    for (const fs::path &p : entries) {
        const std::string n = p.filename();
        std::error_code ec;
        if ((kind(n) || (sysio::hidden_name(n).ours && kind(sysio::hidden_name(n).end))) &&
            fs::is_regular_file(fs::symlink_status(p, ec)))
            fs::remove(p, ec);
    }
}

// The folders a build, or a dataset moved aside, lists in its VirtualFolders.xml
// (also when that was moved aside itself); none when there is none that reads.
std::vector<std::string> listed_folders(const fs::path &dir) {
    try {
        for (const fs::path &p : listing(dir)) {
            const std::string n = p.filename();
            std::error_code ec;
            if ((n == VIRTUAL_FOLDERS_XML || sysio::hidden_name(n).end == VIRTUAL_FOLDERS_XML) &&
                fs::is_regular_file(fs::symlink_status(p, ec))) {
                Definition d;
                parse_virtual_folders(read_description(p), d);
                return d.folders;
            }
        }
    } catch (const std::exception &) {
    }
    return {};
}

// A build (or a dataset moved aside) that a killed writer left beside `target`:
// its extents in the secondary folders made for it, but for those that
// `in_use` (the dataset now at `target`) lists, go with the empty folders on
// the way to them, then its own dataset files. Anything else in it stays, and
// the folder with it.
void remove_leftover(const fs::path &dir, const fs::path &target, const std::vector<std::string> &in_use) {
    for (const std::string &f : listed_folders(dir)) {
        const fs::path p = f;
        std::error_code ec;
        if (made_chain(p, target).empty() || std::find(in_use.begin(), in_use.end(), f) != in_use.end() ||
            !fs::is_directory(fs::symlink_status(p, ec)))
            continue;
        remove_files(p, &extent_file);
        for (const fs::path &q : made_chain(p, target))
            if (::rmdir(q.c_str()) != 0) break;  // rmdir removes no link, and no folder that holds anything
    }
    remove_files(dir, &dataset_file);
    (void)::rmdir(dir.c_str());
}

// What killed writers of the dataset at `target` left beside it: hidden files
// (sysio::sweep), and hidden folders with what they made in secondary storage.
void sweep_builds(const fs::path &target, Dataset (*describe)(const std::string &)) {
    const std::vector<std::string> left = sysio::sweep(target.native());
    if (left.empty()) return;
    std::vector<std::string> in_use;
    try {
        in_use = describe(target).def().folders;
    } catch (const std::exception &) {
    }
    for (const std::string &dir : left) remove_leftover(dir, target, in_use);
}

// Removes the extents of a dataset in its own folder and in the secondary
// folders made for `target`, and the build folders that held them.
void remove_extents(const Dataset &ds, const fs::path &target) {
    const Definition &d = ds.def();
    for (size_t f = 0; f < d.folders.size(); ++f) {
        const fs::path folder = d.folders[f] == "." ? ds.dir() : ds.dir() / d.folders[f];
        if (d.folders[f] != "." && !made_for(folder, target)) continue;
        std::error_code ec;
        for (const Extents *e : {&d.traces, &d.trace_headers})
            for (int64_t k = 0; k < e->maxfile; ++k) fs::remove(folder / (e->name + std::to_string(k)), ec);
        if (d.folders[f] != "." && build_folder_of(folder, target)) fs::remove(folder, ec);  // only when empty
    }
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
// folders made for it in secondary storage, must be ours to empty. (finish()
// still puts it back whole should removing it fail all the same.)
void check_replaceable(const fs::path &target, const std::string &name, Dataset (*describe)(const std::string &)) {
    check_may_empty(target, name);
    std::vector<std::string> folders;
    try {
        folders = describe(target).def().folders;
    } catch (const std::exception &) {
        return;  // no readable description: only its own folder goes
    }
    for (const std::string &f : folders)
        if (f != "." && made_for(f, target)) check_may_empty(f, name);
}

// The dataset that a new one replaces, now at `old`, moved aside piece by
// piece to go once all of it could be (a rename within a folder needs the
// rights of a removal there): its extents in the secondary folders made for
// `target`, and its own files; a user's own files move on to the new
// dataset's folder. A piece that cannot be moved throws, and `moves` then
// puts everything back. Once the moves are kept, the extents go, then the
// folders made for them, and only then the description that names those
// (a sweep after a kill on the way finds them through it).
void set_aside_replaced(const fs::path &old, const fs::path &target, const std::string &name,
                        Dataset (*describe)(const std::string &), sysio::Moves &moves) {
    Definition d;
    try {
        d = describe(old).def();
    } catch (const std::exception &) {
        // no readable description: only the files of its own folder go
    }
    for (const std::string &f : d.folders) {
        if (f == "." || !made_for(f, target)) continue;
        for (const Extents *e : {&d.traces, &d.trace_headers})
            for (int64_t k = 0; k < e->maxfile; ++k) {
                const fs::path p = fs::path(f) / (e->name + std::to_string(k));
                std::error_code ec;
                if (fs::exists(fs::symlink_status(p, ec))) moves.set_aside(p, name);
            }
    }
    for (const std::string &f : d.folders)
        for (const fs::path &p : made_chain(f, target)) moves.remove_folder_when_kept(p);
    for (const fs::path &p : listing(old)) {
        std::error_code ec;
        if (dataset_file(p.filename())) {
            moves.set_aside(p, name);
        } else {
            if (fs::exists(fs::symlink_status(target / p.filename(), ec))) throw SysError(EEXIST, name);
            moves.move(p, target / p.filename(), name);
        }
    }
    moves.remove_when_kept(old);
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

void write_count(const fs::path &path, int64_t n) {
    char b[8];
    std::memcpy(b, &n, 8);
    write_file_atomic(path, std::string(b, 8));
}

}  // namespace

Dataset Dataset::describe(const std::string &dir) {
    const fs::path root = dir;
    std::error_code ec;
    if (!is_folder(root)) throw SysError(fs::exists(root, ec) ? ENOTDIR : ENOENT, dir);
    // the optional one too is refused when it is there but no description
    std::vector<std::string> state{
        read_description(root / FILE_PROPERTIES), read_description(root / TRACE_FILE_XML),
        read_description(root / TRACE_HEADERS_XML),
        fs::exists(root / VIRTUAL_FOLDERS_XML, ec) ? read_description(root / VIRTUAL_FOLDERS_XML) : std::string()};
    return restore(dir, state);
}

Dataset Dataset::open(const std::string &dir) {
    Dataset ds = describe(dir);
    ds.check_files();
    return ds;
}

Dataset Dataset::restore(const std::string &dir, const std::vector<std::string> &state) {
    if (state.size() != 4 && state.size() != 8)
        throw FormatError("dataset state of " + std::to_string(state.size()) + " parts");
    Dataset ds;
    ds.dir_ = dir;
    if (state.size() == 8) {  // being built: where, where it goes, and what it made
        ds.dir_ = state[4];
        ds.target_ = state[5];
        ds.given_ = state[6];
        ds.made_ = split(state[7]);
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
        out.push_back(joined(made_));
    }
    return out;
}

Dataset Dataset::create(const std::string &dir, Definition def, const std::vector<std::string> &secondaries) {
    check_room(dir, def, secondaries);
    validate(def);
    // through a link to the folder it names, so the link stays a link
    std::string given = dir;
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    const fs::path target = absolute_path(sysio::follow_links(given));
    // the build folder is made beside the target, and the extents below the
    // secondary folders: where a name made could not go again, nothing is made
    sysio::refuse_locked(target.parent_path(), given);
    for (const auto &s : secondaries) {
        if (s == ".") continue;
        fs::path there = absolute_path(s) / target.relative_path();
        while (!is_folder(there) && there.has_relative_path()) there = there.parent_path();
        sysio::refuse_locked(there, given);
    }
    sweep_builds(target, &Dataset::describe);
    if (is_folder(target)) {
        // a folder with other content is never taken over
        if (!is_file(target / FILE_PROPERTIES) && !only_dataset_files(target)) throw SysError(EEXIST, dir);
        check_replaceable(target, given, &Dataset::describe);
    } else {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) throw SysError(EEXIST, dir);
        make_dirs(target.parent_path());
    }

    Dataset ds;
    for (int tries = 0;; ++tries) {
        ds.dir_ = sysio::name_beside(target.native());
        if (::mkdir(ds.dir_.c_str(), 0777) == 0) break;
        if (errno != EEXIST || tries == 100) throw SysError(errno, dir);
    }
    ds.target_ = target;
    ds.given_ = given;
    try {
        def.folders.clear();
        // a secondary folder holds the extents under the dataset's own absolute path
        const fs::path own = target.relative_path() / build_id(ds.dir_);
        for (const auto &s : secondaries) def.folders.push_back(s == "." ? s : (absolute_path(s) / own).native());
        if (def.folders.empty()) def.folders.push_back(".");
        ds.def_ = def;
        // first, so that a sweep after a kill finds the folders made for it
        write_file_atomic(ds.dir_ / VIRTUAL_FOLDERS_XML, virtual_folders_xml(ds.def_));
        for (const std::string &f : def.folders) {
            if (f == ".") continue;
            try {
                make_dirs(f, &ds.made_);
            } catch (const SysError &e) {
                throw SysError(e.err, given);  // a folder of ours, or on the way to one
            }
        }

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
                create_sized(ds.folder_path(static_cast<size_t>(k % nfold)) / (e->name + std::to_string(k)), 0);
        }
        // every frame unwritten until its write
        write_file_atomic(ds.dir_ / TRACE_MAP, std::string(static_cast<size_t>(nfr) * 4, '\xff'));
        write_count(ds.dir_ / UNFINISHED, nfr);
        // written out, not sparse: its blocks are taken now
        sysio::File note(ds.dir_ / FAILURE_NOTE, O_WRONLY | O_CREAT | O_EXCL, 0644);
        note.write(std::string(static_cast<size_t>(FAILURE_NOTE_ROOM), '\0').data(),
                   static_cast<size_t>(FAILURE_NOTE_ROOM));
        note.close();
        write_file_atomic(ds.dir_ / TRACE_FILE_XML, extents_xml(d.traces));
        write_file_atomic(ds.dir_ / TRACE_HEADERS_XML, extents_xml(d.trace_headers));
        write_file_atomic(ds.dir_ / NAME_PROPERTIES,
                          "#JavaSeis Name Properties\nDescriptiveName=" + properties_escape(d.name) + "\n");
        write_file_atomic(ds.dir_ / STATUS_PROPERTIES, "#JavaSeis Status Properties\nHasTraces=false\n");
        write_file_atomic(ds.dir_ / FILE_PROPERTIES, file_properties_xml(d));
    } catch (const SysError &e) {
        ds.remove_build();
        throw ds.in_place_name(e);
    } catch (...) {
        ds.remove_build();
        throw;
    }
    return ds;
}

void Dataset::remove_build() const {
    // the folder that names what was made elsewhere last, for a sweep after a kill
    remove_extents(*this, target_);
    remove_made();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Dataset::remove_made() const {
    for (auto f = made_.rbegin(); f != made_.rend(); ++f) (void)::rmdir(f->c_str());  // only when empty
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
    const bool has_traces = std::any_of(map.begin(), map.end(), [](int32_t v) { return v > 0; });
    write_file_atomic(dir_ / STATUS_PROPERTIES,
                      std::string("#JavaSeis Status Properties\nHasTraces=") + (has_traces ? "true" : "false") + "\n");
    // into place: over an older dataset, which goes whole or stays whole (then
    // back in its place, the new one in the build folder, given up by the caller)
    sysio::Moves moves;
    if (::rename(dir_.c_str(), target_.c_str()) != 0) {
        if (errno != ENOTEMPTY && errno != EEXIST) throw SysError(errno, given_);
        try {
            moves.swap(dir_, target_, given_);
            set_aside_replaced(dir_, target_, given_, &Dataset::describe, moves);
        } catch (const SysError &e) {
            throw SysError(e.err, given_);
        }
    }
    std::error_code ec;
    fs::remove(target_ / FAILURE_NOTE, ec);  // no part of a complete dataset
    fs::remove(target_ / UNFINISHED, ec);
    moves.keep();
}

void Dataset::discard() const {
    // only while it is being built: once in place, the dataset is the user's
    if (!building()) return;
    std::error_code ec;
    if (!is_file(dir_ / UNFINISHED)) {
        // in place, or given up by a failed frame: then only its note is left
        if (!recorded_failure().empty()) fs::remove_all(dir_, ec);
        return;
    }
    remove_build();
}

std::string Dataset::give_up(const std::string &note) const {
    const std::string first = record_failure(note);
    if (!is_file(dir_ / UNFINISHED)) return first;  // given up already, or in place
    // frames written from now on are refused (with the note); the rest goes
    std::error_code ec;
    fs::remove(dir_ / UNFINISHED, ec);
    remove_extents(*this, target_);
    remove_made();
    try {
        for (const fs::path &p : listing(dir_))
            if (p.filename() != FAILURE_NOTE) fs::remove_all(p, ec);
    } catch (const std::exception &) {
    }
    if (first.empty()) fs::remove_all(dir_, ec);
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
    check_stream(d.traces, d.trace_bytes(), map);
    check_stream(d.trace_headers, d.header_length, map);
}

void Dataset::check_stream(const Extents &e, int64_t per_trace, const std::vector<int32_t> &map) const {
    const int64_t nfr = def_.nframes(), ntr = def_.ntraces();
    int64_t at = -1, at_size = -1;
    fs::path p;
    for (int64_t k = 0; k < nfr; ++k) {
        int64_t a = k * ntr * per_trace;
        const int64_t b = a + (map.empty() ? ntr : map[size_t(k)]) * per_trace;
        while (a < b) {
            const int64_t x = a / e.extsize, off = a % e.extsize;
            const int64_t len = std::min(b - a, e.extsize - off);
            if (x != at) {
                at = x;
                p = extent_path(e, x, true);
                try {
                    at_size = sysio::File::reading(p).size();
                } catch (const SysError &err) {
                    if (err.err != ENOENT) throw;
                    at_size = -1;
                }
            }
            if (at_size < off + len)
                throw FormatError(p.native() +
                                  (at_size < 0 ? std::string(" is missing") : " holds " + std::to_string(at_size) + " bytes") +
                                  ", but frame " + std::to_string(k + 1) + " needs " + std::to_string(off + len) +
                                  " of it: the dataset is cut short");
            a += len;
        }
    }
}

fs::path Dataset::folder_path(size_t i) const {
    const std::string &f = def_.folders.at(i);
    return f == "." ? dir_ : dir_ / f;
}

fs::path Dataset::extent_path(const Extents &e, int64_t k, bool reading) const {
    const std::string name = e.name + std::to_string(k);
    const size_t n = def_.folders.size();
    const size_t first = static_cast<size_t>(k % static_cast<int64_t>(n));
    std::error_code ec;
    for (size_t i = 0; i < n; ++i) {
        fs::path p = folder_path((first + i) % n) / name;
        if (reading ? fs::exists(p, ec) : is_file(p)) return p;
    }
    fs::path p = folder_path(first) / name;
    if (!reading) throw SysError(ENOENT, p);
    return p;
}

}  // namespace js
