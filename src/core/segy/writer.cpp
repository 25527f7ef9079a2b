// Writing a SEG-Y file: revision 1, IEEE floats, big-endian.
#include "core/segy/segy.hpp"

#include <algorithm>
#include <cstring>
#include <memory>


#include "core/endian/endian.hpp"
#include "core/segy/parallel.hpp"
#include "core/sysio/replace.hpp"

namespace segy {

namespace {

// Files are written big-endian.
void put_be32(unsigned char *p, uint32_t v) { endian::put_u32(p, v, false); }
void put_be16(unsigned char *p, uint16_t v) { endian::put_u16(p, v, false); }

// The column values go in unchecked, one per trace at index k, so the caller must already have
// fitted them to their field types. Strides count floats rather than bytes, and a negative or wide
// stride works because the pointer arithmetic is signed.
void encode_trace(unsigned char *out, int64_t k, const SampleView &s, uint32_t dt,
                  const std::vector<WriteColumn> &columns) {
    // The batch buffer is allocated uninitialised and reused, so without this clearing the header
    // bytes that no column covers would carry leftovers from earlier traces.
    std::memset(out, 0, TRACE_HEADER_SIZE);
    put_be16(out + 114, static_cast<uint16_t>(s.ns));
    put_be16(out + 116, static_cast<uint16_t>(dt));
    // Columns are stored after ns and dt, so one placed at offset 114 or 116 replaces the value
    // set above, and where two columns overlap the later one wins.
    for (const WriteColumn &c : columns) {
        int32_t v = c.values[size_t(k)];
        // The narrowing keeps the low 16 bits, which serves both short types: -2 in an Int16 field
        // becomes FFFE, 65535 in a UInt16 field FFFF.
        if (c.field.type == FieldType::Int32) put_be32(out + c.field.pos, static_cast<uint32_t>(v));
        else put_be16(out + c.field.pos, static_cast<uint16_t>(v));
    }
    unsigned char *dst = out + TRACE_HEADER_SIZE;
    const float *src = s.base + k * s.trace_stride;
    if (s.sample_stride == 1) {
        for (int64_t i = 0; i < s.ns; ++i) {
            uint32_t u;
            // Copying the bits keeps the float unchanged, NaN payloads included; only the byte
            // order differs in the file.
            std::memcpy(&u, src + i, 4);
            put_be32(dst + 4 * i, u);
        }
    } else {
        for (int64_t i = 0; i < s.ns; ++i) {
            uint32_t u;
            std::memcpy(&u, src + i * s.sample_stride, 4);
            put_be32(dst + 4 * i, u);
        }
    }
}

}  // namespace

void write_file(const std::string &path, const std::string &text, const SampleView &s, uint32_t dt,
                const std::vector<WriteColumn> &columns, int nthreads, int64_t share) {
    if (text.size() > size_t(TEXT_SIZE))
        throw sysio::FormatError("the textual header holds " + std::to_string(text.size()) +
                                 " characters, more than " + std::to_string(TEXT_SIZE));
    if (s.ns < 1 || s.ns > 65535)
        throw sysio::FormatError(std::to_string(s.ns) +
                                 " samples per trace do not fit the 16-bit field (1 to 65535)");
    if (s.ntraces < 1) throw sysio::FormatError("there are no traces to write");
    if (dt > 65535)
        throw sysio::FormatError("sample interval " + std::to_string(dt) +
                                 " microseconds does not fit the 16-bit field");
    // a file without a sample interval cannot be read back onto a depth axis
    if (dt == 0) throw sysio::FormatError("the sample interval is 0 microseconds");
    // encode_trace indexes the values and writes at the field's position without bounds checks, so
    // both must hold before it runs.
    for (const WriteColumn &c : columns) {
        check_field(c.field);
        if (int64_t(c.values.size()) != s.ntraces)
            throw sysio::FormatError("trace header field '" + c.field.name + "' has " +
                                     std::to_string(c.values.size()) + " values for " +
                                     std::to_string(s.ntraces) + " traces");
    }

    std::vector<unsigned char> head(TEXT_SIZE + BINARY_SIZE, 0);
    for (int i = 0; i < TEXT_SIZE; ++i) {
        // Going through unsigned char keeps Latin-1 characters from 0x80 up from turning negative
        // where char is signed. The padding blank is translated like the text.
        unsigned char c = i < int(text.size()) ? static_cast<unsigned char>(text[size_t(i)]) : ' ';
        head[size_t(i)] = latin1_to_ebcdic(c);
    }
    unsigned char *bin = head.data() + TEXT_SIZE;
    put_be32(bin + 0, 1);                              // job id
    put_be16(bin + 16, static_cast<uint16_t>(dt));     // sample interval
    put_be16(bin + 18, static_cast<uint16_t>(dt));     // original interval
    put_be16(bin + 20, static_cast<uint16_t>(s.ns));   // samples per trace
    put_be16(bin + 22, static_cast<uint16_t>(s.ns));   // original count
    put_be16(bin + 24, 5);                             // IEEE float
    put_be16(bin + 26, 1);                             // ensemble fold: post-stack
    put_be16(bin + 300, 0x0100);                       // revision 1.0
    put_be16(bin + 302, 1);                            // fixed-length traces
    put_be16(bin + 304, 0);                            // no extended textual headers

    // a new file beside the target: a failure leaves an existing file as it was
    sysio::Replacement out(path);
    sysio::File &f = out.file();
    // a pipe or a device written in place takes its bytes in order, from one thread
    const bool in_order = out.in_place();
    // In order, the offset is ignored, so calls must then come in file order: the headers first,
    // then the batches by ascending trace.
    auto put = [&](const unsigned char *p, size_t len, int64_t off) {
        if (in_order)
            f.write(p, len);
        else
            f.write_at(p, len, off);
    };
    const int64_t trace_bytes = TRACE_HEADER_SIZE + 4 * s.ns;
    const int64_t n = s.ntraces;
    out.reserve(TEXT_SIZE + BINARY_SIZE + n * trace_bytes);
    put(head.data(), head.size(), 0);
    auto work = [&](int64_t t0, int64_t t1) {
        // Batches hold about 1 MiB of whole traces. With 1000 samples a trace takes 4240 bytes, so
        // per is 247 and the second batch of a range from trace 0 starts at 3600 + 247 * 4240 =
        // 1050880.
        const int64_t per = std::max<int64_t>(1, (1ll << 20) / trace_bytes);
        std::unique_ptr<unsigned char[]> buf(new unsigned char[size_t(std::min(per, t1 - t0) * trace_bytes)]);
        for (int64_t a = t0; a < t1; a += per) {
            int64_t b = std::min(t1, a + per);
            for (int64_t t = a; t < b; ++t) encode_trace(buf.get() + (t - a) * trace_bytes, t, s, dt, columns);
            put(buf.get(), size_t((b - a) * trace_bytes), TEXT_SIZE + BINARY_SIZE + a * trace_bytes);
        }
    };
    // Each trace has a fixed place computed from its index, so threads on separate ranges share no
    // buffer and need no order among themselves. Writing in place overrides the caller's nthreads.
    parallel::run_ranges(n, in_order ? 1 : pick_threads(nthreads, n * trace_bytes, n, share), work);
    out.commit();
}

}  // namespace segy
