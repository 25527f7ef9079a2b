// The header-dump scan as the point import runs it: the file fed in pieces until
// the outcome is known. The input's first byte picks the lines to skip (its low
// three bits) and the most of a line held (the rest: 0 for the reader's 1 MiB,
// else a few bytes, so that short inputs reach the bound), the next the piece
// size. The outcome must not depend on how the bytes were cut, no more of a line
// than the bound may be held, and every text handed to Python must be strict
// UTF-8 (Python refuses anything else).
#include <string>

#include "common.hpp"
#include "core/tabdump/tabdump.hpp"

namespace {

bool strict_utf8(const std::string &s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        int need;
        char32_t c, min;
        if (b < 0x80) { ++i; continue; }
        if (b >= 0xC2 && b <= 0xDF) need = 1, c = b & 0x1F, min = 0x80;
        else if (b >= 0xE0 && b <= 0xEF) need = 2, c = b & 0x0F, min = 0x800;
        else if (b >= 0xF0 && b <= 0xF4) need = 3, c = b & 0x07, min = 0x10000;
        else return false;
        for (int k = 1; k <= need; ++k) {
            if (i + k >= n) return false;
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += need + 1;
    }
    return true;
}

struct Outcome {
    tabdump::State state;
    std::vector<std::string> names;
    long long line;
    std::uint64_t offset;
    std::string number, text;
    bool operator==(const Outcome &o) const {
        return state == o.state && names == o.names && line == o.line && offset == o.offset && number == o.number &&
               text == o.text;
    }
};

Outcome scan(const char *p, size_t n, size_t piece, long long skip, size_t max_line) {
    tabdump::Scanner s(skip, max_line);
    bool done = false;
    for (size_t at = 0; at < n && !done; at += piece) {
        done = s.feed(p + at, std::min(piece, n - at));
        if (s.line_text().size() > max_line) fuzz::fail("Scanner: more of a line held than the bound");
    }
    if (!done) s.finish();
    Outcome o{s.state(), s.names(), s.line_number(), 0, {}, {}};
    if (o.state == tabdump::State::FOUND) o.offset = s.data_offset(), o.number = s.first_number();
    if (o.state == tabdump::State::SHORT_COLUMN) o.text = s.line_text();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const long long skip = static_cast<long long>(data[0] % 8) - 1;  // -1 (none) to 6
    const size_t max_line = data[0] < 8 ? size_t(1) << 20 : 4 * size_t(data[0] / 8);  // 4 to 124 bytes
    const size_t piece = 1 + data[1] % 7;
    const char *p = reinterpret_cast<const char *>(data + 2);
    const size_t n = size - 2;
    const Outcome whole = scan(p, n, n ? n : 1, skip, max_line);
    if (!(scan(p, n, piece, skip, max_line) == whole))
        fuzz::fail("Scanner: an outcome that depends on how the input was cut");
    if (whole.state == tabdump::State::SCANNING) fuzz::fail("Scanner: undecided after the end of the input");
    for (const auto &s : whole.names)
        if (!strict_utf8(s)) fuzz::fail("Scanner: a column name Python cannot decode");
    if (!strict_utf8(whole.text)) fuzz::fail("Scanner: a line text Python cannot decode");
    if (whole.state == tabdump::State::FOUND) {
        if (whole.offset > n) fuzz::fail("Scanner: a data offset past the input");
        const std::string &d = whole.number;
        const size_t first = !d.empty() && d[0] == '-' ? 1 : 0;
        if (d.size() == first || d.find_first_not_of("0123456789", first) != std::string::npos ||
            (d[first] == '0' && d.size() > first + 1) || d == "-0")
            fuzz::fail("Scanner: a first number that is not a plain decimal");
    }
    return 0;
}
