// A JavaSeis dataset: a folder of XML descriptions, a trace map and two byte
// streams (samples, trace headers), each cut into extent files of equal size.
// Frame k (from 1) starts at (k-1) x traces-per-frame x bytes-per-trace in its stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/javaseis/metadata.hpp"

namespace js {

class Dataset {
public:
    // Reads the descriptions of an existing dataset.
    static Dataset open(const std::string &dir);
    // Lays out a new dataset: descriptions written, extents, trace map and
    // header stream sized (zeros) so frames can be written in any order by
    // any number of processes. `secondaries` empty: extents in the dataset folder.
    static Dataset create(const std::string &dir, Definition def,
                          const std::vector<std::string> &secondaries);
    // From the state() of another copy, without touching the disk.
    static Dataset restore(const std::string &dir, const std::vector<std::string> &state);

    std::vector<std::string> state() const;
    const Definition &def() const { return def_; }
    const std::filesystem::path &dir() const { return dir_; }

    // Live traces of frame iframe (from 1), from the trace map.
    int32_t fold(int64_t iframe) const;
    // ntraces x nsamples floats in native order; traces past the fold are zero.
    void read_frame(int64_t iframe, float *out) const;
    // ntraces x header_length bytes as stored (dataset byte order).
    void read_frame_headers(int64_t iframe, char *out) const;
    // Writes ntr traces (native floats) and ntr headers (dataset byte order,
    // header_length bytes each); the frame's other traces become zero.
    void write_frame(int64_t iframe, const float *trcs, int64_t ntr, const char *hdrs,
                     int32_t fold) const;

private:
    void check_frame(int64_t iframe) const;
    std::filesystem::path folder_path(size_t i) const;
    std::filesystem::path extent_path(const Extents &e, int64_t k, bool must_exist) const;
    int64_t stream_read(const Extents &e, int64_t pos, char *buf, int64_t n) const;
    void stream_write(const Extents &e, int64_t pos, const char *buf, int64_t n) const;
    void mark_has_traces() const;

    std::filesystem::path dir_;
    Definition def_;
};

}  // namespace js
