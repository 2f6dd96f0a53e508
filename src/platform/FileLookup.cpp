/*
 * Finds a file whose name may differ in case from the one given. An exact match wins; otherwise
 * the folder is scanned for the last component only, and with no match the converted path comes
 * back.
 */
#include "platform/FileLookup.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace platform {

std::string ToHostPath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string ResolvePath(const std::string& path) {
  const std::string p = ToHostPath(path);
  struct stat st;
  if (p.empty() || ::stat(p.c_str(), &st) == 0) return p;
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : p.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty()) return p;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return p;
  std::string best;
  while (const dirent* e = ::readdir(dir)) {
    if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
    // Of several matches the lowest in byte order is kept, whatever order readdir gives: "DISK"
    // before "disk".
    if (best.empty() || best > e->d_name) best = e->d_name;
  }
  ::closedir(dir);
  if (best.empty()) return p;
  return slash == std::string::npos ? best : p.substr(0, slash + 1) + best;
}

}  // namespace platform
