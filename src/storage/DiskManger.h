// DiskManger: the floppy disks of the system (the class name is spelt so).
//
//   holders[2]  open image files (D88 with up to 64 disks, or one raw image), shared by the
//               drives that hold the same file
//   drives[2]   an in-memory disk (FloppyImage) and a drive unit (FloppyDrive) each
//
// Mount reads one disk of a file into a drive; Unmount writes it back as a D88 disk in its place
// when any track changed. A raw image that changed is written back as one D88 disk of type 2D.
// A write-back that fails leaves the disk, with its changes, in the drive: Unmount returns false
// (GetLastWriteError says why), and Mount into that drive fails until the write succeeds. Only
// the destructor drops such a disk, after its own last attempt; the owner reports that.
//
// D88 track entry j of a 2D disk lives in slot (j >> 1) x 4 + (j & 1) (the cylinder is doubled,
// entries 82 and 83 in slots 164 and 165); for 2DD and 2HD entry j is slot j. All 168 slots
// are tracked for changes.
//
// A disk whose tracks or sectors run outside it, or that the file cuts short, is read up to the
// damage of each track (the tracks after a damaged one are read too) and held write-protected,
// so that writing it back never loses what could not be read. So is every disk of which some
// bytes were not read (a track's sector count that stops short of its bytes, 0 included, which
// reads one sector; bytes between or after the tracks; tracks that only dropped entries reach).
//
// The lock serialises mounting and unmounting with the floppy controller's sector accesses
// (Lock/Unlock around every access through GetFloppyDrive).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "storage/DiskImageHolder.h"
#include "storage/FloppyDrive.h"
#include "storage/FloppyImage.h"

class DiskManger final {
 public:
  static constexpr int kDrives = 2;

  DiskManger() = default;
  ~DiskManger();
  DiskManger(const DiskManger&) = delete;
  DiskManger& operator=(const DiskManger&) = delete;

  bool Init();
  bool Mount(int drive, const std::string& path, bool readOnly, int diskIndex, bool create);
  bool Unmount(int drive);

  int GetMountedIndex(int drive) const;
  std::string GetFileName(int drive) const;  // the file the drive holds, empty when none
  int GetLastWriteError() const { return writeError; }  // errno value of the last failed write-back
  int GetDiskCount(int drive) const;
  const char* GetDiskTitle(int drive, int n) const;
  bool IsFileHeld(const std::string& path);

  bool AppendBlankDisk(int drive, const char* title, int type);
  bool WriteBlankBasicDisk(int drive);
  void MarkTrackChanged(int drive, int slot);
  bool FlushTracks();

  // For the floppy controller.
  FloppyDrive* GetFloppyDrive(int drive);
  void Lock() { lock.lock(); }
  void Unlock() { lock.unlock(); }

 private:
  struct Drive {
    FloppyImage image;
    FloppyDrive unit;
    DiskImageHolder* holder = nullptr;
    int diskIndex = -1;         // -1: the drive holds the file but no disk
    bool needsRewrite = false;  // a changed track no longer fits its place in the file
    uint32_t trackOffset[164] = {};  // per D88 track entry: offset of the track in the disk as read
    uint32_t trackSize[164] = {};    // per D88 track entry: bytes of the track as read
    bool changed[FloppyImage::kSlots] = {};  // per slot: written since the disk was read
  };

  static bool ValidDrive(int drive) { return drive >= 0 && drive < kDrives; }
  bool ReadDisk(const std::vector<uint8_t>& disk, Drive& d, bool holderReadOnly);
  bool ReadRawImage(const std::vector<uint8_t>& disk, Drive& d, bool holderReadOnly);
  static bool ReadWhole(const Drive& d, int trackCount, uint32_t headerEnd, size_t end);
  std::vector<uint8_t> BuildDisk(Drive& d);
  static std::vector<uint8_t> BuildTrack(const FloppySector* first);
  static int SlotOfEntry(const FloppyImage& image, int entry);

  DiskImageHolder holders[kDrives];
  Drive drives[kDrives];
  std::recursive_mutex lock;
  int writeError = 0;
};
