// FloppyDrive: one disk drive as the floppy disk controller sees it.
//
// A head over the FloppyImage that the disk manager mounted; the controller calls everything but
// Init, Mount and Unmount. Operations return a status word: ST0 in bits 0-7, ST1 in 8-15, ST2 in
// 16-23, with the bit meanings of the uPD765.
//
//   0x000000  success                      0x140    no disk, no sector, no sector of the density
//   0x240     write-protected              0x440    ID not on the track
//   0x100440  not found, other cylinder    0x20440  not found, cylinder 0xFF seen
//   0x10140   track layout of a no-mark    0x202040 data error in the sector read
//   0x400000  deleted data mark            0x50     the track or sector could not be built
//   0x400     next diagnostic sector has another ID (ST1 only)
//
// Operation flags: bit 0 the head, bit 6 double density (MFM), bit 7 high density; bits 6 and 7
// must agree with a sector's flags for the sector to be seen.
//
// The controller's buffer is 16 KB. Writes copy no more than the caller's data holds; the track
// image stops before the diagnostic index at 0x3800, which holds at most 127 entries.
#pragma once

#include <cstdint>

class DiskManger;
class FloppyImage;
struct FloppySector;

class FloppyDrive final {
 public:
  static constexpr uint32_t kBufferSize = 16384;  // the controller's buffer
  static constexpr uint32_t kDiagIndex = 0x3800;  // where MakeTrackImage puts its sector index
  static constexpr uint32_t kMaxReadSize = 8192;  // ReadSector copies at most this much

  // Parameters of a format (write ID) command; ids holds sc entries of C, H, R, N.
  struct FormatParams {
    const uint8_t* ids;
    uint32_t n;   // size code of every sector
    uint32_t sc;  // sector count
    uint8_t d;    // fill byte
  };

  FloppyDrive() = default;
  ~FloppyDrive() { Unmount(); }

  bool Init(DiskManger* manager, int number);
  bool Mount(FloppyImage* image);
  bool Unmount();

  uint32_t Seek(int cylinder);
  uint32_t GetStatus() const;
  uint32_t ReadID(uint32_t flags, uint32_t* id);
  uint32_t FindID(uint32_t flags, uint32_t id);
  uint32_t ReadSector(uint32_t flags, uint32_t id, uint8_t* buffer);
  uint32_t WriteSector(uint32_t flags, uint32_t id, const uint8_t* data, uint32_t dataSize, bool deleted);
  uint32_t FormatTrack(uint32_t flags, FormatParams* params);
  uint32_t MakeTrackImage(uint32_t flags, uint8_t* buffer, uint32_t* length);
  uint32_t NextDiagSector(const uint8_t* buffer, uint32_t* position, uint32_t id);


 private:
  bool Prepare(uint32_t flags);
  uint32_t Search(uint32_t flags, uint32_t id);
  void MarkChanged();

  FloppyImage* image = nullptr;
  FloppySector* sector = nullptr;  // the sector found by the last ID search
  DiskManger* manager = nullptr;
  int cylinder = 0;
  int head = 0;    // head of the last operation
  int number = 0;  // drive 0 or 1
  int slot = 0;    // track slot of the last operation: cylinder x 2 + head
};
