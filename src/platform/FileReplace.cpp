#include "platform/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr char kTag[] = ".tarvolin-";
constexpr size_t kUniqueChars = 6;     // the XXXXXX that mkstemp fills
constexpr size_t kMaxNameInPrefix = 200;  // keeps the temporary name within NAME_MAX

// The process's file-creation mask, read once as the program starts: reading it means setting
// it for a moment, which would change the mode of a file another thread creates meanwhile.
const mode_t kCreationMask = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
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

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a write to path reaches: the target of a symbolic link, else path itself. False
// for a link that leads nowhere: replacing it would turn the link into a file.
bool ResolveTarget(const std::string& path, std::string* target) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    *target = path;
    return true;
  }
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return false;
  *target = resolved;
  return true;
}

// The system's access check, and the mode bits for a user who passes every check.
bool UserMayWrite(const std::string& path, const struct stat& st, int* error) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    *error = errno;
    return false;
  }
  const uid_t user = ::geteuid();
  bool writable = true;
  if (user == st.st_uid)
    writable = st.st_mode & S_IWUSR;
  else if (user == 0)
    writable = st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH);
  if (!writable) *error = EACCES;
  return writable;
}

bool CheckTarget(const std::string& target, int* error) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    if (!UserMayWrite(target, st, error)) return false;
  } else if (errno != ENOENT) {
    *error = errno;
    return false;
  }
  const std::string dir = DirectoryOf(target);
  if (::stat(dir.c_str(), &st) != 0) {
    *error = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = ENOTDIR;
    return false;
  }
  return UserMayWrite(dir, st, error);
}

// A fresh temporary file, locked. A cleaner of another save may remove a file between its
// creation and its lock; a file whose name no longer leads to it is given up and made anew.
int CreateTemporary(const std::string& prefix, std::string* name, int* error) {
  for (int attempt = 0; attempt < 4; attempt++) {
    *name = prefix + std::string(kUniqueChars, 'X');
    int fd = ::mkostemp(name->data(), O_CLOEXEC);
    if (fd < 0) {
      *error = errno;
      return -1;
    }
    struct stat mine, named;
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 && ::lstat(name->c_str(), &named) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
      return fd;
    ::close(fd);
  }
  *error = EAGAIN;
  return -1;
}

// Removes the temporary files of earlier saves of the same target that nobody writes any more:
// their lock is free, since the lock of a killed save went with its process.
void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix) {
  const std::string namePrefix = NameOf(prefix);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int dirFd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const size_t length = std::strlen(e->d_name);
    if (length != namePrefix.size() + kUniqueChars || std::strncmp(e->d_name, namePrefix.c_str(), namePrefix.size()) != 0)
      continue;
    int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      ::unlinkat(dirFd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

void SyncDirectory(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace

std::string TemporaryPrefix(const std::string& path) {
  std::string target;
  if (!ResolveTarget(path, &target)) target = path;
  return DirectoryOf(target) + "/." + NameOf(target).substr(0, kMaxNameInPrefix) + kTag;
}

bool MayReplaceFile(const std::string& path, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  std::string target;
  if (path.empty() || !ResolveTarget(path, &target)) {
    *error = ENOENT;
    return false;
  }
  return CheckTarget(target, error);
}

bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  std::string target;
  if (path.empty() || !ResolveTarget(path, &target)) {
    *error = ENOENT;
    return false;
  }
  if (!CheckTarget(target, error)) return false;
  const std::string dir = DirectoryOf(target);

  struct stat st;
  mode_t mode = 0666;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode &= ~kCreationMask;
  }

  // Leftovers of killed saves go first: when they are what fills the disk, this save fits.
  const std::string prefix = TemporaryPrefix(target);
  RemoveStaleTemporaries(dir, prefix);
  std::string temp;
  int fd = CreateTemporary(prefix, &temp, error);
  if (fd < 0) return false;
  // The lock is held until the temporary name is gone (renamed or removed), so that no cleaner
  // takes the file for a stale one.
  bool ok = WriteAll(fd, data, size) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0 &&
            ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    *error = errno ? errno : EIO;
    ::unlink(temp.c_str());
  }
  ::close(fd);  // the data was flushed before the rename: a late close error loses nothing
  if (!ok) return false;
  SyncDirectory(dir);
  return true;
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

std::string DescribeFileError(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "書き込みが許可されていません (読み取り専用です)。";
    case EROFS: return "読み取り専用のファイルシステムです。";
    case ENOSPC:
    case EDQUOT: return "ディスクの空き容量が足りません。";
    case EFBIG: return "ファイルが大きすぎます。";
    case ENOENT: return "フォルダが見つかりません。";
    case EISDIR: return "フォルダであってファイルではありません。";
    default: return std::strerror(error);
  }
}

}  // namespace platform
