/*
 * Copies the data into a temporary file in the target's directory, syncs it and renames it over
 * the target. ReplaceFile first resolves the target, its directory and its mode, then lets
 * WriteAll fill the open temporary file. One flag gathers the result of each step, so a single
 * branch removes the temporary file after a failure.
 */
#include "storage/FileReplace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that a write to path reaches: the target of a symbolic link, else path itself.
std::string ResolveTarget(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved))
    return resolved;
  return path;
}

}  // namespace

bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) {
  if (path.empty()) return false;
  const std::string target = ResolveTarget(path);
  const std::string dir = DirectoryOf(target);

  struct stat st;
  mode_t mode = 0666;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once; 0666 under a mask of 022
    // gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }

  std::string temp = dir + "/.tarvolin-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp creates the file with mode 0600, hence fchmod. The sync comes before the rename, so
  // the new name never refers to unwritten data.
  bool ok = WriteAll(fd, data, size) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace storage
