// Small file helpers: every call opens, works and closes, so copies of one
// dataset in several processes never share a descriptor (a read of a frame
// keeps its files open for that read only). Failures throw sysio::SysError.
#pragma once

#include <cstdint>
#include <string>

#include "core/sysio/folder.hpp"

namespace js {

// A description file of the folder (FileProperties.xml ...), through the text
// door: no pipe or device, no file that is not text or larger than any
// description (Refused naming it).
std::string read_description(const std::string &path);
// The same for `name` in a folder held open (a description of a dataset being
// built), through no link there; errors name it as it is in that folder.
std::string read_description(const sysio::Folder &dir, const std::string &name);
// Written to a temporary beside it and renamed over, so a reader never sees half a file.
void write_file_atomic(const std::string &path, const std::string &content);
// The same for `name` in a folder of ours held open, through no link there.
void write_file_atomic(const sysio::Folder &dir, const std::string &name, const std::string &content);

}  // namespace js
