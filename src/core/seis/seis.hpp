// The qmx seis file: headerless big-endian IEEE binary32 samples, no Python.
//
// Reading goes straight into the caller's buffer in large chunks, each chunk
// byte-swapped while it is still in cache; writing encodes chunks on a few
// threads, each written at its place while the others encode. Callers release
// the interpreter around these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/sysio/io.hpp"
#include "core/sysio/replace.hpp"

// Failures throw sysio::SysError.
namespace seis {

// Bytes moved per read call.
constexpr std::size_t CHUNK_BYTES = std::size_t(4) << 20;
// Bytes encoded and written at a time: small enough that the encoded chunk is
// still in the core's cache when it is copied to the file.
constexpr std::size_t WRITE_CHUNK_BYTES = std::size_t(256) << 10;

// Most threads a read uses, and a write (encoding while others write).
constexpr unsigned READ_THREADS = 4;
constexpr unsigned WRITE_THREADS = 4;

// Values from which a write is cut into parts, each pushed to the disk.
constexpr std::uint64_t SPLIT_POINTS = 100000000;

// Number of parts for npts values: 1 below SPLIT_POINTS, else npts / SPLIT_POINTS + 1.
std::uint64_t part_count(std::uint64_t npts);
// (first value, number of values) of part i: the first npts % nparts parts hold
// one value more than the others.
std::pair<std::uint64_t, std::uint64_t> part_range(std::uint64_t npts, std::uint64_t nparts,
                                                   std::uint64_t i);

class Reader {
public:
    explicit Reader(const std::string &path);
    // A file opened by the caller (sysio::File::reading).
    explicit Reader(sysio::File file);
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Whole 4-byte values in the file, and its size in bytes (a torn last
    // value makes it no multiple of 4).
    std::uint64_t count() const { return count_; }
    std::uint64_t bytes() const { return bytes_; }
    // The first n values as native floats into out (n <= count()).
    void read(float *out, std::uint64_t n);

private:
    sysio::File file_;
    std::uint64_t count_ = 0, bytes_ = 0;
};

class Writer {
public:
    // Writes a new file beside `path`, which close() moves into place; a writer
    // dropped unclosed leaves `path` as it was.
    explicit Writer(const std::string &path);
    // Writes into `out`, which close() finishes; the caller moves it into place
    // (with the other files written together with it).
    explicit Writer(sysio::Replacement &out);
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // When on, the disk write-back of every chunk starts as soon as it is written,
    // so that a later sync() finds little left to do (used for parts that end in a sync).
    void stream_to_disk(bool on) { stream_ = on; }
    // The number of values the file will hold, known before the first write.
    void expect(std::uint64_t npts) { out_->reserve(static_cast<int64_t>(npts * 4)); }
    // Append values as big-endian binary32; doubles are rounded to the nearest float.
    void write(const float *v, std::size_t n);
    void write(const double *v, std::size_t n);
    // Append bytes that already are big-endian binary32.
    void write_raw(const void *bytes, std::size_t nbytes);
    // Commit what was written to the disk.
    void sync();
    void close();

private:
    template <class T>
    void encode(const T *v, std::size_t n);
    void put(const void *bytes, std::size_t nbytes);

    std::unique_ptr<sysio::Replacement> owned_;
    sysio::Replacement *out_;
    bool stream_ = false;
    std::uint64_t offset_ = 0;  // bytes written so far
};

}  // namespace seis
