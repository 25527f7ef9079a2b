// The text probe: the first look of every reader of a text file that a user
// names, before it holds a line of it. A file picked by mistake (a binary
// file, an endless line) then costs some kilobytes, never the machine's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/sysio/io.hpp"

namespace sysio {

// Text in the encodings the readers take holds no NUL byte; a binary file (and
// UTF-16 text, which they cannot read either) nearly always has one among its
// first few kilobytes.
constexpr std::size_t TEXT_PROBE = 8192;

// The most of a line that a reader holds before it has accepted the line. A
// header row of 1 MiB would name some 50,000 columns; no line of the files
// read here comes near it.
constexpr std::size_t MAX_LINE = std::size_t(1) << 20;

// How far the probe looks for a line longer than MAX_LINE bytes: nowhere (the
// reader caps its lines itself as it reads them), the first line, or every line
// (for a parser that is not ours, which would hold any line whole).
enum class Lines { none, first, all };

// Refused naming `path` when the first TEXT_PROBE bytes of the open file `fd`
// hold a NUL byte, or a line that `lines` takes in runs past MAX_LINE bytes (a
// line ends at LF, CR or CR LF). Reads from byte `from` (the start of line
// `line`) with pread, so the file's offset stays where it was, and stops at
// the first fault: past the lines it looks at, it reads at most MAX_LINE bytes
// and a chunk.
void probe_text(int fd, const std::string &path, Lines lines, int64_t from = 0, int64_t line = 1);
inline void probe_text(const File &f, Lines lines) { probe_text(f.fd(), f.path(), lines); }

// A whole text file that no real file of its kind (`kind`, as "a JavaSeis
// description") outgrows, opened through the door (File::reading): Refused
// when it holds more than `most` bytes, then probed with every line, before a
// byte of it is kept.
std::string read_text(const File &f, int64_t most, const char *kind);

}  // namespace sysio
