// Run-time libraries, loaded by full path only, and the files of one extension in a folder.
//
// OpenLibrary never searches: a name without a '/' is refused, so a library can come only from
// the folder its caller named. Symbols are resolved at load (a library with a missing dependency
// is refused) and kept local to the library.
#pragma once

#include <string>
#include <vector>

namespace platform {

void* OpenLibrary(const std::string& path);  // null when refused or not loadable
void* FindSymbol(void* library, const char* name);  // null when absent
void CloseLibrary(void* library);

// Names (no folder) of the regular files in folder whose name ends with extension (".kxm"),
// compared without case, in byte order; empty when the folder cannot be read.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& extension);

}  // namespace platform
