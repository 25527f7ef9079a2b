#include "core/sysio/text.hpp"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace sysio {

void probe_text(int fd, const std::string &path, Lines lines, int64_t from, int64_t line) {
    constexpr std::size_t CHUNK = std::size_t(1) << 16;
    std::vector<char> buf(CHUNK);
    std::size_t at = 0;          // bytes looked at, past `from`
    std::size_t line_start = 0;  // where the current line began
    const int64_t first = line;  // the number of the line at `from`
    bool after_cr = false;       // the byte before `at` ended a line with CR
    const auto too_long = [&] {
        throw Refused(path, "is not a text file: line " + std::to_string(line) + " is longer than " +
                                std::to_string(MAX_LINE) + " bytes");
    };
    for (;;) {
        const bool lines_due = lines == Lines::all || (lines == Lines::first && line == first);
        if (at >= TEXT_PROBE && !lines_due) return;
        const std::size_t n = transfer(path, CHUNK, [&](std::size_t done, std::size_t want) {
            return ::pread(fd, buf.data() + done, want, static_cast<off_t>(from + int64_t(at + done)));
        });
        if (n == 0) return;
        if (at < TEXT_PROBE && std::memchr(buf.data(), 0, std::min(n, TEXT_PROBE - at)))
            throw Refused(path, "is not a text file: it holds a NUL byte");
        for (std::size_t i = 0; i < n && lines_due; ++i) {
            const char c = buf[i];
            if (c != '\n' && c != '\r') {
                after_cr = false;
                continue;
            }
            const bool crlf = c == '\n' && after_cr;
            after_cr = c == '\r';
            if (!crlf) {
                if (at + i - line_start > MAX_LINE) too_long();
                ++line;
                if (lines == Lines::first) break;
            }
            line_start = at + i + 1;
        }
        at += n;
        // a line still open: refused as soon as it is too long, wherever it ends
        if (lines_due && (lines == Lines::all || line == first) && at - line_start > MAX_LINE) too_long();
    }
}

std::string read_text(const std::string &path, int64_t most, const char *kind) {
    File f = File::reading(path);
    const int64_t size = f.size();
    if (size > most)
        throw Refused(path, std::string("is not ") + kind + ": it holds " + std::to_string(size) +
                                " bytes, and none holds more than " + std::to_string(most));
    probe_text(f, Lines::all);
    std::string out(static_cast<std::size_t>(size), '\0');
    out.resize(f.read_at(&out[0], out.size(), 0));
    return out;
}

}  // namespace sysio
