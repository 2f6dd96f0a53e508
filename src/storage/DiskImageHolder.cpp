/*
 * Opening resolves the name, picks read-only or writable access and scans the file into a table of
 * offsets and sizes, which the later reads and changes use to find a disk. The three changing
 * methods share one path: ReadWholeFile loads the file, the new contents are assembled in memory,
 * and Commit replaces the file. The table is touched only after Commit succeeds, so a failed
 * change leaves it matching the file. A successful Open or Share must be paired with one Release.
 */
#include "storage/DiskImageHolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/FileLookup.h"
#include "platform/FileReplace.h"

namespace {

constexpr uint32_t kMinHeaderRead = 272;  // a shorter read is no disk header
constexpr uint32_t kTableStart = 32;
constexpr uint32_t kTableEnd84 = 368;  // end of a table of 84 entries

// The top byte is widened before its shift because a promoted int would overflow into its sign bit
// from 0x80 up. Bytes B0 02 00 00 give 688.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Changes the caller's buffer: for media type 0x00 the table entries from 84 on are cleared, so
// bytes 368 to 687 cannot be taken for track offsets. A blank disk passes, since with no offsets
// set the smallest stays at 688.
bool DiskImageHolder::CheckD88Header(uint8_t* header) {
  if (header[27] == 0x00) std::memset(header + kTableStart + 84 * 4, 0, 80 * 4);
  if (!std::memchr(header, 0, 25)) return false;
  uint32_t size = Get32(header + 28);
  if (size > kMaxDiskSize || size < kHeaderSize) return false;
  uint32_t smallest = kHeaderSize;
  for (int j = 0; j < 160; j++) {
    uint32_t offset = Get32(header + kTableStart + 4 * j);
    // An offset at or past the disk's end finishes the table, so later entries are not judged.
    if (offset >= size) break;
    if (offset && offset < smallest) smallest = offset;
  }
  // No track may begin inside the first 84 entries: 32 + 84 * 4 = 368, so a first track at 368 is
  // accepted and one at 367 is not.
  return smallest >= kTableEnd84;
}

bool DiskImageHolder::Open(const std::string& name, bool wantReadOnly, bool create) {
  // While held, the holder accepts only the file it already has, and the access mode chosen by the
  // first Open stays in force.
  if (refCount > 0) {
    if (!IsFile(name)) return false;
    refCount++;
    return true;
  }
  const std::string host = platform::ResolvePath(name);
  // A file that could not be replaced (read-only itself, or in a read-only folder) is opened
  // write-protected, so that the guest meets the protection rather than a lost write-back.
  std::error_code exists;
  readOnly = wantReadOnly || (std::filesystem::exists(host, exists) && !platform::MayReplaceFile(host));
  bool opened = !readOnly && file.Open(host.c_str(), 0);
  if (!opened) {
    opened = file.Open(host.c_str(), FileIO::OpenReadOnly);
    if (opened) readOnly = true;
  }
  // Only a file that is not there is created: a file that merely could not be opened (held by
  // another program, say) is never cut to nothing.
  std::error_code ec;
  // If the existence check itself fails, the file is not known to be missing, so nothing is
  // created.
  if (!opened && create && !std::filesystem::exists(host, ec) && !ec) {
    opened = file.Open(host.c_str(), FileIO::OpenCreate);
    readOnly = false;
  }
  if (!opened) return false;
  path = host;
  // A newly created, empty file passes the scan with no disks. The count of holders is set only
  // after this, so a failed Open leaves the holder free.
  if (!ScanDisks()) {
    file.Close();
    path.clear();
    diskCount = 0;
    return false;
  }
  refCount = 1;
  return true;
}

void DiskImageHolder::Release() {
  if (--refCount > 0) return;
  file.Close();
  diskCount = 0;
  refCount = 0;
  path.clear();
}

bool DiskImageHolder::IsFile(const std::string& name) const {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::equivalent(platform::ResolvePath(name), path, ec) && !ec;
}

bool DiskImageHolder::Share(const std::string& name) {
  if (refCount <= 0 || !IsFile(name)) return false;
  refCount++;
  return true;
}

const DiskImageHolder::DiskInfo* DiskImageHolder::GetDiskInfo(int n) const {
  return n >= 0 && n < diskCount ? &disks[n] : nullptr;
}

bool DiskImageHolder::ScanDisks() {
  file.SetOrigin(0);
  diskCount = 0;
  if (!file.Seek(0, FileIO::SeekEnd)) return false;
  const int64_t length = file.Tell();
  // An empty file is valid and has no disks, whereas a file with content but no recognisable disk
  // is refused at the end.
  if (length == 0) return true;

  int64_t offset = 0;
  uint8_t header[kHeaderSize];
  while (diskCount < kMaxDisks && offset < length) {
    // Clearing first keeps a short read from leaving the previous disk's header bytes in the
    // buffer.
    std::memset(header, 0, sizeof header);
    if (!file.Seek(static_cast<int32_t>(offset), FileIO::SeekBegin)) break;
    int32_t got = file.Read(header, sizeof header);
    if (got < static_cast<int32_t>(kMinHeaderRead)) break;
    DiskInfo& d = disks[diskCount];
    if (std::memcmp(header, kRawSignature, 16) == 0) {
      if (diskCount > 0) return false;  // a raw image is only ever the whole file
      std::snprintf(d.title, sizeof d.title, "(no name)");
      d.offset = 0;
      d.size = static_cast<int32_t>(length);
      diskCount = 1;
      break;
    }
    // Unrecognised data ends the scan but keeps the disks already found. The check also guarantees
    // a size of at least 688, so the offset advances on each pass.
    if (!CheckD88Header(header)) break;
    std::memcpy(d.title, header, 16);
    d.title[16] = 0;
    d.offset = static_cast<int32_t>(offset);
    d.size = static_cast<int32_t>(Get32(header + 28));
    diskCount++;
    offset += d.size;
  }
  return diskCount > 0;
}

int64_t DiskImageHolder::EndOfDisks() const {
  if (diskCount == 0) return 0;
  return int64_t(disks[diskCount - 1].offset) + disks[diskCount - 1].size;
}

bool DiskImageHolder::ReadWholeFile(std::vector<uint8_t>& content) {
  // ReadDiskBytes leaves the origin at its disk, so it must return to 0 before positions mean the
  // whole file.
  file.SetOrigin(0);
  if (!file.Seek(0, FileIO::SeekEnd)) return false;
  int32_t length = file.Tell();
  if (length < 0 || !file.Seek(0, FileIO::SeekBegin)) return false;
  content.resize(static_cast<size_t>(length));
  // A short read is a failure here, because the contents go back as the entire file and missing
  // bytes would be lost.
  return length == 0 || file.Read(content.data(), static_cast<uint32_t>(length)) == length;
}

bool DiskImageHolder::ReadDiskBytes(int n, std::vector<uint8_t>& out) {
  const DiskInfo* d = GetDiskInfo(n);
  out.clear();
  if (!d) return false;
  file.SetOrigin(d->offset);
  if (!file.Seek(0, FileIO::SeekBegin)) return false;
  out.resize(static_cast<size_t>(d->size));
  int32_t got = file.Read(out.data(), static_cast<uint32_t>(d->size));
  if (got < 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(got));
  return true;
}

// The new contents replace the file; the holder then reads the new file through a fresh handle
// (the old one still reaches the file that was replaced).
bool DiskImageHolder::Commit(const std::vector<uint8_t>& content) {
  if (readOnly || path.empty()) {
    lastError = EACCES;
    return false;
  }
  if (!platform::ReplaceFile(path, content.data(), content.size(), &lastError)) return false;
  file.Open(path.c_str(), 0);
  return true;
}

bool DiskImageHolder::WriteDisk(int n, const std::vector<uint8_t>& disk) {
  const DiskInfo* d = GetDiskInfo(n);
  // The error code is set ahead of each step, so a plain early return already reports the right
  // cause.
  lastError = EINVAL;
  if (!d || disk.size() > kMaxDiskSize) return false;
  if (readOnly) {
    lastError = EACCES;
    return false;
  }
  std::vector<uint8_t> content;
  lastError = EIO;
  if (!ReadWholeFile(content)) return false;

  const size_t start = static_cast<size_t>(d->offset);
  const size_t oldEnd = std::min(content.size(), start + static_cast<size_t>(d->size));
  // Must come before oldEnd - start is used, which would wrap around if the disk began beyond the
  // contents.
  if (start > content.size()) return false;
  std::vector<uint8_t> next;
  next.reserve(content.size() - (oldEnd - start) + disk.size());
  next.insert(next.end(), content.begin(), content.begin() + start);
  next.insert(next.end(), disk.begin(), disk.end());
  next.insert(next.end(), content.begin() + oldEnd, content.end());
  if (!Commit(next)) return false;

  // Measured from the bytes really removed. If disk 0 grows from 1000 to 1200 bytes, the change is
  // 200 and disk 1 moves from offset 1000 to 1200.
  const int32_t change = static_cast<int32_t>(disk.size()) - static_cast<int32_t>(oldEnd - start);
  disks[n].size = static_cast<int32_t>(disk.size());
  for (int i = n + 1; i < diskCount; i++) disks[i].offset += change;
  return true;
}

bool DiskImageHolder::PatchDisk(int n, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& patches) {
  const DiskInfo* d = GetDiskInfo(n);
  if (!d || readOnly) return false;
  std::vector<uint8_t> content;
  if (!ReadWholeFile(content)) return false;
  for (const auto& [offset, bytes] : patches) {
    size_t at = static_cast<size_t>(d->offset) + offset;
    // One patch out of range abandons them all; so far only the copy in memory has been altered.
    // Sizes cannot change here, so the table needs no update.
    if (offset + bytes.size() > static_cast<size_t>(d->size) || at + bytes.size() > content.size()) return false;
    std::copy(bytes.begin(), bytes.end(), content.begin() + at);
  }
  return Commit(content);
}

bool DiskImageHolder::AppendBlankDisk(const char* title, int type) {
  if (diskCount >= kMaxDisks || readOnly || path.empty()) return false;
  std::vector<uint8_t> content;
  if (!ReadWholeFile(content)) return false;
  const size_t at = std::min(content.size(), static_cast<size_t>(EndOfDisks()));

  uint8_t header[kHeaderSize] = {};
  // A title of 16 or more characters fills the field without a NUL; the zeroed byte after it ends
  // the string.
  if (title) std::memcpy(header, title, strnlen(title, 16));
  header[27] = static_cast<uint8_t>(type * 0x10);
  // A blank disk is just its header, with an empty track table, so its recorded size is 688.
  Put32(header + 28, kHeaderSize);
  // Whatever follows the last disk in the file stays behind the new one.
  content.insert(content.begin() + at, header, header + kHeaderSize);
  if (!Commit(content)) return false;

  DiskInfo& d = disks[diskCount++];
  std::memcpy(d.title, header, 16);
  d.title[16] = 0;
  d.offset = static_cast<int32_t>(at);
  d.size = kHeaderSize;
  return true;
}
