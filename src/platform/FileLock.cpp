/*
 * Takes a non-blocking flock on an open descriptor, retrying only when a signal interrupts the
 * call.
 */
#include "platform/FileLock.h"

#include <sys/file.h>

#include <cerrno>

namespace platform {

bool LockFile(int fd, bool shared) {
  const int op = (shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace platform
