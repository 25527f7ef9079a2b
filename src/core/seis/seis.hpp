// The qmx seis file: headerless big-endian IEEE binary32 samples, no Python.
//
// Reading goes straight into the caller's buffer in large chunks, each chunk
// byte-swapped while it is still in cache; writing encodes chunks on a few
// threads, each written at its place while the others encode. Callers release
// the interpreter around these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Values from which a qmx seis write is cut into parts, each pushed to the
// disk: the split its callers give Writer::in_parts.
constexpr std::uint64_t SPLIT_POINTS = 100000000;

// Number of parts for npts values cut at `split` values: 1 below split, else
// npts / split + 1.
std::uint64_t part_count(std::uint64_t npts, std::uint64_t split);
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

    // The number of values the file will hold, known before the first write.
    void expect(std::uint64_t npts) { out_->reserve(static_cast<int64_t>(npts * 4)); }
    // Called as each part of a write cut into parts begins: the part's index,
    // from 0, and the number of parts.
    using PartStart = std::function<void(std::uint64_t part, std::uint64_t nparts)>;
    // The npts values to come are cut at `split` values (2 or more, so that no
    // part is empty) into part_count(npts, split) parts. When there are several,
    // on_part is called before the first byte of each, and the file is
    // committed to the disk (sync) after its last byte, the disk write-back of
    // every chunk started as soon as it is written so that the sync finds little
    // left to do. A single part is written as one block, without a sync. Parts
    // are cut from the values as they come, in whatever pieces write() gets them.
    void in_parts(std::uint64_t npts, std::uint64_t split, PartStart on_part);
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
    void write_values(const T *v, std::size_t n);
    template <class T>
    void encode(const T *v, std::size_t n);
    void put(const void *bytes, std::size_t nbytes);
    // piece(m) writes the next m of nbytes bytes; the pieces end where parts do.
    void cut(std::uint64_t nbytes, const std::function<void(std::uint64_t)> &piece);

    std::unique_ptr<sysio::Replacement> owned_;
    sysio::Replacement *out_;
    bool stream_ = false;
    std::uint64_t offset_ = 0;  // bytes written so far
    // the parts planned by in_parts, and the one the next byte belongs to
    std::uint64_t npts_ = 0, nparts_ = 1, part_ = 0;
    PartStart on_part_;
};

}  // namespace seis
