#include "core/seis/seis.hpp"

#include "core/endian/endian.hpp"
#include "core/parallel/parallel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace seis {

IOError::IOError(int err, const std::string &path, const std::string &what)
    : std::runtime_error(what + ": " + std::strerror(err)), err(err), path(path) {}

std::uint64_t part_count(std::uint64_t npts) {
    return npts < SPLIT_POINTS ? 1 : npts / SPLIT_POINTS + 1;
}

std::pair<std::uint64_t, std::uint64_t> part_range(std::uint64_t npts, std::uint64_t nparts,
                                                   std::uint64_t i) {
    const std::uint64_t q = npts / nparts, r = npts % nparts;
    const std::uint64_t first = i * q + std::min(i, r);
    return {first, q + (i < r ? 1 : 0)};
}

// ------------------------------------------------------------------ Reader

Reader::Reader(const std::string &path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IOError(errno, path, "cannot open");
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw IOError(err, path, "cannot stat");
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw IOError(EISDIR, path, "cannot read");
    }
    count_ = static_cast<std::uint64_t>(st.st_size) / 4;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

Reader::~Reader() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads bytes [from, to) of the file into dst + from, a chunk at a time, each
// chunk swapped while it is still in cache.
static void read_range(int fd, const std::string &path, unsigned char *dst, std::uint64_t from,
                       std::uint64_t to) {
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, to - from));
        std::size_t got = 0;
        while (got < want) {
            ssize_t k = ::pread(fd, dst + from + got, want - got, static_cast<off_t>(from + got));
            if (k < 0) {
                if (errno == EINTR) continue;
                throw IOError(errno, path, "cannot read");
            }
            if (k == 0) throw IOError(EIO, path, "file ended early");
            got += static_cast<std::size_t>(k);
        }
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
        read_range(fd_, path_, dst, from, to);
    });
}

// ------------------------------------------------------------------ Writer

Writer::Writer(const std::string &path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw IOError(errno, path, "cannot create");
}

Writer::~Writer() {
    if (fd_ >= 0) ::close(fd_);
}

void Writer::put(const void *bytes, std::size_t nbytes) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    const std::uint64_t start = offset_;
    offset_ += nbytes;
    while (nbytes > 0) {
        ssize_t k = ::write(fd_, p, nbytes);
        if (k < 0) {
            if (errno == EINTR) continue;
            throw IOError(errno, path_, "cannot write");
        }
        p += k;
        nbytes -= static_cast<std::size_t>(k);
    }
    // only a hint to start the write-back early: the sync() that follows commits
    if (stream_) ::sync_file_range(fd_, static_cast<off64_t>(start), static_cast<off64_t>(offset_ - start),
                                   SYNC_FILE_RANGE_WRITE);
}

template <class T>
void Writer::encode(const T *v, std::size_t n) {
    const std::size_t per_chunk = CHUNK_BYTES / 4;
    if (buf_.size() < std::min(n, per_chunk)) buf_.resize(std::min(std::max(n, std::size_t(1)), per_chunk));
    while (n > 0) {
        const std::size_t m = std::min(n, buf_.size());
        std::uint32_t *b = buf_.data();
        for (std::size_t i = 0; i < m; ++i) {
            const float f = static_cast<float>(v[i]);
            std::uint32_t w;
            std::memcpy(&w, &f, 4);
            endian::put_u32(b + i, w, false);
        }
        put(b, m * 4);
        v += m;
        n -= m;
    }
}

void Writer::write(const float *v, std::size_t n) { encode(v, n); }
void Writer::write(const double *v, std::size_t n) { encode(v, n); }
void Writer::write_raw(const void *bytes, std::size_t nbytes) { put(bytes, nbytes); }

void Writer::sync() {
    if (::fsync(fd_) != 0) throw IOError(errno, path_, "cannot commit to disk");
}

void Writer::close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) throw IOError(errno, path_, "cannot close");
}

}  // namespace seis
