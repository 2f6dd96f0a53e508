// FloppyImage: one floppy disk held in memory.
//
//   tracks     168 slots (cylinder x 2 + head as the drive unit forms them), each an ordered list
//              of sectors that the slot owns
//   selected   the slot that NextSector, FindSector, AddSector and the counts work on; none when
//              it is negative or 168 and above
//   cursor     a sector of the selected track, null = before the first one
//
// Sector flags: bit 0 deleted data mark, bit 1 data error, bit 2 and bit 3 the other two damage
// marks of a D88 sector, bit 6 double density (MFM), bit 7 high density.
// Track capacity: 6250 bytes on 2D and 2DD disks, 10416 on 2HD.
// Not locked itself: its users hold the disk manager's lock.
#pragma once

#include <cstdint>

struct FloppySector {
  uint32_t id = 0;     // C, H, R, N with C in the lowest byte
  uint32_t flags = 0;  // see above
  uint8_t* data = nullptr;  // owned, size bytes
  uint32_t size = 0;
  FloppySector* next = nullptr;  // the following sector of the track
};

class FloppyImage final {
 public:
  enum DiskType { k2D = 0, k2DD = 1, k2HD = 2 };
  static constexpr int kSlots = 168;

  FloppyImage() = default;
  ~FloppyImage();
  FloppyImage(const FloppyImage&) = delete;
  FloppyImage& operator=(const FloppyImage&) = delete;

  bool Init(int type, bool readOnly);
  void SelectTrack(int slot);
  FloppySector* GetTrack(int slot) const;

  int SectorCount() const;
  uint32_t TrackBytes() const;
  uint32_t Capacity() const;

  FloppySector* NextSector();
  void ClearCursor() { cursor = nullptr; }
  bool FindSector(uint32_t id, uint32_t densityMask);
  FloppySector* AddSector(uint32_t size);
  bool RebuildTrack(int count, uint32_t size);
  bool GrowSector(FloppySector* sector, uint32_t newSize);
  // Whether GrowSector(sector, newSize) on the current track would find the room it needs.
  bool GrowthFits(const FloppySector* sector, uint32_t newSize) const;

  int GetType() const { return type; }
  bool IsReadOnly() const { return readOnly; }
  int GetTrackCount() const { return trackCount; }

 private:
  FloppySector** CurrentTrack() const;
  static void FreeSector(FloppySector* s);
  static FloppySector* NewSector(uint32_t size);

  FloppySector* tracks[kSlots] = {};
  int trackCount = 0;  // D88 track entries of the type: 84 for 2D, 164 otherwise
  int type = k2D;
  bool readOnly = false;
  int selected = -1;
  FloppySector* cursor = nullptr;
};
