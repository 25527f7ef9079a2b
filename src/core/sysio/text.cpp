#include "core/sysio/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace sysio {

namespace {

// The lines of one chunk, found with memchr (a parser's whole file is looked
// at, so this runs at memory speed). A line ends at LF, CR or CR LF.
class LineScan {
public:
    LineScan(const std::string &path, int64_t line) : path_(path), line_(line) {}

    int64_t line() const { return line_; }

    // The chunk buf[0, n) at byte `at` of the part looked at; stops after the
    // first line end when `one`. Refused when a line runs past MAX_LINE.
    void chunk(const char *buf, std::size_t n, std::size_t at, bool one) {
        std::size_t i = 0;
        if (after_cr_ && n > 0 && buf[0] == '\n') {  // the LF of a CR LF cut by the chunk
            line_start_ = at + 1;
            i = 1;
        }
        after_cr_ = false;
        std::size_t next_lf = 0;  // the next LF at or after i (n: none), found once per LF
        bool lf_known = false;
        while (i < n) {
            if (!lf_known || next_lf < i) {
                const void *lf = std::memchr(buf + i, '\n', n - i);
                next_lf = lf ? static_cast<const char *>(lf) - buf : n;
                lf_known = true;
            }
            const void *cr = next_lf > i ? std::memchr(buf + i, '\r', next_lf - i) : nullptr;
            const std::size_t end = cr ? static_cast<const char *>(cr) - buf : next_lf;
            if (end == n) break;  // the line goes on in the next chunk
            if (at + end - line_start_ > MAX_LINE) too_long();
            ++line_;
            line_start_ = at + end + 1;
            i = end + 1;
            if (cr) {
                if (i == n)
                    after_cr_ = true;
                else if (buf[i] == '\n')
                    line_start_ = at + ++i;
            }
            if (one) return;
        }
    }
    // A line still open at byte `at`: refused as soon as it is too long, wherever it ends.
    void open_line(std::size_t at) const {
        if (at - line_start_ > MAX_LINE) too_long();
    }

private:
    [[noreturn]] void too_long() const {
        throw Refused(path_, "is not a text file: line " + std::to_string(line_) + " is longer than " +
                                 std::to_string(MAX_LINE) + " bytes");
    }

    const std::string &path_;
    int64_t line_;
    std::size_t line_start_ = 0;  // where the current line began
    bool after_cr_ = false;       // the chunk before ended with a CR
};

}  // namespace

void probe_text(int fd, const std::string &path, Lines lines, int64_t from, int64_t line) {
    // a whole file in large reads; a look at its start in a small one
    const std::size_t chunk = lines == Lines::all ? std::size_t(1) << 20 : std::size_t(1) << 16;
    // A buffer no larger than what the file holds past `from`, and a byte to
    // see its end: a description of a few KB must not cost a MiB of fresh
    // pages on every open. Full, the file grew (or says no size, as in /proc):
    // the reads go on in whole chunks.
    std::size_t size = chunk;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        const uint64_t left = uint64_t(st.st_size) > uint64_t(from) ? uint64_t(st.st_size) - uint64_t(from) : 0;
        if (left < chunk) size = static_cast<std::size_t>(left) + 1;
    }
    std::vector<char> buf(size);
    std::size_t at = 0;  // bytes looked at, past `from`
    const int64_t first = line;
    LineScan scan(path, line);
    for (;;) {
        const bool lines_due = lines == Lines::all || (lines == Lines::first && scan.line() == first);
        if (at >= TEXT_PROBE && !lines_due) return;
        const std::size_t n = transfer(path, buf.size(), [&](std::size_t done, std::size_t want) {
            return ::pread(fd, buf.data() + done, want, static_cast<off_t>(from + int64_t(at + done)));
        });
        if (n == 0) return;
        if (at < TEXT_PROBE && std::memchr(buf.data(), 0, std::min(n, TEXT_PROBE - at)))
            throw Refused(path, "is not a text file: it holds a NUL byte");
        if (lines_due) scan.chunk(buf.data(), n, at, lines == Lines::first);
        at += n;
        if (lines_due && (lines == Lines::all || scan.line() == first)) scan.open_line(at);
        if (n == buf.size() && n < chunk) buf.resize(chunk);
    }
}

std::string read_text(const File &f, int64_t most, const char *kind) {
    const int64_t size = f.size();
    if (size > most)
        throw Refused(f.path(), std::string("is not ") + kind + ": it holds " + std::to_string(size) +
                                " bytes, and none holds more than " + std::to_string(most));
    probe_text(f, Lines::all);
    std::string out(static_cast<std::size_t>(size), '\0');
    out.resize(f.read_at(&out[0], out.size(), 0));
    return out;
}

}  // namespace sysio
