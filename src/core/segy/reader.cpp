// Reading a SEG-Y file in one pass into caller-owned buffers.
#include "core/segy/segy.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/endian/endian.hpp"
#include "core/segy/parallel.hpp"

namespace segy {

namespace {

const char *const END_TEXT = "((SEG: EndText))";

// The text may be ASCII or EBCDIC, so the block is searched both as it stands and converted. The
// strings are built with an explicit length, so zero bytes do not cut the search short.
bool holds_end_stanza(const unsigned char *block) {
    std::string ascii(reinterpret_cast<const char *>(block), TEXT_SIZE);
    std::string latin(TEXT_SIZE, ' ');
    for (int i = 0; i < TEXT_SIZE; ++i) latin[i] = static_cast<char>(ebcdic_to_latin1(block[i]));
    return ascii.find(END_TEXT) != std::string::npos || latin.find(END_TEXT) != std::string::npos;
}

// pos counts from 0 within the binary header: dt at 16 lies at bytes 3217-3218 of the file.
struct BinField {
    const char *name;
    int pos;
    FieldType type;
};

// Binary header fields reported to callers; positions from the start of the
// 400-byte header.
const BinField BINARY_FIELDS[] = {
    {"JobID", 0, FieldType::Int32},
    {"LineNumber", 4, FieldType::Int32},
    {"ReelNumber", 8, FieldType::Int32},
    {"DataTracePerEnsemble", 12, FieldType::Int16},
    {"AuxiliaryTracePerEnsemble", 14, FieldType::Int16},
    {"dt", 16, FieldType::UInt16},
    {"dtOrig", 18, FieldType::UInt16},
    {"ns", 20, FieldType::UInt16},
    {"nsOrig", 22, FieldType::UInt16},
    {"DataSampleFormat", 24, FieldType::Int16},
    {"EnsembleFold", 26, FieldType::Int16},
    {"TraceSorting", 28, FieldType::Int16},
    {"VerticalSumCode", 30, FieldType::Int16},
    {"MeasurementSystem", 54, FieldType::Int16},
    {"ImpulseSignalPolarity", 56, FieldType::Int16},
    {"SegyFormatRevisionNumber", 300, FieldType::UInt16},
    {"FixedLengthTraceFlag", 302, FieldType::Int16},
    {"NumberOfExtTextualHeaders", 304, FieldType::Int16},
};

// A header value of the given type.
int32_t get_field(const unsigned char *p, FieldType type, bool le) {
    // Signedness matters for large 16-bit values: 40000 read as Int16 would come out as -25536.
    // Int16 leaves the switch for the return below it.
    switch (type) {
    case FieldType::Int32: return endian::get_i32(p, le);
    case FieldType::UInt16: return endian::get_u16(p, le);
    case FieldType::Int16: break;
    }
    return endian::get_i16(p, le);
}

// Always throws, so the constructor needs no fallback value after calling it.
[[noreturn]] void unsupported_format(int code) {
    if (code == 4)
        throw sysio::FormatError("sample format code 4 (4-byte fixed point with gain, withdrawn in revision 2) "
                                 "is not read");
    throw sysio::FormatError("unsupported sample format code " + std::to_string(code) +
                             " (read: 1 to 3, 5 to 12, 15 and 16)");
}

// The shortest text that reads back as d.
std::string shortest(double d) {
    char buf[32];
    // to_chars writes no terminating zero, so the length comes from r.ptr. The shortest form of a
    // double takes at most 24 characters and fits the buffer.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// The bytes of a binary header field, counted from 1 in the file as the standard counts them.
std::string bytes_of(int pos, int size) {
    // Position 68 with size 4 gives "bytes 3269-3272".
    return "bytes " + std::to_string(3201 + pos) + "-" + std::to_string(3200 + pos + size);
}

}  // namespace

Reader::Reader(const std::string &path) : Reader(sysio::File::reading(path)) {}

// Fills the layout in an order in which each step needs the ones before: byte order, sample
// format, revision, the fields of revision 2, the start of the traces, the samples per trace, and
// last the size and number of traces. Each inconsistency throws, so a constructed Reader has a
// layout that agrees with the file's size.
Reader::Reader(sysio::File file) : file_(std::move(file)) {
    size_ = file_.size();
    if (size_ < TEXT_SIZE + BINARY_SIZE)
        throw sysio::FormatError("not a SEG-Y file: " + std::to_string(size_) +
                                 " bytes cannot hold the 3600 bytes of file headers");
    std::vector<unsigned char> head(TEXT_SIZE + BINARY_SIZE);
    read_at(head.data(), head.size(), 0);
    const unsigned char *bin = head.data() + TEXT_SIZE;

    // Revision 2 marks the byte order explicitly; otherwise the format code
    // is only plausible one way round.
    bool marked = true;
    if (endian::get_u32(bin + 96, false) == 0x01020304u) lay_.little_endian = false;
    else if (endian::get_u32(bin + 96, true) == 0x01020304u) lay_.little_endian = true;
    else {
        marked = false;
        // Format 5 stored big-endian reads as 5 one way and 1280 the other, so the reading that is
        // a defined code shows the byte order. Big-endian is tried first. If neither is defined,
        // the error names the little-endian reading when it lies from 1 to 255, else the
        // big-endian one.
        int be = endian::get_i16(bin + 24, false), le = endian::get_i16(bin + 24, true);
        if (format_defined(be)) lay_.little_endian = false;
        else if (format_defined(le)) lay_.little_endian = true;
        else unsupported_format((le > 0 && le < 256) ? le : be);
    }
    const bool le = lay_.little_endian;
    lay_.format = endian::get_i16(bin + 24, le);
    lay_.sample_bytes = sample_size(lay_.format);
    // A file with the byte-order word arrives here with its format code still unchecked.
    if (!lay_.sample_bytes) unsupported_format(lay_.format);
    lay_.text = decode_text(head.data(), TEXT_SIZE);
    for (const BinField &f : BINARY_FIELDS)
        lay_.binary.emplace_back(f.name, get_field(bin + f.pos, f.type, le));
    lay_.dt = endian::get_u16(bin + 16, le);
    lay_.ns = endian::get_u16(bin + 20, le);

    // Since revision 2 byte 3501 holds the major revision alone, and the
    // byte-order word marks such a file too. Revision 2's fields are read only
    // there: older writers may have left anything in those bytes.
    lay_.revision = marked ? std::max(2, int(bin[300])) : int(bin[300]);
    const bool rev2 = lay_.revision >= 2;
    uint64_t first_trace = 0;
    int32_t trailers = 0;
    if (rev2) {
        // the extended number of samples and interval, where given, stand for
        // the 16-bit fields (which hold 0 beyond their range)
        const uint32_t ext_ns = endian::get_u32(bin + 68, le);
        // The limit keeps ns within int32_t, the type in which read() reports it.
        if (ext_ns > uint32_t(INT32_MAX))
            throw sysio::FormatError("invalid extended number of samples per trace (" + bytes_of(68, 4) +
                                     "): " + std::to_string(ext_ns));
        if (ext_ns != 0) lay_.ns = ext_ns;
        // The double is fetched as an integer so that the byte order is applied first; memcpy then
        // takes over its bits unchanged.
        const uint64_t raw_dt = endian::get_u64(bin + 72, le);
        double ext_dt;
        std::memcpy(&ext_dt, &raw_dt, 8);
        if (ext_dt != 0.0) {
            // NaN differs from 0 and so gets this far; the negated range test rejects it. 2000
            // passes and 500.5 does not.
            if (!(ext_dt >= 1.0 && ext_dt <= double(INT32_MAX)) || ext_dt != std::floor(ext_dt))
                throw sysio::FormatError("the extended sample interval (" + bytes_of(72, 8) + ") of " +
                                         shortest(ext_dt) +
                                         " microseconds is no whole number of microseconds from 1 to 2147483647");
            lay_.dt = uint32_t(ext_dt);
        }
        const int32_t extra = endian::get_i32(bin + 306, le);
        if (extra < 0)
            throw sysio::FormatError("invalid number of additional trace headers (" + bytes_of(306, 4) +
                                     "): " + std::to_string(extra));
        lay_.extra_headers = extra;
        // Two additional headers put three times TRACE_HEADER_SIZE bytes before the samples of
        // each trace.
        lay_.header_bytes = int64_t(TRACE_HEADER_SIZE) * (1 + int64_t(extra));
        // Stays unsigned until it has been compared with the file size, so a huge value cannot
        // turn negative. Zero means that no offset is given.
        first_trace = endian::get_u64(bin + 320, le);
        trailers = endian::get_i32(bin + 328, le);
    }

    const int ext = endian::get_i16(bin + 304, le);
    int64_t off = TEXT_SIZE + BINARY_SIZE;
    // -1 stands for a variable number of headers; anything lower has no meaning here.
    if (ext < -1) throw sysio::FormatError("invalid number of extended textual headers: " + std::to_string(ext));
    if (first_trace != 0) {
        // the byte offset of the first trace counts the extended textual
        // headers too: a variable number of them need not be looked for
        const uint64_t least = uint64_t(off) + uint64_t(std::max(ext, 0)) * TEXT_SIZE;
        if (first_trace < least)
            throw sysio::FormatError("the byte offset of the first trace (" + bytes_of(320, 8) + "), " +
                                     std::to_string(first_trace) + ", lies inside the " + std::to_string(least) +
                                     " bytes of file headers");
        if (first_trace > uint64_t(size_))
            throw sysio::FormatError("the byte offset of the first trace (" + bytes_of(320, 8) + "), " +
                                     std::to_string(first_trace) + ", lies beyond the end of the file (" +
                                     std::to_string(size_) + " bytes)");
        // A variable count is worked out from the space before the first trace: offset 10000 gives
        // (10000 - 3600) / 3200 = 2. A remainder is dropped, and the traces still start at the
        // given offset.
        lay_.ext_headers = ext >= 0 ? ext : int((first_trace - uint64_t(off)) / TEXT_SIZE);
        off = int64_t(first_trace);
    } else if (ext >= 0) {
        lay_.ext_headers = ext;
        off += int64_t(ext) * TEXT_SIZE;
    } else {
        // A variable count: the last extended header holds the end stanza.
        std::vector<unsigned char> block(TEXT_SIZE);
        // Each pass moves on by one block or throws at the end of the file, so the search ends
        // even when no stanza exists.
        for (;;) {
            if (off + TEXT_SIZE > size_)
                throw sysio::FormatError("the file ends inside its extended textual headers");
            read_at(block.data(), TEXT_SIZE, off);
            off += TEXT_SIZE;
            ++lay_.ext_headers;
            if (holds_end_stanza(block.data())) break;
        }
    }
    lay_.data_offset = off;
    // A fixed count of extended headers is added without a look at the file size, so it is checked
    // here.
    if (off > size_) throw sysio::FormatError("the file ends inside its extended textual headers");
    if (off == size_) throw sysio::FormatError("the file holds no traces");

    // Without room for a trace header ns stays 0, and the error below speaks of the missing count
    // rather than a short read.
    if (lay_.ns == 0 && off + TRACE_HEADER_SIZE <= size_) {
        // Some writers leave the binary header's count empty; the first
        // trace header then has it.
        unsigned char th[TRACE_HEADER_SIZE];
        read_at(th, TRACE_HEADER_SIZE, off);
        lay_.ns = endian::get_u16(th + 114, le);
    }
    if (lay_.ns == 0) throw sysio::FormatError("the file gives no number of samples per trace");

    // The product is taken in 64 bits, since ns times the sample size can exceed 32. With 240
    // header bytes, 1500 samples of 4 bytes make 6240 bytes per trace.
    lay_.trace_bytes = lay_.header_bytes + int64_t(lay_.ns) * lay_.sample_bytes;
    // Starts as everything after the file headers; the branches below take the trailer records
    // off, so that whole traces remain.
    int64_t data = size_ - off;
    if (trailers > 0) {
        lay_.trailer_bytes = int64_t(trailers) * TEXT_SIZE;
        // Equality is refused too, since it would leave no byte for traces.
        if (lay_.trailer_bytes >= data)
            throw sysio::FormatError("the file holds no traces before its " + std::to_string(trailers) +
                                     " data trailer records (" + bytes_of(328, 4) + ")");
        data -= lay_.trailer_bytes;
    } else if (trailers == -1) {
        // a variable number of trailer records: the traces end where their count says
        const uint64_t count = rev2 ? endian::get_u64(bin + 312, le) : 0;
        if (count == 0)
            throw sysio::FormatError("the file has a variable number of data trailer records (" + bytes_of(328, 4) +
                                     ") and gives no number of traces (" + bytes_of(312, 8) +
                                     "): where its traces end is not known");
        // Dividing the space avoids the product count * trace_bytes, which could overflow for a
        // wild count. Once past this test the product fits.
        if (count > uint64_t(data / lay_.trace_bytes))
            throw sysio::FormatError("the file is cut short or malformed: " + std::to_string(data) +
                                     " bytes after the file headers cannot hold the " + std::to_string(count) +
                                     " traces (" + bytes_of(312, 8) + ") of " + std::to_string(lay_.trace_bytes) +
                                     " bytes");
        // Whatever follows the counted traces is taken as trailer records.
        lay_.trailer_bytes = data - int64_t(count) * lay_.trace_bytes;
        data = int64_t(count) * lay_.trace_bytes;
    } else if (trailers < -1) {
        throw sysio::FormatError("invalid number of data trailer records (" + bytes_of(328, 4) +
                                 "): " + std::to_string(trailers));
    }
    // A remainder means a truncated file or a wrong trace size: with 6240-byte traces, 12480 bytes
    // hold two and 12500 are refused.
    if (data % lay_.trace_bytes != 0)
        throw sysio::FormatError("the file is cut short or malformed: " + std::to_string(data) +
                                 " bytes of traces are not a whole number of " +
                                 std::to_string(lay_.trace_bytes) + "-byte traces (" +
                                 (lay_.extra_headers ? std::to_string(lay_.extra_headers + 1) + " headers and " : "") +
                                 std::to_string(lay_.ns) + " samples of format " +
                                 std::to_string(lay_.format) + ")");
    // At least 1, because data is above 0 and a whole multiple of the trace size.
    lay_.ntraces = data / lay_.trace_bytes;
}

// A short read becomes an exception, so callers need not check how much of the buffer was filled.
void Reader::read_at(void *buf, std::size_t n, int64_t off) const {
    if (file_.read_at(buf, n, off) < n)
        throw sysio::FormatError("the file ended early while reading (was it cut short?)");
}

namespace {

// Turns ns samples at src into floats at dst, with the byte order applied to each multi-byte
// sample. src must hold ns samples of the format's size. A code without a case leaves dst
// untouched.
void decode_samples(const unsigned char *src, float *dst, uint32_t ns, int format, bool le,
                    const IbmDecoder &ibm) {
    switch (format) {
    case 1:
        for (uint32_t i = 0; i < ns; ++i) dst[i] = ibm(endian::get_u32(src + 4 * i, le));
        break;
    case 5:
        // The samples are already IEEE floats, so their bits are copied after the byte order is
        // settled, without any arithmetic.
        for (uint32_t i = 0; i < ns; ++i) {
            uint32_t u = endian::get_u32(src + 4 * i, le);
            std::memcpy(dst + i, &u, 4);
        }
        break;
    case 2:
        // A float holds 24 significant bits, so larger integers may be rounded: 16777217 becomes
        // 16777216. The other 32-bit and 64-bit integer formats round likewise.
        for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_i32(src + 4 * i, le));
        break;
    case 3:
        for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_i16(src + 2 * i, le));
        break;
    case 8:
        // The cast to int8_t makes byte 255 into -1; format 16 below keeps it as 255.
        for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(static_cast<int8_t>(src[i]));
        break;
    case 6:  // narrowed to the nearest float, as the cube holds float32
        for (uint32_t i = 0; i < ns; ++i) {
            const uint64_t u = endian::get_u64(src + 8 * i, le);
            double d;
            std::memcpy(&d, &u, 8);
            dst[i] = static_cast<float>(d);
        }
        break;
    case 7:  // the sign of the top byte carried into the upper 8 bits
        // For example 0xFFFFFE shifts up to 0xFFFFFE00, which is -512 as int32_t, and shifts back
        // down to -2.
        for (uint32_t i = 0; i < ns; ++i)
            dst[i] = static_cast<float>(static_cast<int32_t>(endian::get_u24(src + 3 * i, le) << 8) >> 8);
        break;
    case 9:
        for (uint32_t i = 0; i < ns; ++i)
            dst[i] = static_cast<float>(static_cast<int64_t>(endian::get_u64(src + 8 * i, le)));
        break;
    case 10:
        for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u32(src + 4 * i, le));
        break;
    case 11:
        for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u16(src + 2 * i, le));
        break;
    case 12:
        for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u64(src + 8 * i, le));
        break;
    case 15:
        for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u24(src + 3 * i, le));
        break;
    case 16:
        for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(src[i]);
        break;
    }
}

}  // namespace

// Reads and decodes the traces in ranges, then corrects the ns and dt columns. samples must have
// room for ntraces * ns floats, and each column for ntraces values, all in file order. Column c
// belongs to fields[c].
void Reader::read(float *samples, const std::vector<Field> &fields, const std::vector<int32_t *> &columns,
                  int nthreads, int64_t share) const {
    if (columns.size() != fields.size()) throw std::invalid_argument("one column per field");
    // Done before any work starts, as the field positions are used below without a further check.
    for (const Field &f : fields) check_field(f);

    const Layout &L = lay_;
    const int64_t n = L.ntraces;
    const IbmDecoder ibm;

    // Handles traces t0 up to but not including t1. Each call has its own buffer and writes just
    // the rows and column entries of its range, so ranges that do not overlap can run side by
    // side.
    auto work = [&](int64_t t0, int64_t t1) {
        // Whole traces per read, about 1 MiB at a time, decoded while in cache.
        const int64_t per = std::max<int64_t>(1, (1ll << 20) / L.trace_bytes);
        // Sized by the smaller of a batch and the whole range, so a short range does not take a
        // full batch of memory.
        std::unique_ptr<unsigned char[]> buf(new unsigned char[size_t(std::min(per, t1 - t0) * L.trace_bytes)]);
        for (int64_t a = t0; a < t1; a += per) {
            int64_t b = std::min(t1, a + per);
            // The position is computed from the trace number rather than kept as a running file
            // position, so the ranges do not depend on each other's progress.
            read_at(buf.get(), size_t((b - a) * L.trace_bytes), L.data_offset + a * L.trace_bytes);
            for (int64_t t = a; t < b; ++t) {
                const unsigned char *tr = buf.get() + (t - a) * L.trace_bytes;
                // Field positions count from the start of the trace, so they refer to its first
                // header even when additional ones follow.
                for (size_t c = 0; c < fields.size(); ++c)
                    columns[c][t] = get_field(tr + fields[c].pos, fields[c].type, L.little_endian);
                // The samples begin after all headers. The row offset is computed in 64 bits,
                // since t * ns can pass the 32-bit range in a large file.
                decode_samples(tr + L.header_bytes, samples + t * int64_t(L.ns), L.ns, L.format,
                               L.little_endian, ibm);
            }
        }
    };

    // The loops below change the columns again, so they must come after all ranges have been
    // decoded.
    parallel::run_ranges(n, pick_threads(nthreads, n * L.trace_bytes, n, share), work);

    // Report ns and dt as the samples were cut: many files leave them 0 in the
    // trace headers or carry values that disagree with the file.
    for (size_t c = 0; c < fields.size(); ++c) {
        int32_t *col = columns[c];
        // ns is replaced in every trace, as each was decoded with this one length.
        if (fields[c].name == "ns") {
            for (int64_t t = 0; t < n; ++t) col[t] = int32_t(L.ns);
        } else if (fields[c].name == "dt" && L.dt != 0) {
            // dt is filled in just where it is 0; other values stay as read. If the file headers
            // give no interval either, the column is left alone.
            for (int64_t t = 0; t < n; ++t)
                if (col[t] == 0) col[t] = int32_t(L.dt);
        }
    }
}

}  // namespace segy
