// A small tmpfs of its own, mounted for a test where the system allows it (root, or a user
// namespace); a test that needs it skips with `reason` where it cannot be had.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class SmallFileSystem {
 public:
  // size: a tmpfs size option such as "64k".
  SmallFileSystem(const std::string& where, const char* size) : where(where) {
    std::filesystem::create_directory(where);
    const std::string options = std::string("size=") + size;
    mounted = ::mount("tarvolin-test", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted) reason = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(where.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  std::string where;
  bool mounted = false;
  std::string reason;
};
