// A JavaSeis dataset: a folder of XML descriptions, a trace map and two byte
// streams (samples, trace headers), each cut into extent files of equal size.
// Frame k (from 1) starts at (k-1) x traces-per-frame x bytes-per-trace in its stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/javaseis/parset.hpp"

namespace js {

struct Axis {
    std::string label, unit, domain;
    int64_t length = 0, lorigin = 0, ldelta = 1;
    double porigin = 0.0, pdelta = 1.0;
};

// One header word of a trace.
struct HeaderProp {
    std::string label, description, format;
    int count = 1;
    int offset = 0;
    int element_bytes() const;  // 0 for an unknown format
    int64_t bytes() const { return int64_t(element_bytes()) * count; }
};

// One stream's ExtentManager description.
struct Extents {
    std::string name;            // file stem: TraceFile, TraceHeaders
    int64_t extsize = 0;         // bytes per extent file (the last may be shorter)
    int64_t maxfile = 0;         // number of extent files
    int64_t maxpos = 0;
    std::string version = "2006.2";
    std::string policy = "RANDOM";
};

struct Definition {
    std::string version = "2006.3";
    std::string data_type = "CUSTOM";
    std::string trace_format = "FLOAT";
    bool little_endian = true;
    bool mapped = true;
    std::vector<Axis> axes;
    std::vector<HeaderProp> headers;
    int64_t header_length = 0;
    std::vector<std::string> folders{"."};  // as listed in VirtualFolders.xml
    Extents traces{"TraceFile"}, trace_headers{"TraceHeaders"};
    std::string name;  // DescriptiveName

    int64_t nsamples() const { return axes.at(0).length; }
    int64_t ntraces() const { return axes.at(1).length; }
    int64_t nframes() const;
    int64_t trace_bytes() const;  // bytes of one trace in the sample stream
    const HeaderProp *header(const std::string &label) const;
};

// The XML descriptions of a definition, and back.
std::string file_properties_xml(const Definition &d);
std::string extents_xml(const Extents &e);
std::string virtual_folders_xml(const Definition &d);
void parse_file_properties(const std::string &xml, Definition &d);
void parse_extents(const std::string &xml, const std::string &where, Extents &e);
void parse_virtual_folders(const std::string &xml, Definition &d);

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
    const std::string &dir() const { return dir_; }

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
    std::string folder_path(size_t i) const;
    std::string extent_path(const Extents &e, int64_t k, bool must_exist) const;
    int64_t stream_read(const Extents &e, int64_t pos, char *buf, int64_t n) const;
    void stream_write(const Extents &e, int64_t pos, const char *buf, int64_t n) const;
    void mark_has_traces() const;

    std::string dir_;
    Definition def_;
};

// The standard header words a new dataset carries before its axis words.
const std::vector<HeaderProp> &stock_headers();
// Every stock property definition known (label, description, format, count).
const std::vector<HeaderProp> &stock_table();
// Offsets assigned in order; returns the header length in bytes.
int64_t lay_out_headers(std::vector<HeaderProp> &headers);

}  // namespace js
