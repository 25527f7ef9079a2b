#include "core/seis/seis.hpp"

#include "core/endian/endian.hpp"
#include "core/parallel/parallel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace seis {

std::uint64_t part_count(std::uint64_t npts, std::uint64_t split) {
    return npts < split ? 1 : npts / split + 1;
}

std::pair<std::uint64_t, std::uint64_t> part_range(std::uint64_t npts, std::uint64_t nparts,
                                                   std::uint64_t i) {
    const std::uint64_t q = npts / nparts, r = npts % nparts;
    const std::uint64_t first = i * q + std::min(i, r);
    return {first, q + (i < r ? 1 : 0)};
}

// ------------------------------------------------------------------ Reader

Reader::Reader(const std::string &path) : Reader(sysio::File::reading(path)) {}

Reader::Reader(sysio::File file) : file_(std::move(file)) {
    bytes_ = static_cast<std::uint64_t>(file_.size());
    count_ = bytes_ / 4;
    ::posix_fadvise(file_.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Reads bytes [from, to) of the file into dst + from, a chunk at a time, each
// chunk swapped while it is still in cache.
static void read_range(const sysio::File &f, unsigned char *dst, std::uint64_t from, std::uint64_t to) {
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, to - from));
        if (f.read_at(dst + from, want, static_cast<int64_t>(from)) < want) throw sysio::SysError(EIO, f.path());
        endian::swap32(reinterpret_cast<std::uint32_t *>(dst + from), want / 4);
        from += want;
    }
}

void Reader::read(float *out, std::uint64_t n) {
    unsigned char *dst = reinterpret_cast<unsigned char *>(out);
    const std::uint64_t total = n * 4;
    // A few threads share the work: most of the time goes to the first touch of
    // the freshly allocated output and to the copy out of the page cache, and
    // both run in parallel.
    const std::uint64_t chunks = (total + CHUNK_BYTES - 1) / CHUNK_BYTES;
    // at least four chunks a thread; ranges of whole chunks stay word-aligned
    const int nthreads = parallel::threads_for(static_cast<int64_t>(chunks), 4, READ_THREADS);
    parallel::run_ranges(static_cast<int64_t>(chunks), nthreads, [&](int64_t a, int64_t b) {
        const std::uint64_t from = std::min(total, std::uint64_t(a) * CHUNK_BYTES),
                            to = std::min(total, std::uint64_t(b) * CHUNK_BYTES);
        read_range(file_, dst, from, to);
    });
}

// ------------------------------------------------------------------ Writer

Writer::Writer(const std::string &path)
    : owned_(std::make_unique<sysio::Replacement>(path)), out_(owned_.get()) {}

Writer::Writer(sysio::Replacement &out) : out_(&out) {}

void Writer::put(const void *bytes, std::size_t nbytes) {
    const std::uint64_t start = offset_;
    sysio::File &f = out_->file();
    if (out_->in_place())
        f.write(bytes, nbytes);
    else
        f.write_at(bytes, nbytes, static_cast<int64_t>(start));
    offset_ += nbytes;
    // only a hint to start the write-back early: the sync() that follows commits
    if (stream_) ::sync_file_range(f.fd(), static_cast<off64_t>(start), static_cast<off64_t>(offset_ - start),
                                   SYNC_FILE_RANGE_WRITE);
}

template <class T>
void Writer::encode(const T *v, std::size_t n) {
    // Threads take chunks in turn, each encoding into a buffer of its own and
    // writing it at its place: while one thread's bytes go to the file, the
    // others encode, so the whole costs about one write of the encoded bytes.
    // A pipe or a device written in place takes its bytes in order, from one thread.
    const std::size_t per = WRITE_CHUNK_BYTES / 4;
    const std::uint64_t chunks = (n + per - 1) / per;
    const bool in_order = out_->in_place();
    const int nt = in_order ? 1 : parallel::threads_for(static_cast<int64_t>(chunks), 2, WRITE_THREADS);
    sysio::File &f = out_->file();
    const std::uint64_t base = offset_;
    std::atomic<std::uint64_t> next{0};
    parallel::run_ranges(nt, nt, [&](int64_t, int64_t) {
        std::unique_ptr<std::uint32_t[]> buf(new std::uint32_t[std::min(n, per)]);
        try {
            for (std::uint64_t c; (c = next.fetch_add(1)) < chunks;) {
                const std::size_t first = static_cast<std::size_t>(c) * per, m = std::min(per, n - first);
                const T *src = v + first;
                for (std::size_t i = 0; i < m; ++i) {
                    const float x = static_cast<float>(src[i]);
                    std::uint32_t w;
                    std::memcpy(&w, &x, 4);
                    endian::put_u32(buf.get() + i, w, false);
                }
                const std::uint64_t at = base + std::uint64_t(first) * 4;
                if (in_order)
                    f.write(buf.get(), m * 4);
                else
                    f.write_at(buf.get(), m * 4, static_cast<int64_t>(at));
                // only a hint to start the write-back early: the sync() that follows commits
                if (stream_)
                    ::sync_file_range(f.fd(), static_cast<off64_t>(at), static_cast<off64_t>(m * 4),
                                      SYNC_FILE_RANGE_WRITE);
            }
        } catch (...) {
            next = chunks;  // the others stop too
            throw;
        }
    });
    offset_ += std::uint64_t(n) * 4;
}

void Writer::in_parts(std::uint64_t npts, std::uint64_t split, PartStart on_part) {
    npts_ = npts;
    nparts_ = part_count(npts, split);
    part_ = 0;
    on_part_ = std::move(on_part);
    stream_ = nparts_ > 1;
}

void Writer::cut(std::uint64_t nbytes, const std::function<void(std::uint64_t)> &piece) {
    while (nbytes > 0) {
        // one block, or bytes past the values planned
        if (nparts_ < 2 || part_ == nparts_) {
            piece(nbytes);
            return;
        }
        const auto [first, count] = part_range(npts_, nparts_, part_);
        const std::uint64_t end = (first + count) * 4;
        if (offset_ == first * 4 && on_part_) on_part_(part_, nparts_);
        const std::uint64_t m = std::min(nbytes, end - offset_);
        piece(m);
        nbytes -= m;
        if (offset_ == end) {
            sync();
            ++part_;
        }
    }
}

template <class T>
void Writer::write_values(const T *v, std::size_t n) {
    cut(std::uint64_t(n) * 4, [&](std::uint64_t m) {
        encode(v, static_cast<std::size_t>(m / 4));
        v += m / 4;
    });
}

void Writer::write(const float *v, std::size_t n) { write_values(v, n); }
void Writer::write(const double *v, std::size_t n) { write_values(v, n); }

void Writer::write_raw(const void *bytes, std::size_t nbytes) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    cut(nbytes, [&](std::uint64_t m) {
        put(p, static_cast<std::size_t>(m));
        p += m;
    });
}

void Writer::sync() {
    sysio::File &f = out_->file();
    // a pipe or a device written in place has nothing to commit
    if (::fsync(f.fd()) != 0 && !(out_->in_place() && (errno == EINVAL || errno == EROFS)))
        throw sysio::SysError(errno, f.path());
}

void Writer::close() {
    if (owned_)
        owned_->commit();
    else
        out_->finish();
}

}  // namespace seis
