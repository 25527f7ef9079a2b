// SEG-Y decoding and encoding, on small files made here byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/endian/endian.hpp"
#include "core/segy/grid.hpp"
#include "core/segy/parallel.hpp"
#include "core/segy/segy.hpp"
#include "tempfiles.hpp"

using namespace segy;

namespace {

// Writes the low `size` bytes of `v` at `off`, least significant first if `le`, else most
// significant first: 0x0102 in two bytes is 02 01 or 01 02. `size` may be 4 at most, as a shift by
// 32 or more is undefined for a 32-bit value; 8-byte values are therefore put as two halves. `b`
// must already reach to `off + size`.
void put(std::vector<unsigned char> &b, size_t off, uint32_t v, int size, bool le) {
    for (int i = 0; i < size; ++i) {
        int shift = le ? 8 * i : 8 * (size - 1 - i);
        b[off + i] = static_cast<unsigned char>(v >> shift);
    }
}

// A file of ntr traces, trace t holding samples t*10 + i and inline 100 + t.
struct Synth {
    // Format 5 is the 4-byte IEEE float.
    int format = 5;
    bool le = false;
    // `ns` is the count of samples really written, while `bin_ns` and `trace_ns` are what the
    // binary and the trace headers claim, so that a test can make them disagree. 0 leaves a header
    // field empty.
    uint32_t ns = 4, bin_ns = 4, bin_dt = 2000, trace_ns = 0, trace_dt = 0;
    int ntr = 3;
    // Number of extended text header blocks of 3200 bytes, filled with zeros.
    int ext = 0;
    std::vector<unsigned char> bytes() const {
        int sb = sample_size(format);
        // 3200 bytes of text header and 400 of binary header, the extended headers, then the
        // traces with 240 header bytes each. The defaults give 3600 + 3 * (240 + 4 * 4) = 4368
        // bytes. What is not written below stays 0, including the byte order mark of revision 2.
        std::vector<unsigned char> b(3600 + size_t(ext) * 3200 + size_t(ntr) * (240 + ns * sb), 0);
        for (int i = 0; i < 3200; ++i) b[size_t(i)] = latin1_to_ebcdic(i % 80 == 0 ? 'C' : ' ');
        put(b, 3200 + 16, bin_dt, 2, le);
        put(b, 3200 + 20, bin_ns, 2, le);
        put(b, 3200 + 24, uint32_t(format), 2, le);
        put(b, 3200 + 304, uint32_t(ext), 2, le);
        size_t off = 3600 + size_t(ext) * 3200;
        for (int t = 0; t < ntr; ++t) {
            put(b, off + 114, trace_ns, 2, le);
            put(b, off + 116, trace_dt, 2, le);
            put(b, off + 188, uint32_t(100 + t), 4, le);
            // Passing through int16_t gives the 16-bit pattern 0xFFF6. A reader that took the
            // field as unsigned would return 65526 instead of -10.
            put(b, off + 70, uint32_t(int16_t(-10)), 2, le);
            off += 240;
            for (uint32_t i = 0; i < ns; ++i, off += size_t(sb)) {
                // Shifted down by 5 so that the first samples are negative and the sign is tested:
                // trace 0 begins -5, -4, -3, -2. Whole numbers this small are exact in the float
                // and the integer formats alike.
                float v = float(t * 10 + int(i)) - 5.0f;
                // Formats 1, 10, 11, 15 and 16 keep this 0; their tests write sample bytes over
                // it.
                uint32_t u = 0;
                if (format == 5) std::memcpy(&u, &v, 4);
                if (format == 2 || format == 3 || format == 8) u = uint32_t(int32_t(v));
                if (sb == 8) {  // formats 6 and 9: the value's 8 bytes in the file's order
                    double d = v;
                    uint64_t w = 0;
                    if (format == 6) std::memcpy(&w, &d, 8);
                    else w = uint64_t(int64_t(v));
                    // The low half comes first in a little-endian file and last in a big-endian
                    // one.
                    put(b, le ? off : off + 4, uint32_t(w), 4, le);
                    put(b, le ? off + 4 : off, uint32_t(w >> 32), 4, le);
                } else {
                    // Three bytes of two's complement: -5 becomes 0xFFFFFB.
                    if (format == 7) u = uint32_t(int32_t(v)) & 0xffffffu;
                    put(b, off, u, sb, le);
                }
            }
        }
        return b;
    }
    void save(const std::string &path) const {
        auto b = bytes();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    }
};

// Replaces what the path held. The temporary stream is closed at the end of the statement, so a
// Reader opened next finds all the bytes.
void save_bytes(const std::string &path, const std::vector<unsigned char> &b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// The order here is the order of Result::cols: 0 is the inline, 1 the scalar, 2 the sample count,
// 3 the interval. Positions count from 0 within the trace header, so 188 is bytes 189-192 of the
// standard.
const std::vector<Field> FIELDS = {{"Inline3D", 188, FieldType::Int32},
                                   {"SourceGroupScalar", 70, FieldType::Int16},
                                   {"ns", 114, FieldType::UInt16},
                                   {"dt", 116, FieldType::UInt16}};

// Samples lie trace after trace, sample i of trace t at t * ns + i. Each column has one value per
// trace.
struct Result {
    std::vector<float> samples;
    std::vector<std::vector<int32_t>> cols;
};

// Sizes the buffers from the layout that the Reader took from the headers, because read() gets
// bare pointers and the caller must provide the room.
Result read_all(const std::string &path, int nthreads = 1) {
    Reader r(path);
    Result out;
    out.samples.resize(size_t(r.layout().ntraces * r.layout().ns));
    out.cols.assign(FIELDS.size(), std::vector<int32_t>(size_t(r.layout().ntraces)));
    // Collected once the columns have their final size; resizing one afterwards would leave its
    // pointer dangling.
    std::vector<int32_t *> ptrs;
    for (auto &c : out.cols) ptrs.push_back(c.data());
    r.read(out.samples.data(), FIELDS, ptrs, nthreads, READ_SHARE);
    return out;
}

}  // namespace

TEST(SegyCodec, IbmFloats) {
    // A sign bit, 7 bits of exponent to base 16 with a bias of 64, then a 24-bit fraction. Here
    // the exponent is 0x42 - 64 = 2 and the fraction 0x76A000 / 2^24, so the value is 0x76.A =
    // 118.625, negative by the top bit.
    EXPECT_EQ(ibm_to_float(0xC276A000u), -118.625f);
    EXPECT_EQ(ibm_to_float(0x42640000u), 100.0f);
    // Exponent 1 and fraction 1/16: 16 * 1/16 = 1.
    EXPECT_EQ(ibm_to_float(0x41100000u), 1.0f);
    EXPECT_EQ(ibm_to_float(0x40800000u), 0.5f);
    EXPECT_EQ(ibm_to_float(0x00000000u), 0.0f);
    // beyond the IEEE range: infinity, not garbage
    EXPECT_TRUE(std::isinf(ibm_to_float(0x7FFFFFFFu)));
}

TEST(SegyCodec, EbcdicRoundTripAndDetection) {
    // The two tables must be inverses over all 256 codes, or some character of a text header would
    // not survive writing and reading.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(ebcdic_to_latin1(latin1_to_ebcdic(static_cast<unsigned char>(c))), c);
    EXPECT_EQ(latin1_to_ebcdic('C'), 0xC3);
    EXPECT_EQ(latin1_to_ebcdic(' '), 0x40);
    std::string ascii = "C 1 CLIENT" + std::string(70, ' ');
    std::vector<unsigned char> e(ascii.size());
    for (size_t i = 0; i < ascii.size(); ++i) e[i] = latin1_to_ebcdic(static_cast<unsigned char>(ascii[i]));
    EXPECT_EQ(decode_text(e.data(), e.size()), ascii);
    // The same text as ASCII has no byte of 0x80 or above and no 0x40, which is '@' there, so it
    // comes back as it is.
    EXPECT_EQ(decode_text(reinterpret_cast<const unsigned char *>(ascii.data()), ascii.size()), ascii);
    // EBCDIC once more than a quarter of the bytes are 0x80 and above or EBCDIC blanks (0x40)
    const struct {
        // A quarter of 80 bytes is 20: 20 marks leave the text plain and 21 make it EBCDIC. High
        // bytes and blanks count together, as 10 + 10 against 10 + 11 shows.
        int high, blanks;
        bool ebcdic;
    } mixes[] = {{20, 0, false}, {21, 0, true}, {10, 10, false}, {10, 11, true}};
    for (const auto &m : mixes) {
        // the text lies inside the file's header: the bytes after it, of the
        // binary header, never count
        std::vector<unsigned char> t(80, 'a');
        std::fill_n(t.begin(), m.high, 0xC1);  // EBCDIC 'A'
        std::fill_n(t.begin() + m.high, m.blanks, 0x40);
        // If the four bytes after the text counted, 0x40 or 0xC1 would turn 20 marks into 24 of
        // 84, over a quarter, and 0x00 would turn 21 marks into just a quarter of 84.
        for (unsigned char after : {0x00, 0x40, 0xC1}) {
            std::vector<unsigned char> head(t);
            head.insert(head.end(), 4, after);
            // The same three bytes read differently by table: 0xC1, 0x40 and 0x61 are 'A', blank
            // and '/' in EBCDIC, but 0xC1, '@' and 'a' in Latin-1.
            EXPECT_EQ(decode_text(head.data(), t.size()), std::string(m.high, m.ebcdic ? 'A' : char(0xC1)) +
                                                              std::string(m.blanks, m.ebcdic ? ' ' : '@') +
                                                              std::string(80 - m.high - m.blanks, m.ebcdic ? '/' : 'a'))
                << m.high << " " << m.blanks << " " << int(after);
        }
    }
}

TEST(SegyFields, TypesAndBounds) {
    EXPECT_EQ(field_type("uint16"), FieldType::UInt16);
    EXPECT_THROW(field_type("float32"), sysio::FormatError);
    // The trace header ends at byte 239 counted from 0. Four bytes from 236 just fit and from 237
    // do not; two bytes fit up to 238.
    EXPECT_NO_THROW(check_field({"x", 236, FieldType::Int32}));
    EXPECT_THROW(check_field({"x", 237, FieldType::Int32}), sysio::FormatError);
    EXPECT_THROW(check_field({"x", 239, FieldType::Int16}), sysio::FormatError);
    EXPECT_THROW(check_field({"x", -1, FieldType::Int16}), sysio::FormatError);
    EXPECT_EQ(standard_field("Crossline3D").pos, 192);
    EXPECT_THROW(standard_field("NoSuchField"), sysio::FormatError);
    // 40000 is above the int16 limit of 32767, and -1 is below the uint16 range. Such values must
    // be refused, since cutting them to 16 bits would store another number.
    EXPECT_THROW(check_value({"s", 70, FieldType::Int16}, 40000), sysio::FormatError);
    EXPECT_THROW(check_value({"n", 114, FieldType::UInt16}, -1), sysio::FormatError);
}

// The parameters are the sample format code and whether the file is little-endian.
class SegyFormats : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(SegyFormats, DecodeBothByteOrders) {
    Synth s;
    s.format = std::get<0>(GetParam());
    s.le = std::get<1>(GetParam());
    TempFile f;
    s.save(f.path);
    Reader r(f.path);
    // Synth writes no byte order mark, so the reader has to tell the order from the other header
    // values.
    EXPECT_EQ(r.layout().little_endian, s.le);
    EXPECT_EQ(r.layout().ntraces, 3);
    auto got = read_all(f.path);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(got.cols[0][size_t(t)], 100 + t);
        EXPECT_EQ(got.cols[1][size_t(t)], -10);
        // Compared exactly, as the values are whole numbers from -5 to 18 and each tested format
        // holds them without rounding.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got.samples[size_t(t * 4 + i)], float(t * 10 + i - 5));
    }
}

// Seven formats in two byte orders give 14 runs. Format 1 and the unsigned formats are tested
// elsewhere with sample bytes written out, because Synth makes no values for them.
INSTANTIATE_TEST_SUITE_P(All, SegyFormats,
                         ::testing::Combine(::testing::Values(2, 3, 5, 6, 7, 8, 9), ::testing::Bool()));

// One sample of each format at the ends of its range and where its sign or
// width shows, stored big-endian (little-endian: the same bytes reversed).
TEST(SegyFormats, EverySampleFormatOfRevision2) {
    // 0.1 and 4294967295 have no exact float, so for them the nearest one is expected; 4294967295
    // becomes 4294967296. The other values fit the 24 significant bits of a float.
    const struct {
        int format;
        std::vector<unsigned char> be;
        float want;
    } cases[] = {
        {1, {0xC2, 0x76, 0xA0, 0x00}, -118.625f},
        {2, {0xFF, 0x00, 0x00, 0x00}, -16777216.0f},
        {2, {0x00, 0xFF, 0xFF, 0xFF}, 16777215.0f},
        {3, {0x80, 0x00}, -32768.0f},
        {5, {0xC2, 0xED, 0x40, 0x00}, -118.625f},
        {6, {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, 0.1f},
        {6, {0xC0, 0x5D, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00}, -118.625f},
        {7, {0x80, 0x00, 0x00}, -8388608.0f},
        {7, {0x7F, 0xFF, 0xFF}, 8388607.0f},
        {7, {0xFF, 0xFF, 0xFE}, -2.0f},
        {7, {0x01, 0x02, 0x03}, 66051.0f},
        {8, {0x80}, -128.0f},
        {9, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}, -16777216.0f},
        {9, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 1099511627776.0f},
        {10, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0f},
        {10, {0x00, 0xFF, 0xFF, 0xFF}, 16777215.0f},
        {11, {0xFF, 0xFF}, 65535.0f},
        {11, {0x80, 0x01}, 32769.0f},
        {12, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 9223372036854775808.0f},
        {12, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, 16777215.0f},
        {15, {0xFF, 0xFF, 0xFF}, 16777215.0f},
        {15, {0x80, 0x00, 0x01}, 8388609.0f},
        {16, {0xFF}, 255.0f},
        {16, {0x80}, 128.0f},
    };
    for (const auto &c : cases)
        for (bool le : {false, true}) {
            SCOPED_TRACE("format " + std::to_string(c.format) + (le ? " little-endian" : " big-endian"));
            Synth s;
            s.format = c.format;
            s.le = le;
            s.ns = s.bin_ns = 1;
            s.ntr = 1;
            auto b = s.bytes();
            // Confirms that the format takes as many bytes as the case supplies, before they are
            // copied in; a shorter file would be written past its end.
            ASSERT_EQ(b.size(), 3600 + 240 + c.be.size());
            // The only trace's samples begin at 3600 + 240 = 3840.
            for (size_t i = 0; i < c.be.size(); ++i) b[3840 + i] = le ? c.be[c.be.size() - 1 - i] : c.be[i];
            TempFile f;
            save_bytes(f.path, b);
            EXPECT_EQ(read_all(f.path).samples[0], c.want);
        }
}

TEST(SegyFormats, ThoseNotReadAreRefusedByName) {
    const struct {
        int format;
        const char *says;
    } cases[] = {{4, "sample format code 4 (4-byte fixed point with gain, withdrawn in revision 2) is not read"},
                 {13, "unsupported sample format code 13"},
                 {0, "unsupported sample format code 0"}};
    for (const auto &c : cases) {
        Synth s;
        auto b = s.bytes();
        // The file is built as format 5 and the code replaced afterwards, so that everything but
        // the code is well formed.
        put(b, 3200 + 24, uint32_t(c.format), 2, false);
        TempFile f;
        save_bytes(f.path, b);
        try {
            Reader r(f.path);
            ADD_FAILURE() << c.format << " read";
        } catch (const sysio::FormatError &e) {
            // Position 0 asks for the message to begin with the text, not just to contain it.
            EXPECT_EQ(std::string(e.what()).find(c.says), 0u) << e.what();
        }
    }
}

TEST(SegyRead, IbmSamplesLittleEndian) {
    Synth s;
    s.format = 1;
    s.le = true;
    s.ntr = 1;
    auto b = s.bytes();
    // Synth left the format 1 samples at zero; these are the first two of the trace's four.
    put(b, 3600 + 240, 0xC276A000u, 4, true);
    put(b, 3600 + 244, 0x42640000u, 4, true);
    TempFile f;
    save_bytes(f.path, b);
    auto got = read_all(f.path);
    EXPECT_EQ(got.samples[0], -118.625f);
    EXPECT_EQ(got.samples[1], 100.0f);
}

TEST(SegyRead, NsAndDtReportWhatTheSamplesAre) {
    Synth s;
    // The binary header's 4 is right here, so the column must give 4 and not the 462 of the trace
    // headers. The empty interval is filled from the binary header's 2000.
    s.trace_ns = 462;  // disagrees with the file
    s.trace_dt = 0;    // left empty
    TempFile f;
    s.save(f.path);
    auto got = read_all(f.path);
    EXPECT_EQ(got.cols[2], std::vector<int32_t>(3, 4));
    EXPECT_EQ(got.cols[3], std::vector<int32_t>(3, 2000));

    // binary count 0: the first trace header's count is taken
    s.bin_ns = 0;
    s.trace_ns = 4;
    // Now the trace headers do hold an interval, and it goes before the 2000 of the binary header.
    s.trace_dt = 4000;
    s.save(f.path);
    got = read_all(f.path);
    EXPECT_EQ(got.cols[2], std::vector<int32_t>(3, 4));
    EXPECT_EQ(got.cols[3], std::vector<int32_t>(3, 4000));
}

TEST(SegyRead, SamplesPerTraceAreUnsigned) {
    Synth s;
    // Above 32767: as a signed 16-bit number the count would read -25536. Format 8 keeps the file
    // small at one byte a sample.
    s.ns = s.bin_ns = 40000;
    s.ntr = 1;
    s.format = 8;
    TempFile f;
    s.save(f.path);
    Reader r(f.path);
    EXPECT_EQ(r.layout().ns, 40000u);
    EXPECT_EQ(r.layout().ntraces, 1);
}

TEST(SegyRead, ExtendedHeadersSkipped) {
    Synth s;
    s.ext = 2;
    TempFile f;
    s.save(f.path);
    auto got = read_all(f.path);
    EXPECT_EQ(got.cols[0][2], 102);
    // Index 11 is trace 2, sample 3: 20 + 3 - 5 = 18. Headers not skipped, or skipped by a wrong
    // number of blocks, would shift it.
    EXPECT_EQ(got.samples[11], 18.0f);

    // a variable count ends with the block holding the end stanza
    auto b = s.bytes();
    // 0xFFFF is -1 as a signed 16-bit number, which stands for a variable count.
    put(b, 3200 + 304, 0xFFFF, 2, false);
    // Put at the start of the second block, so that two blocks must be counted. The 16 bytes
    // copied leave out the string's closing zero.
    std::memcpy(b.data() + 3600 + 3200, "((SEG: EndText))", 16);
    save_bytes(f.path, b);
    Reader r(f.path);
    EXPECT_EQ(r.layout().ext_headers, 2);
    EXPECT_EQ(r.layout().data_offset, 3600 + 6400);
}

namespace {

// A file of revision 2's layout, IEEE samples: trace t holds inline 100 + t
// and samples t * 10 + i; its additional trace headers, the padding before
// the first trace and the trailer records are bytes 0xEE, which read as
// samples or headers would show.
struct Rev2 {
    // `mark` writes the constant 0x01020304 from which a reader can tell the byte order.
    bool le = false, mark = true;
    // `extra` is the number of additional headers per trace. `trailers` is what the header states
    // and `trailer_blocks` what is really appended, so the two can disagree. Negative numbers go
    // into the header as they are but add no bytes.
    int revision = 2, extra = 0, ext = 0, ntr = 4, trailers = 0, trailer_blocks = 0;
    uint32_t ns = 3, bin_ns = 3, ext_ns = 0, bin_dt = 2000;
    double ext_dt = 0;
    // Byte offset of the first trace and number of traces as the header states them; 0 leaves them
    // unset.
    uint64_t first = 0, count = 0;
    int pad = 0;  // bytes between the headers and the first trace
    std::vector<unsigned char> bytes() const {
        // The max keeps a negative count from becoming a huge size when cast to size_t.
        std::vector<unsigned char> b(3600 + size_t(std::max(ext, 0)) * 3200 + size_t(pad), 0);
        std::fill(b.begin() + 3600, b.end(), 0xEE);
        unsigned char *bin = b.data() + 3200;
        put(b, 3200 + 16, bin_dt, 2, le);
        put(b, 3200 + 20, bin_ns, 2, le);
        put(b, 3200 + 24, 5, 2, le);
        put(b, 3200 + 68, ext_ns, 4, le);
        uint64_t w;
        std::memcpy(&w, &ext_dt, 8);
        // The 8-byte interval as two halves: the high half is at 72 and the low at 76 in a
        // big-endian file, the other way round in a little-endian one.
        put(b, 3200 + (le ? 72 : 76), uint32_t(w), 4, le);
        put(b, 3200 + (le ? 76 : 72), uint32_t(w >> 32), 4, le);
        if (mark) put(b, 3200 + 96, 0x01020304u, 4, le);
        // The major revision is a single byte, so it has no byte order.
        bin[300] = static_cast<unsigned char>(revision);
        put(b, 3200 + 304, uint32_t(ext), 2, le);
        put(b, 3200 + 306, uint32_t(extra), 4, le);
        // Just the low halves of the two 8-byte fields are written and the high halves stay 0, so
        // `count` and `first` must be below 2^32.
        put(b, 3200 + (le ? 312 : 316), uint32_t(count), 4, le);
        put(b, 3200 + (le ? 320 : 324), uint32_t(first), 4, le);
        put(b, 3200 + 328, uint32_t(trailers), 4, le);
        for (int t = 0; t < ntr; ++t) {
            std::vector<unsigned char> h(240, 0);
            put(h, 188, uint32_t(100 + t), 4, le);
            b.insert(b.end(), h.begin(), h.end());
            // Additional headers stand between a trace's own header and its samples.
            b.insert(b.end(), size_t(240) * size_t(std::max(extra, 0)), 0xEE);
            for (uint32_t i = 0; i < ns; ++i) {
                float v = float(t * 10 + int(i));
                uint32_t u;
                std::memcpy(&u, &v, 4);
                std::vector<unsigned char> q(4);
                put(q, 0, u, 4, le);
                b.insert(b.end(), q.begin(), q.end());
            }
        }
        b.insert(b.end(), size_t(trailer_blocks) * 3200, 0xEE);
        return b;
    }
};

// The traces of a file: inline numbers and samples, or the reader's refusal.
std::string read_traces(const std::vector<unsigned char> &b, std::vector<int32_t> &il, std::vector<float> &samples) {
    TempFile f;
    save_bytes(f.path, b);
    try {
        Reader r(f.path);
        il.assign(size_t(r.layout().ntraces), 0);
        samples.assign(size_t(r.layout().ntraces * r.layout().ns), 0);
        r.read(samples.data(), {FIELDS[0]}, {il.data()}, 1, READ_SHARE);
        // An empty string means the file was read; a refusal comes back as its message. Errors of
        // another type pass through to the test.
        return "";
    } catch (const sysio::FormatError &e) {
        return e.what();
    }
}

}  // namespace

// Revision 2's layout: additional trace headers passed over, the extended
// count and interval, the first trace's offset and the data trailer records;
// in a file of revision 1 those bytes mean nothing.
TEST(SegyRead, Revision2Layout) {
    // Each change departs from a Rev2 of 4 traces of 3 samples. The offsets follow from the
    // layout: 3600 + 100 of padding is 3700, and 3600 + one block of 3200 is 6800. With a variable
    // number of extended headers the block is 0xEE without an end stanza, so the stated offset has
    // to show where the traces begin. With a variable number of trailers the stated count of 4
    // shows where they end.
    const struct {
        const char *what;
        std::function<void(Rev2 &)> change;
        int ntr, ns;
        uint32_t dt;
    } cases[] = {
        {"plain", [](Rev2 &) {}, 4, 3, 2000},
        {"two additional headers", [](Rev2 &r) { r.extra = 2; }, 4, 3, 2000},
        {"little-endian, one additional header", [](Rev2 &r) { r.extra = 1, r.le = true; }, 4, 3, 2000},
        {"extended count", [](Rev2 &r) { r.bin_ns = 0, r.ext_ns = 3; }, 4, 3, 2000},
        {"extended count over the 16-bit one", [](Rev2 &r) { r.bin_ns = 7, r.ext_ns = 3; }, 4, 3, 2000},
        {"extended interval", [](Rev2 &r) { r.bin_dt = 0, r.ext_dt = 125000.0; }, 4, 3, 125000},
        {"first trace after padding", [](Rev2 &r) { r.pad = 100, r.first = 3700; }, 4, 3, 2000},
        {"first trace after extended headers", [](Rev2 &r) { r.ext = 1, r.first = 6800; }, 4, 3, 2000},
        {"variable extended headers and an offset",
         [](Rev2 &r) { r.ext = -1, r.pad = 3200, r.first = 6800; }, 4, 3, 2000},
        {"trailer records", [](Rev2 &r) { r.trailers = r.trailer_blocks = 2; }, 4, 3, 2000},
        {"a variable number of trailer records",
         [](Rev2 &r) { r.trailers = -1, r.trailer_blocks = 3, r.count = 4; }, 4, 3, 2000},
        {"revision 1 with the bytes of revision 2 set",
         [](Rev2 &r) { r.revision = 1, r.mark = false, r.ext_ns = 9, r.ext_dt = 8.0, r.count = 77; }, 4, 3, 2000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rev2 r;
        c.change(r);
        std::vector<int32_t> il;
        std::vector<float> samples;
        ASSERT_EQ(read_traces(r.bytes(), il, samples), "");
        ASSERT_EQ(il.size(), size_t(c.ntr));
        for (int t = 0; t < c.ntr; ++t) {
            EXPECT_EQ(il[size_t(t)], 100 + t);
            for (int i = 0; i < c.ns; ++i) EXPECT_EQ(samples[size_t(t * c.ns + i)], float(t * 10 + i));
        }
        TempFile f;
        auto b = r.bytes();
        save_bytes(f.path, b);
        // 125000 would not fit the 16-bit interval field, so it can come only from the extended
        // one.
        EXPECT_EQ(Reader(f.path).layout().dt, c.dt);
    }
}

TEST(SegyRead, Revision2LayoutsThatCannotBeRead) {
    // The file as built is 3600 + 4 * (240 + 12) = 4608 bytes long. So an offset of 1 << 20 is
    // past its end, 5 traces of 252 bytes do not fit, and 9 trailer records, 28800 bytes, are more
    // than all that follows the headers.
    const struct {
        std::function<void(Rev2 &)> change;
        const char *says;
    } cases[] = {
        {[](Rev2 &r) { r.extra = -1; }, "invalid number of additional trace headers (bytes 3507-3510): -1"},
        {[](Rev2 &r) { r.ext_dt = 12.5; }, "the extended sample interval (bytes 3273-3280) of 12.5 microseconds"},
        {[](Rev2 &r) { r.first = 3000; }, "the byte offset of the first trace (bytes 3521-3528), 3000, lies inside"},
        {[](Rev2 &r) { r.first = 1 << 20; }, "lies beyond the end of the file"},
        {[](Rev2 &r) { r.trailers = -1, r.trailer_blocks = 1; }, "gives no number of traces (bytes 3513-3520)"},
        {[](Rev2 &r) { r.trailers = -1, r.count = 5; }, "cannot hold the 5 traces"},
        {[](Rev2 &r) { r.trailers = 9; }, "no traces before its 9 data trailer records"},
        {[](Rev2 &r) { r.trailers = -2; }, "invalid number of data trailer records (bytes 3529-3532): -2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        Rev2 r;
        c.change(r);
        std::vector<int32_t> il;
        std::vector<float> samples;
        EXPECT_NE(read_traces(r.bytes(), il, samples).find(c.says), std::string::npos)
            << read_traces(r.bytes(), il, samples);
    }
}

TEST(SegyRead, ThreadsGiveTheSameResult) {
    Synth s;
    // 257 traces do not divide by 5, so shares of five threads would be unequal.
    s.ntr = 257;
    s.ns = s.bin_ns = 33;
    TempFile f;
    s.save(f.path);
    auto one = read_all(f.path, 1), many = read_all(f.path, 5);
    EXPECT_EQ(one.samples, many.samples);
    EXPECT_EQ(one.cols, many.cols);
}

TEST(SegyRead, MalformedFilesRaise) {
    TempFile f;
    Synth s;
    auto b = s.bytes();
    auto save = [&](const std::vector<unsigned char> &v) {
        std::ofstream(f.path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(v.data()), std::streamsize(v.size()));
    };
    // The traces take 3 * 256 = 768 bytes; 765 are left, so the last one is incomplete.
    save(std::vector<unsigned char>(b.begin(), b.end() - 3));  // cut short
    EXPECT_THROW(Reader r(f.path), sysio::FormatError);
    save(std::vector<unsigned char>(b.begin(), b.begin() + 3600));  // no traces
    EXPECT_THROW(Reader r(f.path), sysio::FormatError);
    save(std::vector<unsigned char>(b.begin(), b.begin() + 1000));  // no file headers
    EXPECT_THROW(Reader r(f.path), sysio::FormatError);
    auto bad = b;
    put(bad, 3200 + 24, 4, 2, false);  // format 4 is not handled
    save(bad);
    EXPECT_THROW(Reader r(f.path), sysio::FormatError);
    auto nons = b;
    // The trace headers' count is 0 by default, so with this one cleared there is nothing to fall
    // back on.
    put(nons, 3200 + 20, 0, 2, false);  // no sample count anywhere
    save(nons);
    EXPECT_THROW(Reader r(f.path), sysio::FormatError);
    const TempDir d;
    // A file that cannot be opened or read gives a SysError, as opposed to the FormatError for
    // wrong contents.
    EXPECT_THROW(Reader r(d / "none.sgy"), sysio::SysError);
    EXPECT_THROW(Reader r(d.path), sysio::SysError);  // a folder
}

TEST(SegyWrite, RoundTripAndLayout) {
    const int ns = 5, ntr = 6;
    // samples x traces, as the cube writer hands them over
    std::vector<float> m(size_t(ns * ntr));
    for (int i = 0; i < ns; ++i)
        for (int k = 0; k < ntr; ++k) m[size_t(i * ntr + k)] = float(k) + 0.25f * float(i);
    // The steps are `ntr` from one sample of a trace to the next and 1 from one trace to the next,
    // since the samples of one depth lie side by side.
    SampleView v{m.data(), ntr, 1, ns, ntr};
    std::vector<WriteColumn> cols = {{standard_field("Inline3D"), {1, 1, 1, 2, 2, 2}},
                                     {standard_field("SourceGroupScalar"), {-10, -10, -10, -10, -10, -10}}};
    TempFile f;
    write_file(f.path, "abc", v, 4000, cols, 2, WRITE_SHARE);

    std::ifstream in(f.path, std::ios::binary);
    // The extra parentheses keep the line from being parsed as the declaration of a function.
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(b.size(), size_t(3600 + ntr * (240 + 4 * ns)));
    EXPECT_EQ(endian::get_u16(&b[3200 + 24], false), 5);
    // Revision 1.0: the major number is in the high byte. The 1 in the next field says that all
    // traces have the same length.
    EXPECT_EQ(endian::get_u16(&b[3200 + 300], false), 0x0100);
    EXPECT_EQ(endian::get_u16(&b[3200 + 302], false), 1);

    Reader r(f.path);
    EXPECT_FALSE(r.layout().little_endian);
    EXPECT_EQ(r.layout().text, "abc" + std::string(3197, ' '));
    EXPECT_EQ(r.layout().ns, 5u);
    EXPECT_EQ(r.layout().dt, 4000u);
    auto got = read_all(f.path);
    EXPECT_EQ(got.cols[0], (std::vector<int32_t>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(got.cols[1], std::vector<int32_t>(6, -10));
    EXPECT_EQ(got.cols[3], std::vector<int32_t>(6, 4000));
    // The indices change places: the file is read back trace by trace, while the source goes
    // sample by sample.
    for (int k = 0; k < ntr; ++k)
        for (int i = 0; i < ns; ++i) EXPECT_EQ(got.samples[size_t(k * ns + i)], m[size_t(i * ntr + k)]);
}

TEST(SegyWrite, BadArgumentsLeaveNoFile) {
    std::vector<float> m(4, 1.0f);
    SampleView v{m.data(), 1, 1, 2, 2};
    const TempDir d;
    const std::string path = d / "never_written.sgy";
    // One character more than the 3200-byte text header holds.
    EXPECT_THROW(write_file(path, std::string(3201, 'x'), v, 4000, {}, 0, WRITE_SHARE), sysio::FormatError);
    // The interval field has 16 bits and ends at 65535.
    EXPECT_THROW(write_file(path, "", v, 70000, {}, 0, WRITE_SHARE), sysio::FormatError);
    EXPECT_THROW(write_file(path, "", v, 0, {}, 0, WRITE_SHARE), sysio::FormatError);  // no depth axis to read back
    EXPECT_THROW(write_file(path, "", v, 4000, {{standard_field("ns"), {1}}}, 0, WRITE_SHARE), sysio::FormatError);
    // A view of no traces; the resulting file would hold nothing but headers.
    SampleView none{m.data(), 1, 1, 2, 0};
    EXPECT_THROW(write_file(path, "", none, 4000, {}, 0, WRITE_SHARE), sysio::FormatError);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(std::filesystem::is_empty(d.path));  // nothing left beside it either
    EXPECT_THROW(write_file(d / "none/x.sgy", "", v, 4000, {}, 0, WRITE_SHARE), sysio::SysError);
}

TEST(SegyGrid, OrderOfCrosslineSortedTraces) {
    // 2 inlines x 3 crosslines stored crossline by crossline, inlines descending
    std::vector<int64_t> il = {11, 10, 11, 10, 11, 10}, xl = {1, 1, 2, 2, 3, 3};
    // order[p] is the trace that belongs at place p, sorted by inline and then by crossline.
    // Inline 10 comes first and its crosslines 1, 2, 3 are in traces 1, 3 and 5.
    auto order = grid_order(il, xl);
    EXPECT_EQ(order, (std::vector<int64_t>{1, 3, 5, 0, 2, 4}));
    EXPECT_EQ(grid_fill_error(il, xl, order), "");
    std::vector<float> rows = {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f};
    // Rows of two values: new row 0 is old row order[0] = 1, the pair 1, 1.5.
    permute_rows(rows.data(), 6, 2, order);
    EXPECT_EQ(rows, (std::vector<float>{1, 1.5f, 3, 3.5f, 5, 5.5f, 0, 0.5f, 2, 2.5f, 4, 4.5f}));
    // already in order: nothing to do, the rows left as they are
    order = grid_order({1, 1, 2, 2}, {5, 6, 5, 6});
    // An empty order stands for the order the rows already have, and permute_rows must accept it
    // as such.
    EXPECT_TRUE(order.empty());
    const std::vector<float> kept = rows;
    permute_rows(rows.data(), 4, 3, order);
    EXPECT_EQ(rows, kept);
}

TEST(SegyGrid, FillCountsAndSpacing) {
    EXPECT_TRUE(equal_counts({1, 1, 2, 2}));
    EXPECT_FALSE(equal_counts({1, 1, 2}));
    // every inline and crossline twice, yet (1, 5) twice and (1, 6) never
    std::vector<int64_t> il = {1, 1, 2, 2}, xl = {5, 5, 6, 6};
    // The empty order says that the traces are taken as already sorted.
    EXPECT_NE(grid_fill_error(il, xl, {}).find("inline 1 crossline 5 is held by more than one trace"),
              std::string::npos);
    // equal counts again, but the first place out of step is a hole: (2, 1) has no
    // trace, while (2, 2) is held once
    il = {1, 1, 1, 2, 2, 2, 3, 3, 3}, xl = {1, 2, 3, 2, 3, 3, 1, 1, 2};
    EXPECT_NE(grid_fill_error(il, xl, {}).find("no trace holds inline 2 crossline 1."), std::string::npos);
    EXPECT_NE(grid_fill_error({1, 1, 1}, {5, 5, 5}, {}), "");  // pre-stack gather
    EXPECT_EQ(spacing_error({1, 2, 3}, "Inline"), "");
    EXPECT_EQ(spacing_error({7}, "Inline"), "");
    EXPECT_NE(spacing_error({1, 2, 4}, "Inline").find("not evenly spaced"), std::string::npos);
}

TEST(SegyGrid, AxesAtTheIncrementEveryLineLiesOn) {
    // The step is the largest one that reaches all lines from the first. For 100, 104, 106 the
    // distances 4 and 6 give 2, and the count is (106 - 100) / 2 + 1 = 4, places without a trace
    // included. A single line has step 0 and count 1. The distance from INT32_MIN to INT32_MAX is
    // 4294967295, which needs 64 bits.
    const struct {
        std::vector<int64_t> lines;
        int64_t first, last, step, count;
    } cases[] = {
        {{1, 2, 4}, 1, 4, 1, 4},                         // line 3 missing
        {{100, 106, 104, 100}, 100, 106, 2, 4},          // 102 missing, any order
        {{-7, 5, -1}, -7, 5, 6, 3},
        {{42, 42}, 42, 42, 0, 1},
        {{INT32_MIN, INT32_MAX}, INT32_MIN, INT32_MAX, 4294967295, 2},
        {{2000000000, 1, 2}, 1, 2000000000, 1, 2000000000},
    };
    for (const auto &c : cases) {
        const LineAxis a = line_axis(c.lines);
        EXPECT_EQ(a.first, c.first);
        EXPECT_EQ(a.last, c.last);
        EXPECT_EQ(a.step, c.step);
        EXPECT_EQ(a.count, c.count);
        // index() and line() must undo one another, also at step 0.
        for (int64_t v : c.lines) EXPECT_EQ(a.line(a.index(v)), v);
    }
    LineAxis wide;
    wide.count = int64_t(1) << 32;
    // 2^32 * 2^32 does not fit 64 bits. The product stops at the greatest value, so that a check
    // against a limit fails instead of passing on a wrapped 0.
    EXPECT_EQ(positions(wide, wide), UINT64_MAX);
    LineAxis three;
    three.count = 3;
    EXPECT_EQ(positions(three, wide), uint64_t(3) << 32);
}

TEST(SegyGrid, PlacesAndRepeats) {
    // 3 inlines by 2 x 3 crosslines, (104, 1) and (100, 3) missing, shuffled
    const std::vector<int64_t> il = {102, 100, 104, 102, 104, 100, 102}, xl = {2, 1, 3, 1, 2, 2, 3};
    const LineAxis a = line_axis(il), b = line_axis(xl);
    // A place is the inline's index times the number of crosslines plus the crossline's index:
    // (102, 2) is 1 * 3 + 1 = 4. The missing (100, 3) and (104, 1) would be 2 and 6.
    EXPECT_EQ(places(il, xl, a, b), (std::vector<int64_t>{4, 0, 8, 3, 7, 1, 5}));
    EXPECT_FALSE(repeats(places(il, xl, a, b), grid_order(il, xl)).any());
    // (102, 1) twice among others once: the first two traces that hold it, in file order
    std::vector<int64_t> il2 = il, xl2 = xl;
    il2.push_back(102), xl2.push_back(1);
    // Inserting at the front moves the others up by one, so trace 3 of the original becomes 4,
    // which is the second holder expected below.
    il2.insert(il2.begin(), 102), xl2.insert(xl2.begin(), 1);
    Repeats r = repeats(places(il2, xl2, a, b), grid_order(il2, xl2));
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, 4);
    EXPECT_EQ(r.per_position, 0);
    // gathers: every position three times
    const std::vector<int64_t> g_il = {1, 1, 1, 2, 2, 2, 1, 1, 1}, g_xl = {5, 5, 5, 5, 5, 5, 6, 6, 6};
    r = repeats(places(g_il, g_xl, line_axis(g_il), line_axis(g_xl)), grid_order(g_il, g_xl));
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, 1);
    // Inline 2 crossline 6 has no trace at all, so the number per position is taken over the
    // positions that hold one.
    EXPECT_EQ(r.per_position, 3);
    // two positions twice, one once: not a pre-stack file's even counts
    const std::vector<int64_t> u_il = {1, 1, 2, 2, 3}, u_xl = {5, 5, 5, 5, 5};
    r = repeats(places(u_il, u_xl, line_axis(u_il), line_axis(u_xl)), grid_order(u_il, u_xl));
    EXPECT_EQ(r.per_position, 0);
    EXPECT_TRUE(r.any());
}

// Rows spread to their places from file order, sorted or not, with room for
// the grid: every trace at its position, every other row zeros (also where
// a row held a trace before).
TEST(SegyGrid, SpreadRows) {
    const struct {
        std::vector<int64_t> il, xl;
    } cases[] = {
        {{1, 1, 2, 3, 3}, {1, 3, 2, 1, 3}},            // sorted, holes between
        {{3, 1, 2, 3, 1}, {3, 3, 2, 1, 1}},            // shuffled
        {{1, 3}, {1, 3}},                              // all but the two corners
        {{2, 2, 1, 3, 3}, {1, 3, 2, 2, 3}},            // holes in the first rows of the file
        {{1, 2, 3, 1, 2, 3, 1, 2, 3}, {1, 1, 1, 2, 2, 2, 3, 3, 3}},  // full, crossline by crossline
    };
    for (const auto &c : cases) {
        const LineAxis a = line_axis(c.il), b = line_axis(c.xl);
        // `npos` rows of room for `n` traces; the difference is what must end up as zeros.
        const int64_t n = int64_t(c.il.size()), npos = int64_t(positions(a, b)), row = 3;
        const std::vector<int64_t> place = places(c.il, c.xl, a, b), order = grid_order(c.il, c.xl);
        std::vector<float> data(size_t(npos * row), -1.0f);  // stale rows
        // Traces start in file order at the front of the buffer. The value tells both trace and
        // sample, trace 2 being 300, 301, 302, and is never 0, so a trace cannot be mistaken for a
        // hole.
        for (int64_t t = 0; t < n; ++t)
            for (int64_t i = 0; i < row; ++i) data[size_t(t * row + i)] = float(100 * (t + 1) + i);
        // The rows move within one buffer, so the place a row goes to may still hold another trace
        // that has to be kept.
        spread_rows(data.data(), n, row, order, place, npos);
        // Built from `place` alone, so a wrong order cannot spoil the expected rows too.
        std::vector<float> want(size_t(npos * row), 0.0f);
        for (int64_t t = 0; t < n; ++t)
            for (int64_t i = 0; i < row; ++i) want[size_t(place[size_t(t)] * row + i)] = float(100 * (t + 1) + i);
        EXPECT_EQ(data, want);
    }
}

TEST(SegyGrid, FitOfTheCoordinates) {
    // a rotated grid of 25 x 12.5 bins far from the origin, one corner missing
    std::vector<int64_t> il, xl;
    std::vector<double> x, y;
    // 0.8 and 0.6 are the cosine and sine of one angle, as 0.64 + 0.36 = 1, so the axes are at
    // right angles and the bins exactly 25 and 12.5 long. i and j are places on the axes, not line
    // numbers.
    auto at = [](double i, double j, double &px, double &py) {
        px = 620000.0 + 0.8 * 25 * i - 0.6 * 12.5 * j;
        py = 6080000.0 + 0.6 * 25 * i + 0.8 * 12.5 * j;
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) {
            // Without a trace at the origin, the fit has to extend the plane to it.
            if (i == 0 && j == 0) continue;
            double px, py;
            at(i, j, px, py);
            // Inlines go up by 2 and crosslines by 1, so line numbers and places differ. Rounding
            // to a tenth moves a coordinate by 0.05 at most, which the tolerances of 0.1 below
            // allow for.
            il.push_back(111 + 2 * i), xl.push_back(875 + j), x.push_back(std::round(px * 10) / 10),
                y.push_back(std::round(py * 10) / 10);
        }
    GridFit f = fit_grid(il, xl, x, y, line_axis(il), line_axis(xl));
    ASSERT_TRUE(f.determined);
    double px, py;
    at(0, 0, px, py);
    EXPECT_NEAR(f.x(0, 0), px, 0.1);
    EXPECT_NEAR(f.y(0, 0), py, 0.1);
    // Half of the shorter bin side, 12.5 / 2.
    EXPECT_NEAR(f.half_bin, 6.25, 1e-6);
    EXPECT_LT(f.off, 0.1);
    // one trace 10 off: the farthest, farther than half a bin
    x[7] += 10;
    f = fit_grid(il, xl, x, y, line_axis(il), line_axis(xl));
    EXPECT_EQ(f.worst, 7);
    EXPECT_GT(f.off, f.half_bin);
    // the traces on one diagonal leave the plane open; one inline gives a line
    f = fit_grid({1, 2, 3}, {1, 2, 3}, {0, 1, 2}, {0, 1, 2}, line_axis({1, 2, 3}), line_axis({1, 2, 3}));
    // Both indices rise together on the diagonal, so the step along inlines cannot be told from
    // the step along crosslines.
    EXPECT_FALSE(f.determined);
    // With a single inline there is no step across to find, so the fit counts as determined. The
    // crossline step is 2, so place 1 is crossline 3 at x = 30; the bin is 20 long and its half
    // 10.
    f = fit_grid({5, 5}, {1, 3}, {10, 30}, {0, 0}, line_axis({5, 5}), line_axis({1, 3}));
    ASSERT_TRUE(f.determined);
    EXPECT_DOUBLE_EQ(f.x(0, 1), 30.0);
    EXPECT_DOUBLE_EQ(f.half_bin, 10.0);
}

// -- the seams: a writer's and a reader's blocks of about 1 MiB of traces
// within each thread's share, and the shares of the threads

namespace {

// Trace k, sample i holds the bits (k << 16) | i, so that each sample of the
// file tells where it belongs; Inline3D is k + 1 and cdpX -3k.
struct Traces {
    int64_t ns, ntr;
    std::vector<uint32_t> bits;  // samples x traces, as the cube writer hands them over
    std::vector<WriteColumn> cols;
    Traces(int64_t ns_, int64_t ntr_) : ns(ns_), ntr(ntr_), bits(size_t(ns_ * ntr_)) {
        // k and i have 16 bits each, so both must stay below 65536 for the samples to be distinct.
        for (int64_t i = 0; i < ns; ++i)
            for (int64_t k = 0; k < ntr; ++k) bits[size_t(i * ntr + k)] = uint32_t(k) << 16 | uint32_t(i & 0xffff);
        WriteColumn il{standard_field("Inline3D"), {}}, x{standard_field("cdpX"), {}};
        for (int64_t k = 0; k < ntr; ++k) {
            il.values.push_back(int32_t(k + 1));
            // Negative, so that the sign has to survive both writing and reading.
            x.values.push_back(int32_t(-3 * k));
        }
        cols = {il, x};
    }
    // The patterns are passed as floats but compared as bits. Traces 1 to 127 give subnormal
    // numbers, so a step that flushed or converted them would be noticed.
    SampleView view() const { return {reinterpret_cast<const float *>(bits.data()), ntr, 1, ns, ntr}; }
    int64_t trace_bytes() const { return 240 + 4 * ns; }
};

// The file's bytes read by the standard's layout: every trace in its place,
// each header word and sample where the writer was told to put it, and every
// other header byte 0. Empty when all holds, else what is wrong first.
std::string wrong_in_file(const std::string &path, const Traces &t) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is checked first because the loops below index the bytes by the expected layout.
    if (int64_t(b.size()) != 3600 + t.ntr * t.trace_bytes()) return "size " + std::to_string(b.size());
    for (int64_t k = 0; k < t.ntr; ++k) {
        const unsigned char *h = b.data() + 3600 + k * t.trace_bytes();
        // Starts as zeros and is compared whole, so a stray value in any other header byte is
        // found too.
        std::vector<unsigned char> want(240, 0);
        put(want, 114, uint32_t(t.ns), 2, false);        // bytes 115-116
        put(want, 116, 4000, 2, false);                  // bytes 117-118
        put(want, 180, uint32_t(-3 * k), 4, false);      // bytes 181-184
        put(want, 188, uint32_t(k + 1), 4, false);       // bytes 189-192
        if (!std::equal(want.begin(), want.end(), h)) return "trace header " + std::to_string(k);
        for (int64_t i = 0; i < t.ns; ++i)
            if (endian::get_u32(h + 240 + 4 * i, false) != t.bits[size_t(i * t.ntr + k)])
                return "trace " + std::to_string(k) + " sample " + std::to_string(i);
    }
    return "";
}

// What Reader::read gives back of the file, compared likewise.
std::string wrong_read(const std::string &path, const Traces &t, int nthreads, int64_t share) {
    Reader r(path);
    std::vector<float> samples(size_t(t.ns * t.ntr));
    const std::vector<Field> fields = {standard_field("Inline3D"), standard_field("cdpX")};
    std::vector<int32_t> il(size_t(t.ntr)), x(size_t(t.ntr));
    r.read(samples.data(), fields, {il.data(), x.data()}, nthreads, share);
    for (int64_t k = 0; k < t.ntr; ++k) {
        if (il[size_t(k)] != k + 1 || x[size_t(k)] != -3 * k) return "header of trace " + std::to_string(k);
        for (int64_t i = 0; i < t.ns; ++i) {
            uint32_t u;
            std::memcpy(&u, &samples[size_t(k * t.ns + i)], 4);
            if (u != t.bits[size_t(i * t.ntr + k)]) return "trace " + std::to_string(k) + " sample " + std::to_string(i);
        }
    }
    return "";
}

}  // namespace

// One thread: blocks of 2**20 / trace bytes traces (1024 of 1024 bytes, 1638
// of 640, 3 of 262380), files just below, at and past one block and two.
TEST(SegySeams, BlocksOfAMebibyte) {
    // 2049, 3277 and 7 are two full blocks and one trace, which leaves a last block of a single
    // trace.
    const struct {
        int64_t ns, ntr;
    } cases[] = {{196, 1023}, {196, 1024}, {196, 1025}, {196, 2048}, {196, 2049},
                 {100, 1637}, {100, 1638}, {100, 1639}, {100, 3277}, {65535, 2},
                 {65535, 3},  {65535, 4},  {65535, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ns) + " samples, " + std::to_string(c.ntr) + " traces");
        const Traces t(c.ns, c.ntr);
        TempFile f;
        write_file(f.path, "", t.view(), 4000, t.cols, 1, WRITE_SHARE);
        // The bytes are checked apart from the Reader, so that a writer and a reader that err in
        // the same way cannot hide it.
        EXPECT_EQ(wrong_in_file(f.path, t), "");
        EXPECT_EQ(wrong_read(f.path, t, 1, READ_SHARE), "");
    }
}

// Shares of a few traces: below one share a single thread, at one share two,
// and past it as many as fit; shares of more than one block too.
TEST(SegySeams, SharesOfTheThreads) {
    // May be 0 when the number is unknown; the check for two threads is then skipped.
    const int hw = int(std::thread::hardware_concurrency());
    const struct {
        // Traces of 196 samples take 1024 bytes, so a share of 1536 is a block and a half and a
        // block ends inside it. 6151 is four such shares and 7 traces, 3072 exactly two.
        int64_t ns, ntr, share_traces;
    } cases[] = {{4, 99, 100}, {4, 100, 100},  {4, 101, 100},       {4, 301, 100},
                 {4, 803, 100}, {33, 7, 3},     {196, 6151, 1536}, {196, 3072, 1536}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ntr) + " traces of " + std::to_string(c.ns) + " samples, shares of " +
                     std::to_string(c.share_traces));
        const Traces t(c.ns, c.ntr);
        // Shares are given in bytes; with 4 samples a trace has 256, so 100 traces make 25600.
        const int64_t share = c.share_traces * t.trace_bytes();
        const int nt = pick_threads(0, c.ntr * t.trace_bytes(), c.ntr, share);
        if (c.ntr < c.share_traces) EXPECT_EQ(nt, 1);
        if (c.ntr >= c.share_traces && hw >= 2) EXPECT_GE(nt, 2);
        TempFile f;
        // 0 leaves the number of threads to the writer, as in the call to pick_threads above.
        write_file(f.path, "", t.view(), 4000, t.cols, 0, share);
        EXPECT_EQ(wrong_in_file(f.path, t), "");
        EXPECT_EQ(wrong_read(f.path, t, 0, share), "");
    }
}
