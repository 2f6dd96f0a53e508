// File names the way the system's code spells them: case-insensitive, `\` as separator.
// POSIX only; compiled into the core as well, for FileIO.
#pragma once

#include <string>

namespace platform {

// `\` becomes `/`.
std::string ToHostPath(const std::string& path);

// The host path of an existing file: the name as given (after ToHostPath) when it exists,
// else a case-insensitive match of the last component in its folder (the first in byte order
// when several match), else the name as given, for creating a file.
std::string ResolvePath(const std::string& path);

}  // namespace platform
