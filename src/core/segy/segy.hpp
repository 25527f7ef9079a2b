// SEG-Y post-stack volumes: decoding and encoding, no Python.
//
// A file is a 3200-byte textual header, a 400-byte binary header, optional
// extended textual headers, then fixed-length traces (240-byte header, from
// revision 2 on additional 240-byte headers, then the samples) and, from
// revision 2 on, data trailer records. Reading fills caller-owned buffers in one
// pass, every sample format of revision 2.1 decoded to float32; writing
// produces revision 1, IEEE floats, big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/sysio/io.hpp"

// Malformed input or arguments throw sysio::FormatError, refusals of the
// system sysio::SysError.
namespace segy {

constexpr int TEXT_SIZE = 3200;
constexpr int BINARY_SIZE = 400;
constexpr int TRACE_HEADER_SIZE = 240;

// The bytes of traces that each thread of a read or a write takes at least
// when the caller leaves the count of threads to the size: less than one
// share is read or written on one thread.
constexpr int64_t READ_SHARE = int64_t(32) << 20;
constexpr int64_t WRITE_SHARE = int64_t(32) << 20;

enum class FieldType { Int16, UInt16, Int32 };

// The type named "int16", "uint16" or "int32"; sysio::FormatError for any other name.
FieldType field_type(const std::string &name);
int field_size(FieldType t);

// A trace-header field: byte offset within the 240-byte header, counted from 0.
struct Field {
    std::string name;
    int pos = 0;
    FieldType type = FieldType::Int32;
};
// sysio::FormatError unless the field lies wholly inside the trace header.
void check_field(const Field &f);
void check_position(const std::string &name, int64_t pos, FieldType type);

// The trace-header fields of revision 1, by name (TraceSequenceLine, Inline3D, ...).
const std::vector<Field> &standard_trace_fields();
// The named field of the standard table; sysio::FormatError for an unknown name.
const Field &standard_field(const std::string &name);

// A field of the trace header that scales others of the same trace. A scalar
// divides by its magnitude when negative, multiplies when positive, and counts
// as 1 when 0; a power of ten multiplies by ten to it.
struct Scaling {
    std::string scalar;               // the field that holds it
    bool power_of_ten = false;
    std::vector<std::string> fields;  // the fields it scales
    std::string what;                 // what they are, for messages
};
// Every scaling of revision 1: elevations and depths, coordinates, times, the
// shot point, and the two mantissas of a power of ten.
const std::vector<Scaling> &scalings();
// The scaling a field is subject to, or nullptr.
const Scaling *scaling_of(const std::string &field);

// The sample formats of revision 2.1: 1 IBM float, 2 int32, 3 int16, 4 fixed
// point with gain (withdrawn in revision 2, not read), 5 IEEE float, 6 IEEE
// double, 7 int24, 8 int8, 9 int64, 10 uint32, 11 uint16, 12 uint64, 15 uint24,
// 16 uint8.
bool format_defined(int format);
int sample_size(int format);  // bytes of a sample; 0 for a format not read

// EBCDIC (code page 037) <-> Latin-1, byte by byte.
unsigned char ebcdic_to_latin1(unsigned char c);
unsigned char latin1_to_ebcdic(unsigned char c);
// The textual header as Latin-1 text: EBCDIC is recognised and translated,
// ASCII is kept.
std::string decode_text(const unsigned char *raw, std::size_t n);

// IBM hexadecimal floats: 0.fraction (24 bits) x 16^(exponent - 64). The double
// product is exact, so only the final narrowing rounds (to nearest; out of range
// gives inf or 0).
struct IbmDecoder {
    double scale[128];  // 16^(e - 64) / 2^24 for each exponent e
    IbmDecoder();
    float operator()(uint32_t ibm) const {
        // the sign is or-ed in afterwards: a branch on it mispredicts on real data
        float f = static_cast<float>(double(ibm & 0x00ffffffu) * scale[(ibm >> 24) & 0x7f]);
        uint32_t r;
        std::memcpy(&r, &f, 4);
        r |= ibm & 0x80000000u;
        std::memcpy(&f, &r, 4);
        return f;
    }
};
float ibm_to_float(uint32_t ibm);

// What the file headers say, checked against the file's size.
struct Layout {
    bool little_endian = false;
    int revision = 0;        // major revision (byte 3501); 2 wherever the byte-order word stands
    int format = 0;
    int sample_bytes = 0;
    uint32_t ns = 0;         // samples per trace, as read
    uint32_t dt = 0;         // binary header's sample interval (microseconds)
    int ext_headers = 0;     // extended textual headers skipped
    int64_t extra_headers = 0;  // additional 240-byte trace headers of each trace
    int64_t header_bytes = TRACE_HEADER_SIZE;  // a trace's headers, before its samples
    int64_t data_offset = 0; // first trace
    int64_t trace_bytes = 0;
    int64_t ntraces = 0;
    int64_t trailer_bytes = 0;  // data trailer records after the last trace
    std::string text;        // textual header, Latin-1
    std::vector<std::pair<std::string, int64_t>> binary;  // named binary header fields
};

class Reader {
public:
    explicit Reader(const std::string &path);
    // A file opened by the caller (sysio::File::reading).
    explicit Reader(sysio::File file);

    const Layout &layout() const { return lay_; }

    // Fills samples (ntraces x ns float32, trace after trace) and one int32 column
    // per field (ntraces values each). The "ns" and "dt" columns report what
    // matches the samples: a trace value of 0, or an ns that contradicts the
    // file, gives way to the binary header's. nthreads 0 picks a count by size,
    // a thread for each `share` bytes of traces (READ_SHARE).
    void read(float *samples, const std::vector<Field> &fields, const std::vector<int32_t *> &columns,
              int nthreads, int64_t share) const;

private:
    void read_at(void *buf, std::size_t n, int64_t off) const;
    sysio::File file_;
    int64_t size_ = 0;
    Layout lay_;
};

// One header column of a file to write.
struct WriteColumn {
    Field field;
    std::vector<int32_t> values;  // one per trace, already range-checked
};

// Samples to write: trace k, sample i is at base[k * trace_stride + i * sample_stride].
struct SampleView {
    const float *base = nullptr;
    std::ptrdiff_t sample_stride = 1;
    std::ptrdiff_t trace_stride = 0;
    int64_t ns = 0;
    int64_t ntraces = 0;
};

// sysio::FormatError unless the value fits the field's type.
void check_value(const Field &f, int64_t v);

// Writes a whole file: text (Latin-1, at most 3200 bytes, padded with blanks and
// stored as EBCDIC), binary header of revision 1 with format 5, traces with their
// ns, dt and the given columns. Arguments are checked before the file is opened.
// The file is written beside `path` and moved into place when complete
// (sysio::Replacement): a failed write leaves `path` as it was. nthreads 0 picks
// a count by size, a thread for each `share` bytes of traces (WRITE_SHARE).
void write_file(const std::string &path, const std::string &text, const SampleView &samples,
                uint32_t dt, const std::vector<WriteColumn> &columns, int nthreads, int64_t share);

}  // namespace segy
