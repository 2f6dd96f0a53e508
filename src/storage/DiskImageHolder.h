// DiskImageHolder: one open disk image file and the disks found in it.
//
// A D88 file holds up to 64 disks one after the other from offset 0, each starting with a
// 688-byte header (title, write protect, media type, size, table of 164 track offsets). A raw
// image ("Tarvolin RawDisk" then 80 tracks of 16 sectors of 256 bytes) is a single disk.
//
// The holder is shared by the drives that hold its file (refCount); the last one to let go
// closes it. Files are told apart by what they are (device and inode), not by the spelling of
// their names.
//
// Every change of the file (a disk written back, a blank disk appended) builds the whole new
// file and replaces the old one through a temporary file: a failure leaves the file as it was,
// and disks that follow a disk that changed size are moved intact. A file that cannot be
// replaced that way (read-only, or in a read-only folder) is opened read-only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/FileIO.h"

class DiskImageHolder final {
 public:
  static constexpr int kMaxDisks = 64;
  static constexpr uint32_t kHeaderSize = 688;
  static constexpr uint32_t kMaxDiskSize = 0x400000;  // 4 MiB
  static constexpr char kRawSignature[17] = "Tarvolin RawDisk";

  struct DiskInfo {
    char title[17];  // 16 characters and a NUL
    int32_t offset;  // of the disk in the file
    int32_t size;    // in bytes, header included
  };

  DiskImageHolder() = default;
  DiskImageHolder(const DiskImageHolder&) = delete;
  DiskImageHolder& operator=(const DiskImageHolder&) = delete;

  bool Open(const std::string& path, bool readOnly, bool create);
  void Release();
  bool Share(const std::string& path);
  bool IsFile(const std::string& path) const;

  const DiskInfo* GetDiskInfo(int n) const;
  int GetDiskCount() const { return diskCount; }
  int GetRefCount() const { return refCount; }
  bool IsReadOnly() const { return readOnly; }
  const std::string& GetPath() const { return path; }
  int GetLastError() const { return lastError; }  // errno value of the last failed change

  // Reads disk n's bytes, at most its recorded size; fewer when the file ends first.
  bool ReadDiskBytes(int n, std::vector<uint8_t>& out);
  // Puts `disk` in the place of disk n, moving the disks after it by the change of size.
  bool WriteDisk(int n, const std::vector<uint8_t>& disk);
  // Writes each {offset within disk n, bytes} in place (tracks written back where they were).
  bool PatchDisk(int n, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& patches);
  bool AppendBlankDisk(const char* title, int type);

  static bool CheckD88Header(uint8_t* header);

 private:
  bool ScanDisks();
  bool ReadWholeFile(std::vector<uint8_t>& content);
  bool Commit(const std::vector<uint8_t>& content);
  int64_t EndOfDisks() const;

  FileIO file;
  int diskCount = 0;
  int refCount = 0;
  bool readOnly = false;
  DiskInfo disks[kMaxDisks] = {};
  std::string path;  // empty while closed
  int lastError = 0;
};
