// The two ways a core call on files fails: the system refused (errno and the
// path it was about) or the input does not follow its format. The glue raises
// the first as the OSError its errno names and the second as ValueError.
// Header-only, so catching them needs no library.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace sysio {

// A system call on a file failed.
struct SysError : std::runtime_error {
    SysError(int err, std::string path)
        : std::runtime_error(path + ": " + std::strerror(err)), err(err), path(std::move(path)) {}
    int err;
    std::string path;
};

// Malformed input: missing or contradictory entries, a file cut short, a value
// that does not fit its field.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file refused before it is read: it is no regular file, or plainly no file
// of its kind. The message names it ("<path> <why>"); the glue puts the name
// the caller gave in its place.
struct Refused : FormatError {
    Refused(const std::string &path, const std::string &why) : FormatError(path + " " + why), path(path), why(why) {}
    std::string path, why;
};

}  // namespace sysio
