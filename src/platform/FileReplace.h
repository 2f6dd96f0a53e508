// Writing a whole file so that a failure never loses what was there before.
//
// The new contents go into a temporary file beside the target, which is flushed to the disk and
// then renamed over the target; the folder is flushed after the rename so that the new name
// survives a power cut. Until the rename the old file stays as it was; a failed write leaves it
// untouched and removes the temporary file. A symbolic link is followed, so the file it points
// to is replaced and the link stays. A replaced file keeps its permission bits.
//
// A file (or folder) that the user may not write is never replaced: besides the system's own
// access check, a file of the user's own without its owner write bit, or any file without a
// write bit at all, counts as read-only even for a user whom the system lets write everything.
//
// Temporary files are named ".<name>.tarvolin-XXXXXX" beside the target and locked while they
// are written. One left behind by a save that was killed half way is removed by the next save
// of the same file before it writes, so that a leftover never keeps the next save from fitting;
// one still locked belongs to a save in progress and stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Replaces (or creates) the file at path with size bytes from data. False when anything failed;
// the file at path is then unchanged and *error (when given) holds the errno value of the cause
// (EACCES for a file or folder that may not be written).
bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size, int* error = nullptr);

// True when ReplaceFile may write the file at path: the file (when it exists) and its folder are
// writable by the user as the rule above says. *error as for ReplaceFile.
bool MayReplaceFile(const std::string& path, int* error = nullptr);

// The prefix of the temporary files of path (the folder included), for the cleaning and tests.
std::string TemporaryPrefix(const std::string& path);

// A write past the file-size limit (ulimit -f) raises SIGXFSZ, which ends the process unless it
// is ignored; ignored, the write fails with EFBIG and the save is refused like any other. The
// program calls this as it starts, before anything is written.
void IgnoreFileSizeSignal();

// A short text that says what an errno value from these functions means to the user.
std::string DescribeFileError(int error);

}  // namespace platform
