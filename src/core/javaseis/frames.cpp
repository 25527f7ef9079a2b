// Frames in and out of the extent files, the trace map kept in step.
#include "core/javaseis/dataset.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/endian/endian.hpp"
#include "core/javaseis/fileio.hpp"
#include "core/parallel/parallel.hpp"
#include "core/sysio/io.hpp"

namespace js {

using sysio::FormatError;

namespace {

// Big-endian samples are swapped chunk by chunk while the chunk is in cache.
const int64_t SWAP_CHUNK = int64_t(4) << 20;

// A frame is read in pieces of this size by up to READ_THREADS threads.
const int64_t READ_PIECE = int64_t(1) << 20;
const int READ_THREADS = 4;

// Big-endian samples in place, n bytes from a 4-byte aligned buf.
void swap_samples(char *buf, int64_t n) {
    endian::swap32(reinterpret_cast<uint32_t *>(buf), static_cast<size_t>(n / 4));
}

// The note in an open note file: the text before its first NUL.
std::string read_note(const sysio::File &f) {
    std::string note(static_cast<size_t>(std::max<int64_t>(FAILURE_NOTE_ROOM, f.size())), '\0');
    note.resize(f.read_at(&note[0], note.size(), 0));
    return note.substr(0, note.find('\0'));
}

void lock(const sysio::File &f, int how) {
    int r;
    do r = ::flock(f.fd(), how);
    while (r != 0 && errno == EINTR);
    if (r != 0) throw sysio::SysError(errno, f.path());
}

// The failure a note records, as its frame met it.
[[noreturn]] void raise_note(const std::string &note) {
    if (note[0] == 'S') {
        const size_t nl = note.find('\n');
        throw sysio::SysError(std::atoi(note.c_str() + 1), nl == std::string::npos ? std::string() : note.substr(nl + 1));
    }
    throw FormatError(note.substr(1));
}

}  // namespace

struct Dataset::Cursor {
    int64_t k = -1;
    std::optional<sysio::File> file;
};

int64_t Dataset::stream_read(const Extents &e, const Sources &in, Cursor &at, int64_t pos, char *buf, int64_t n) const {
    int64_t done = 0;
    while (done < n) {
        int64_t k = (pos + done) / e.extsize, off = (pos + done) % e.extsize;
        if (k >= e.maxfile) break;
        int64_t len = std::min(n - done, e.extsize - off);
        if (k != at.k) {
            at.file.reset();  // one open extent at a time
            at.k = -1;
            std::string shown;
            std::optional<sysio::File> f = open_extent(e, k, in, shown);
            if (!f) throw sysio::SysError(ENOENT, shown);
            at.file = std::move(f);
            at.k = k;
        }
        int64_t got = static_cast<int64_t>(at.file->read_at(buf + done, static_cast<size_t>(len), off));
        done += got;
        if (got < len) break;
    }
    return done;
}

void Dataset::stream_write(const Extents &e, int64_t pos, const char *buf, int64_t n) const {
    const Place &p = place();
    const int64_t folders = static_cast<int64_t>(def_.folders.size());
    int64_t done = 0;
    while (done < n) {
        int64_t k = (pos + done) / e.extsize, off = (pos + done) % e.extsize;
        if (k >= e.maxfile) throw FormatError(e.name + ": write past the last extent");
        int64_t len = std::min(n - done, e.extsize - off);
        // where create() made it, through the folder held: never a link, never a name again
        sysio::File f = p.folder(static_cast<size_t>(k % folders)).open(e.name + std::to_string(k), O_WRONLY);
        f.write_at(buf + done, static_cast<size_t>(len), off);
        f.close();
        done += len;
    }
}

void Dataset::check_frame(int64_t iframe) const {
    if (iframe < 1 || iframe > def_.nframes())
        throw std::out_of_range("frame " + std::to_string(iframe) + " outside 1.." +
                                std::to_string(def_.nframes()));
}

int32_t decode_fold(const char *entry, bool little_endian, int64_t ntraces, int64_t iframe, const std::string &map) {
    int32_t v = endian::get_i32(entry, little_endian);
    if (v == UNWRITTEN) return v;
    if (v < 0 || v > ntraces) v = endian::get_i32(entry, !little_endian);
    if (v < 0 || v > ntraces)
        throw FormatError(map + ": frame " + std::to_string(iframe) + " has an impossible fold");
    return v;
}

int32_t Dataset::fold(int64_t iframe) const {
    check_frame(iframe);
    const int64_t ntr = def_.ntraces();
    if (!def_.mapped) return static_cast<int32_t>(ntr);
    const sysio::File map = open_map();
    char b[4];
    if (map.read_at(b, 4, (iframe - 1) * 4) < 4)
        throw FormatError(map.path() + ": no entry for frame " + std::to_string(iframe));
    const int32_t v = decode_fold(b, def_.little_endian, ntr, iframe, map.path());
    if (v == UNWRITTEN)
        throw FormatError("frame " + std::to_string(iframe) + " was never written: the dataset is unfinished");
    return v;
}

void Dataset::read_frame(int64_t iframe, float *out) const {
    const int64_t ntr = def_.ntraces(), tb = def_.trace_bytes();
    const int64_t live = fold(iframe);
    const int64_t pos = (iframe - 1) * ntr * tb, n = live * tb;
    char *buf = reinterpret_cast<char *>(out);
    // A few threads share a large frame: most of the time goes to the first
    // touch of fresh memory and the copy out of the page cache, and both run in
    // parallel. Pieces are whole words, so each thread swaps its own.
    const int64_t pieces = (n + READ_PIECE - 1) / READ_PIECE;
    const int nt = parallel::threads_for(pieces, 1, READ_THREADS);
    const Sources in = extent_folders();
    parallel::run_ranges(pieces, nt, [&](int64_t a, int64_t b) {
        Cursor at;
        const int64_t end = std::min(n, b * READ_PIECE);
        const int64_t step = def_.little_endian ? end : SWAP_CHUNK;
        for (int64_t off = a * READ_PIECE; off < end; off += step) {
            const int64_t len = std::min(step, end - off);
            if (stream_read(def_.traces, in, at, pos + off, buf + off, len) < len)  // the extent read last ends early
                throw FormatError((at.file ? at.file->path() : (dir_ / def_.traces.name).native()) + ": frame " +
                                  std::to_string(iframe) + " is cut short (the dataset is truncated)");
            if (!def_.little_endian) swap_samples(buf + off, len);
        }
    });
    std::memset(buf + n, 0, static_cast<size_t>((ntr - live) * tb));
}

void Dataset::read_frame_headers(int64_t iframe, char *out) const {
    check_frame(iframe);
    const int64_t n = def_.ntraces() * def_.header_length;
    Cursor at;
    int64_t got = stream_read(def_.trace_headers, extent_folders(), at, (iframe - 1) * n, out, n);
    std::memset(out + got, 0, static_cast<size_t>(n - got));
}

void Dataset::write_frame(int64_t iframe, const float *trcs, int64_t ntr, const char *hdrs, int32_t fold) const {
    check_frame(iframe);
    if (ntr < 0 || ntr > def_.ntraces())
        throw std::invalid_argument(std::to_string(ntr) + " traces given for a frame of " +
                                    std::to_string(def_.ntraces()));
    if (fold < 0 || fold > ntr)
        throw std::invalid_argument("fold " + std::to_string(fold) + " with " + std::to_string(ntr) +
                                    " traces given");
    if (!building()) throw std::logic_error("a dataset opened for reading is not written");
    // folders that are no longer the build's are neither written nor cleared away
    const Place *p = nullptr;
    try {
        p = &place();
    } catch (const sysio::SysError &e) {
        // another frame that failed gave the dataset up and took its secondary
        // folders with it: that failure is the one to report, not their absence
        std::string first;
        try {
            first = recorded_failure(build_folder());
        } catch (const std::exception &) {
        }
        if (!first.empty()) raise_note(first);
        throw in_place_name(e);
    }
    struct stat st;
    if (!p->build.lstat(UNFINISHED, st)) refuse_write(iframe);
    // A dataset that cannot be completed leaves nothing behind. When another
    // frame failed first, this one reports that failure: its own is a
    // consequence of it, or came later.
    auto fail = [this](const std::string &note) {
        const std::string first = give_up(note);
        if (!first.empty() && first != note) raise_note(first);
    };
    try {
        store_frame(iframe, trcs, ntr, hdrs, fold);
    } catch (const sysio::SysError &e) {
        const sysio::SysError named = in_place_name(e);
        fail("S" + std::to_string(named.err) + "\n" + named.path);
        throw named;
    } catch (const sysio::FormatError &e) {
        fail(std::string("F") + e.what());
        throw;
    }
}

// Written in place, in the room taken when the build began, so it needs no
// space of the disk. The first note stays: later failures only read it.
std::string Dataset::record_failure(const std::string &note) const {
    try {
        sysio::File f = place().build.open(FAILURE_NOTE, O_RDWR);
        lock(f, LOCK_EX);
        const std::string first = read_note(f);
        if (!first.empty()) return first;
        f.write_at(note.data(), note.size(), 0);
        return note;
    } catch (const std::exception &) {
        return std::string();  // in place, or gone: nothing to note in
    }
}

std::string Dataset::recorded_failure() const {
    try {
        return recorded_failure(place().build);
    } catch (const std::exception &) {
        return std::string();
    }
}

std::string Dataset::recorded_failure(const sysio::Folder &build) const {
    try {
        sysio::File f = build.open(FAILURE_NOTE, O_RDONLY);
        lock(f, LOCK_SH);
        return read_note(f);
    } catch (const std::exception &) {
        return std::string();
    }
}

// Frames written by other processes after one failed: the failure that gave
// the dataset up, not a puzzle of their own.
void Dataset::refuse_write(int64_t iframe) const {
    const std::string note = recorded_failure();
    if (!note.empty()) raise_note(note);
    throw FormatError(given_ + ": the dataset is no longer being written (it is complete, or was "
                                         "given up), so frame " + std::to_string(iframe) + " cannot be written");
}

void Dataset::store_frame(int64_t iframe, const float *trcs, int64_t ntr, const char *hdrs, int32_t fold) const {
    const int64_t ntraces = def_.ntraces(), tb = def_.trace_bytes(), hl = def_.header_length;
    const int64_t pos = (iframe - 1) * ntraces * tb;
    const char *src = reinterpret_cast<const char *>(trcs);
    if (def_.little_endian) {
        stream_write(def_.traces, pos, src, ntr * tb);
    } else {
        std::vector<char> tmp(static_cast<size_t>(std::min<int64_t>(SWAP_CHUNK, ntr * tb)));
        for (int64_t off = 0; off < ntr * tb; off += static_cast<int64_t>(tmp.size())) {
            int64_t len = std::min<int64_t>(static_cast<int64_t>(tmp.size()), ntr * tb - off);
            std::memcpy(tmp.data(), src + off, static_cast<size_t>(len));
            swap_samples(tmp.data(), len);
            stream_write(def_.traces, pos + off, tmp.data(), len);
        }
    }
    if (ntr < ntraces) {
        // a rewritten frame keeps no traces of an earlier, fuller one
        std::vector<char> zeros(static_cast<size_t>((ntraces - ntr) * std::max(tb, hl)), 0);
        stream_write(def_.traces, pos + ntr * tb, zeros.data(), (ntraces - ntr) * tb);
        stream_write(def_.trace_headers, (iframe - 1) * ntraces * hl + ntr * hl, zeros.data(),
                     (ntraces - ntr) * hl);
    }
    stream_write(def_.trace_headers, (iframe - 1) * ntraces * hl, hdrs, ntr * hl);

    // The map last: a live count never names traces not yet on disk. Under a
    // lock, as copies in other processes count the frames left with it; the
    // write of the last one moves the dataset into place.
    const Place &p = place();
    sysio::File map = p.build.open(TRACE_MAP, O_RDWR);
    lock(map, LOCK_EX);
    char b[4];
    if (map.read_at(b, 4, (iframe - 1) * 4) < 4) throw FormatError(std::string(TRACE_MAP) + ": cut short");
    const bool first_write = endian::get_i32(b, def_.little_endian) == UNWRITTEN;
    endian::put_u32(b, static_cast<uint32_t>(fold), def_.little_endian);
    map.write_at(b, 4, (iframe - 1) * 4);
    if (!first_write) return;
    sysio::File count = p.build.open(UNFINISHED, O_RDWR);
    int64_t left = 0;
    if (count.read_at(&left, 8, 0) < 8) throw FormatError(std::string(UNFINISHED) + ": cut short");
    --left;
    count.write_at(&left, 8, 0);
    count.close();
    if (left > 0) return;
    const int64_t nfr = def_.nframes();
    std::string raw(static_cast<size_t>(nfr) * 4, '\0');
    if (map.read_at(&raw[0], raw.size(), 0) < raw.size()) throw FormatError(std::string(TRACE_MAP) + ": cut short");
    std::vector<int32_t> folds(static_cast<size_t>(nfr));
    for (int64_t k = 0; k < nfr; ++k) folds[size_t(k)] = endian::get_i32(raw.data() + 4 * k, def_.little_endian);
    finish(folds);
}

}  // namespace js
