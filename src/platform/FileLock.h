// Sharing of open files between openers, in place of the share modes of the original host:
// a read-only opener takes a shared lock, a read-write opener an exclusive one, and neither
// waits. POSIX only; compiled into the core as well, for FileIO.
#pragma once

namespace platform {

// flock(LOCK_SH|LOCK_NB) when shared, else flock(LOCK_EX|LOCK_NB). False when another opener
// holds a conflicting lock (or the file system refuses locks).
bool LockFile(int fd, bool shared);

}  // namespace platform
