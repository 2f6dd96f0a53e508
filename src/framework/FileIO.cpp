/*
 * Wraps a POSIX file descriptor with locking, a movable origin and results instead of exceptions.
 * Open, CreateExclusive and Reopen all go through OpenPath, which fills fd and flags only after
 * its other steps have succeeded; reading, writing and seeking test flags first. The full path is
 * kept apart from the cut copy, so Reopen can still use it after Close has cleared the state.
 */
#include "framework/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileLock.h"
#include "platform/FileLookup.h"

FileIO::FileIO(const char* p, uint32_t mode) { Open(p, mode); }

FileIO::~FileIO() { Close(); }

bool FileIO::Open(const char* p, uint32_t mode) {
  Close();
  fullPath = p ? p : "";
  path = fullPath.substr(0, kMaxPath);
  if (!OpenPath(fullPath, mode, false)) {
    // OpenPath reports through errno, and a refused lock arrives as EWOULDBLOCK.
    error = errno == ENOENT ? ErrorNotFound : errno == EWOULDBLOCK ? ErrorSharing : ErrorOther;
    return false;
  }
  return true;
}

bool FileIO::CreateExclusive(const char* p) {
  Close();
  fullPath = p ? p : "";
  path = fullPath.substr(0, kMaxPath);
  return OpenPath(fullPath, 0, true);
}

bool FileIO::Reopen(uint32_t mode) {
  if (!(flags & StateOpen)) return false;
  // A read-only file stays read-only: creating is refused, and the read-only mode is added. The
  // flags must be tested before Close zeroes them.
  if ((flags & StateReadOnly) && (mode & OpenCreate)) return false;
  if (flags & StateReadOnly) mode |= OpenReadOnly;
  Close();
  return OpenPath(fullPath, mode, false);
}

// Opens, locks and (for OpenCreate) truncates; sets errno and leaves the object closed on
// failure. Truncation waits for the lock so that a file held by another opener is never cut.
bool FileIO::OpenPath(const std::string& p, uint32_t mode, bool exclusive) {
  const bool readOnly = mode & OpenReadOnly;
  const bool create = mode & OpenCreate;
  origin = 0;
  if (p.empty()) {
    errno = ENOENT;
    return false;
  }
  if (readOnly && create) {
    errno = EINVAL;
    return false;
  }
  const std::string host = exclusive ? platform::ToHostPath(p) : platform::ResolvePath(p);
  int oflags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (exclusive) oflags |= O_CREAT | O_EXCL;
  if (create) oflags |= O_CREAT;
  const int f = ::open(host.c_str(), oflags, 0644);
  if (f < 0) return false;
  struct stat st;
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(f);
    // Set after close, which may change errno itself; Open turns this value into ErrorOther.
    errno = EISDIR;
    return false;
  }
  if (!platform::LockFile(f, readOnly)) {
    ::close(f);
    errno = EWOULDBLOCK;
    return false;
  }
  if (create && ::ftruncate(f, 0) != 0) {
    const int e = errno;
    ::close(f);
    errno = e;
    return false;
  }
  fd = f;
  flags = StateOpen | (readOnly ? uint32_t(StateReadOnly) : 0u);
  return true;
}

void FileIO::Close() {
  if (fd >= 0) ::close(fd);  // closing releases the lock
  fd = -1;
  flags = 0;
}

int32_t FileIO::Read(void* buffer, uint32_t count) {
  if (!(flags & StateOpen)) return -1;
  // Capped so that the result fits int32_t.
  if (count > INT32_MAX) count = INT32_MAX;
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // At end of file the bytes read so far are returned, so a short count is not an error.
    if (n == 0) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int32_t FileIO::Write(const void* buffer, uint32_t count) {
  if (!(flags & StateOpen) || (flags & StateReadOnly)) return -1;
  if (count > INT32_MAX) count = INT32_MAX;
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, static_cast<const uint8_t*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A failure gives -1 even if part of the data has already been written.
    if (n <= 0) return -1;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int32_t FileIO::PutByte(uint8_t data) { return Write(&data, 1) == 1 ? 1 : -1; }

bool FileIO::Seek(int32_t offset, uint32_t from) {
  if (!(flags & StateOpen)) return false;
  off_t target;
  int whence;
  switch (from) {
    case SeekBegin:
      // With origin 512, Seek(16, SeekBegin) goes to file offset 528 and Tell then gives 16. The
      // other two cases ignore the origin.
      target = off_t(offset) + origin;
      whence = SEEK_SET;
      break;
    case SeekCurrent:
      target = offset;
      whence = SEEK_CUR;
      break;
    case SeekEnd:
      target = offset;
      whence = SEEK_END;
      break;
    default:
      return false;
  }
  return ::lseek(fd, target, whence) >= 0;
}

int32_t FileIO::Tell() {
  if (!(flags & StateOpen)) return 0;
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return 0;
  return int32_t(pos - origin);
}

bool FileIO::SetEndOfFile() {
  if (!(flags & StateOpen)) return false;
  // Takes the real file offset, not Tell's, so the origin does not shift the cut. A position past
  // the end extends the file.
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  return pos >= 0 && ::ftruncate(fd, pos) == 0;
}
