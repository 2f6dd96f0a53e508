/*
 * Wraps the dlopen family with null-tolerant calls and lists a folder's files by extension, giving
 * bare names that the caller joins to the folder before opening one.
 */
#include "platform/DynamicLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

namespace platform {

void* OpenLibrary(const std::string& path) {
  // dlopen would look up a name without a slash in the system's library paths.
  if (path.find('/') == std::string::npos) return nullptr;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
  return library ? ::dlsym(library, name) : nullptr;
}

void CloseLibrary(void* library) {
  if (library) ::dlclose(library);
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // A name that consists of the extension alone is skipped too.
    if (name.size() <= extension.size() ||
        ::strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) != 0)
      continue;
    // stat follows symbolic links, so a link to a regular file is listed.
    struct stat st;
    if (::stat((prefix + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform
