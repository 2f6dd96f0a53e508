// Writing a whole file so that a failure never loses what was there before.
//
// The new contents go into a temporary file beside the target, which is flushed to the disk and
// then renamed over the target. Until the rename the old file stays as it was; a failed write
// leaves it untouched and removes the temporary file. A symbolic link is followed, so the file it
// points to is replaced and the link stays. A replaced file keeps its permission bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace storage {

// Replaces (or creates) the file at path with size bytes from data. False when anything failed;
// the file at path is then unchanged.
bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace storage
