// What a JavaSeis dataset says of itself (axes, trace header words, extent
// sets) and the XML files of its folder that say it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/javaseis/parset.hpp"

namespace js {

// The files of a dataset folder besides its extents.
inline constexpr const char *FILE_PROPERTIES = "FileProperties.xml";
inline constexpr const char *TRACE_FILE_XML = "TraceFile.xml";
inline constexpr const char *TRACE_HEADERS_XML = "TraceHeaders.xml";
inline constexpr const char *VIRTUAL_FOLDERS_XML = "VirtualFolders.xml";
inline constexpr const char *TRACE_MAP = "TraceMap";
inline constexpr const char *NAME_PROPERTIES = "Name.properties";
inline constexpr const char *STATUS_PROPERTIES = "Status.properties";
// Only in a dataset being built: the count of frames still to write.
inline constexpr const char *UNFINISHED = "Unfinished";
// Only in a dataset being built: room taken at the start for the note of the
// first failed frame, so the note fits on a disk that the failure found full.
inline constexpr const char *FAILURE_NOTE = "FailedFrame";
inline constexpr int64_t FAILURE_NOTE_ROOM = 8192;
// The trace map entry of a frame not yet written (no fold is negative).
inline constexpr int32_t UNWRITTEN = -1;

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

    // The field a whole number of `format` is stored in: its bits and whether
    // it is signed; 0 bits for the floating formats.
    struct IntField {
        int bits = 0;
        bool is_signed = true;
    };
    static IntField integer_field(const std::string &format);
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

// sysio::FormatError unless the definition describes a dataset this code can hold.
void validate(const Definition &d);
// sysio::FormatError unless both extent sets are usably named and hold their whole stream.
void validate_extents(const Definition &d);


// The standard header words a new dataset carries before its axis words.
const std::vector<HeaderProp> &stock_headers();
// Every stock property definition known (label, description, format, count).
const std::vector<HeaderProp> &stock_table();
// Offsets assigned in order; returns the header length in bytes.
int64_t lay_out_headers(std::vector<HeaderProp> &headers);

}  // namespace js
