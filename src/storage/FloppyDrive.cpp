/*
 * Carries out the controller's sector operations on the mounted image and turns each outcome into
 * a status word. An operation begins with Prepare, which selects the track from the last Seek and
 * the head flag; reads and writes then find their sector through Search, which repeats ReadID and
 * leaves the match in `sector`. Successive ID reads share the image's cursor, so they go round the
 * track as a turning disk would. MakeTrackImage and NextDiagSector form a pair: the first leaves
 * an index behind the track bytes in the buffer, and the second looks positions up in it.
 */
#include "storage/FloppyDrive.h"

#include <algorithm>
#include <cstring>

#include "storage/DiskManger.h"
#include "storage/FloppyImage.h"

namespace {

constexpr uint32_t kNoDisk = 0x140;
constexpr uint32_t kProtected = 0x240;
constexpr uint32_t kNotFound = 0x440;
constexpr uint32_t kWrongCylinder = 0x100440;
constexpr uint32_t kBadCylinder = 0x20440;
constexpr uint32_t kNoAddressMark = 0x10140;
constexpr uint32_t kDataError = 0x202040;
constexpr uint32_t kControlMark = 0x400000;
constexpr uint32_t kBuildFailed = 0x50;
constexpr uint32_t kOtherDiagID = 0x400;

constexpr uint32_t kDensityBits = 0xC0;
constexpr uint32_t kEntrySize = 16;
// (16384 - 0x3800) / 16 gives 128 places; one is kept for the entry that ends the index, which
// leaves 127.
constexpr uint32_t kMaxDiagEntries = (FloppyDrive::kBufferSize - FloppyDrive::kDiagIndex) / kEntrySize - 1;

// The top byte of an ID is N: N = 2 gives 512 bytes, and N above 8 counts as 8, or 32768 bytes,
// which also keeps the shift in range.
uint32_t SectorBytes(uint32_t id) { return 128u << std::min<uint32_t>(id >> 24, 8); }
bool Agrees(uint32_t sectorFlags, uint32_t flags) { return ((sectorFlags ^ flags) & kDensityBits) == 0; }

// Compares only the C byte, the lowest of the ID. With C = 5 wanted, a last seen C of 7 gives the
// wrong-cylinder status and 0xFF the bad-cylinder one; an equal C means that only H, R or N
// differed.
uint32_t NotFoundFor(bool seen, uint32_t lastSeen, uint32_t wanted) {
  if (seen && (lastSeen & 0xFF) != (wanted & 0xFF)) return (lastSeen & 0xFF) == 0xFF ? kBadCylinder : kWrongCylinder;
  return kNotFound;
}

// Lays bytes out in the controller's buffer up to a limit; what would run past it is dropped.
class TrackWriter {
 public:
  TrackWriter(uint8_t* buffer, uint32_t limit) : buffer_(buffer), limit_(limit) {}
  void Fill(uint8_t byte, uint32_t n) {
    uint32_t room = pos_ < limit_ ? limit_ - pos_ : 0;
    std::memset(buffer_ + pos_, byte, std::min(n, room));
    pos_ = std::min(pos_ + n, limit_);
  }
  void Put(const uint8_t* bytes, uint32_t n) {
    uint32_t room = pos_ < limit_ ? limit_ - pos_ : 0;
    // A null source still moves the position on, so the fields after a sector without data keep
    // their places.
    if (bytes && n) std::memcpy(buffer_ + pos_, bytes, std::min(n, room));
    pos_ = std::min(pos_ + n, limit_);
  }
  void Byte(uint8_t b) { Fill(b, 1); }
  uint32_t Pos() const { return pos_; }

 private:
  uint8_t* buffer_;
  uint32_t limit_;
  uint32_t pos_ = 0;
};

void PutId(TrackWriter& w, uint32_t id) {
  const uint8_t chrn[4] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
  w.Put(chrn, 4);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

bool FloppyDrive::Init(DiskManger* owner, int driveNumber) {
  manager = owner;
  number = driveNumber;
  return true;
}

bool FloppyDrive::Mount(FloppyImage* disk) {
  image = disk;
  // The found sector belongs to the previous image, so it must not outlive the change. The drive
  // does not own images and frees nothing here or in Unmount.
  sector = nullptr;
  return true;
}

bool FloppyDrive::Unmount() {
  image = nullptr;
  sector = nullptr;
  return true;
}

uint32_t FloppyDrive::Seek(int newCylinder) {
  // Any number is accepted; Prepare does the range check when an operation needs the track.
  cylinder = newCylinder;
  return 0;
}

uint32_t FloppyDrive::GetStatus() const {
  // This is ST3. Ready (0x20) is reported even without a disk, while two-side (0x08) and
  // write-protected (0x40) need an image. The head bit reflects the last prepared operation.
  uint32_t st3 = 0x20;
  if (cylinder == 0) st3 |= 0x10;
  if (head == 1) st3 |= 0x04;
  if (image) {
    st3 |= 0x08;
    if (image->IsReadOnly()) st3 |= 0x40;
  }
  return st3;
}

bool FloppyDrive::Prepare(uint32_t flags) {
  if (!image) return false;
  head = flags & 1;
  // Cylinder 40 with head 1 gives slot 81. The 64-bit product cannot overflow, and anything out of
  // range becomes kSlots, which selects no track, so the image then reports no sectors.
  int64_t s = int64_t(cylinder) * 2 + head;
  slot = (s >= 0 && s < FloppyImage::kSlots) ? int(s) : FloppyImage::kSlots;
  image->SelectTrack(slot);
  return true;
}

void FloppyDrive::MarkChanged() {
  if (manager) manager->MarkTrackChanged(number, slot);
}

uint32_t FloppyDrive::ReadID(uint32_t flags, uint32_t* id) {
  if (!Prepare(flags)) return kNoDisk;
  int n = image->SectorCount();
  // NextSector wraps at the end of the track, so n steps visit each sector once, wherever the
  // cursor stood. *id is written only on success.
  for (int i = 0; i < n; i++) {
    sector = image->NextSector();
    if (!sector) break;
    if (Agrees(sector->flags, flags)) {
      *id = sector->id;
      return 0;
    }
  }
  image->ClearCursor();
  return kNoDisk;
}

uint32_t FloppyDrive::FindID(uint32_t flags, uint32_t id) {
  if (!Prepare(flags)) return kNoDisk;
  // A hit leaves the image's cursor on the sector, so the next ReadID starts with it.
  if (image->FindSector(id, flags & kDensityBits)) return 0;
  // After a miss one more sector is read, only to learn whether its cylinder differs from the
  // wanted one.
  if (FloppySector* s = image->NextSector()) {
    uint32_t status = NotFoundFor(true, s->id, id);
    if (status != kNotFound) return status;
  }
  image->ClearCursor();
  return kNotFound;
}

// Looks for the wanted ID by reading the track's IDs in turn; on success `sector` is the one.
uint32_t FloppyDrive::Search(uint32_t flags, uint32_t id) {
  int n = image->SectorCount();
  bool seen = false;
  uint32_t last = 0;
  for (int i = 0; i < n; i++) {
    // Prepare runs again inside ReadID but selects the same slot, which keeps the cursor, so each
    // pass moves on to a later ID. The caller must have prepared the drive, since the sector count
    // is taken before the first pass.
    if (ReadID(flags, &last) != 0) return kNotFound;
    seen = true;
    if (last == id) return 0;
  }
  image->ClearCursor();
  return NotFoundFor(seen, last, id);
}

uint32_t FloppyDrive::ReadSector(uint32_t flags, uint32_t id, uint8_t* buffer) {
  if (!Prepare(flags)) return kNoDisk;
  if (image->SectorCount() == 0) return kNoDisk;
  if (uint32_t status = Search(flags, id)) return status;
  // The data is copied even when the sector is marked bad, so the caller gets both bytes and
  // error. A data error takes precedence over the deleted mark.
  if (sector->data) std::memcpy(buffer, sector->data, std::min(sector->size, kMaxReadSize));
  if (sector->flags & 0x02) return kDataError;
  return (sector->flags & 0x01) ? kControlMark : 0;
}

uint32_t FloppyDrive::WriteSector(uint32_t flags, uint32_t id, const uint8_t* data, uint32_t dataSize,
                                  bool deleted) {
  if (!Prepare(flags)) return kNoDisk;
  if (image->IsReadOnly()) return kProtected;
  if (image->SectorCount() == 0) return kNoDisk;
  if (uint32_t status = Search(flags, id)) return status;

  // The length comes from N in the sector's ID, not from the caller: with N = 1 and 100 bytes of
  // data, 100 are copied and 156 zeros follow.
  uint32_t size = SectorBytes(sector->id);
  // A sector written with more data than it holds grows into the room of the sectors after it.
  // When the track has no room for it the data is not written, and the track stays as it was;
  // the failure is reported (abnormal end, equipment check) rather than passed off as a write.
  if (size > sector->size) {
    if (!image->GrowthFits(sector, size)) return kBuildFailed;
    image->GrowSector(sector, size);
  }
  if (sector->size < size || !sector->data) return kBuildFailed;  // no memory for the sector

  uint32_t copied = std::min(size, dataSize);
  if (copied) std::memcpy(sector->data, data, copied);
  std::memset(sector->data + copied, 0, size - copied);
  // Replacing the flags also clears the data error and other damage marks the sector had before.
  sector->flags = (deleted ? 1 : 0) | (flags & kDensityBits);
  sector->size = size;
  MarkChanged();
  return 0;
}

uint32_t FloppyDrive::FormatTrack(uint32_t flags, FormatParams* params) {
  if (!Prepare(flags)) return kNoDisk;
  if (image->IsReadOnly()) return kProtected;
  uint32_t size = 128u << std::min<uint32_t>(params->n, 8);
  // Each sector is charged 64 bytes besides its data: 256-byte sectors on a 6250-byte track give
  // 6250 / 320 = 19. With 20 requested, the first ID is skipped. The caller's params are changed
  // in place.
  uint32_t fit = image->Capacity() / (size + 64);
  if (params->sc > fit) {
    // The sectors that do not fit are dropped from the front.
    params->ids += 4 * (params->sc - fit);
    params->sc = fit;
  }
  if (params->sc == 0) {
    image->RebuildTrack(0, 0);
    MarkChanged();
    return 0;
  }
  if (!image->RebuildTrack(static_cast<int>(params->sc), size)) {
    // The old sectors are already gone when the rebuild fails part way, so the track counts as
    // changed here too.
    MarkChanged();
    return kBuildFailed;
  }
  const uint8_t* id = params->ids;
  // The list has exactly sc sectors, so the walk reads no more than sc IDs, and they go out in
  // track order.
  for (FloppySector* s = image->GetTrack(slot); s; s = s->next, id += 4) {
    s->id = Get32(id);
    s->flags = flags & kDensityBits;
    if (s->data) std::memset(s->data, params->d, s->size);
  }
  image->ClearCursor();
  MarkChanged();
  return 0;
}

uint32_t FloppyDrive::MakeTrackImage(uint32_t flags, uint8_t* buffer, uint32_t* length) {
  if (!Prepare(flags)) return kNoDisk;
  FloppySector* first = image->GetTrack(slot);
  if (!first) return kNotFound;
  if (first->flags & 0x08) return kNoAddressMark;

  const bool mfm = (flags & 0x40) != 0;
  // Single density packs half as many bytes into a turn: 3125 instead of 6250.
  const uint32_t end = mfm ? image->Capacity() : image->Capacity() / 2;
  const uint8_t gap = mfm ? 0x4E : 0xFF;
  // The limit keeps track bytes out of the index. The last sector may run past `end`, as the loop
  // tests it only between sectors.
  TrackWriter w(buffer, kDiagIndex);
  uint8_t* index = buffer + kDiagIndex;
  uint32_t entries = 0;

  if (mfm) {
    w.Fill(0x4E, 80);
    w.Fill(0x00, 12);
    w.Fill(0xC2, 3);
    w.Byte(0xFC);
    w.Fill(0x4E, 50);
  } else {
    w.Fill(0xFF, 40);
    w.Fill(0x00, 6);
    w.Byte(0xFC);
    w.Fill(0xFF, 50);
  }
  for (FloppySector* s = first; s && w.Pos() < end; s = s->next) {
    if (!Agrees(s->flags, flags)) {
      // A sector of the other density becomes zeros of the same duration. Its marks and gaps take
      // 49 bytes in single density and 94 in double, so 256 data bytes fill 2 x 305 = 610 bytes of
      // a double-density image, or 350 / 2 = 175 of a single-density one.
      w.Fill(0x00, mfm ? 2 * s->size + 98 : (s->size + 94) / 2);
      continue;
    }
    if (mfm) {
      w.Fill(0x00, 12);
      w.Fill(0xA1, 3);
      w.Byte(0xFE);
      PutId(w, s->id);
      w.Fill(0x4E, 24);
      w.Fill(0x00, 12);
      w.Fill(0xA1, 3);
    } else {
      w.Fill(0x00, 6);
      w.Byte(0xFE);
      PutId(w, s->id);
      w.Fill(0xFF, 13);
      w.Fill(0x00, 6);
    }
    w.Byte((s->flags & 0x01) ? 0xF8 : 0xFB);
    if (entries < kMaxDiagEntries && w.Pos() < kDiagIndex) {
      uint8_t* e = index + entries++ * kEntrySize;
      std::memset(e, 0, kEntrySize);
      Put32(e, s->id);
      // The stored position is that of the first data byte, just after the mark. Positions rise
      // from entry to entry, which NextDiagSector relies on.
      Put32(e + 4, w.Pos());
    }
    w.Put(s->data, s->size);
    w.Fill(gap, mfm ? 34 : 18);
  }
  if (w.Pos() < end) w.Fill(gap, end - w.Pos());
  *length = w.Pos();
  uint8_t* e = index + entries * kEntrySize;
  std::memset(e, 0, kEntrySize);
  Put32(e + 4, 0xFFFFFFFF);  // the entry without a position ends the index
  return 0;
}

uint32_t FloppyDrive::NextDiagSector(const uint8_t* buffer, uint32_t* position, uint32_t id) {
  const uint8_t* index = buffer + kDiagIndex;
  const uint8_t* chosen = nullptr;
  for (uint32_t i = 0; i <= kMaxDiagEntries; i++) {
    const uint8_t* e = index + i * kEntrySize;
    uint32_t pos = Get32(e + 4);
    if (pos == 0xFFFFFFFF) break;
    // With entries at 200 and 700, position 300 finds 700, and 800 finds none and wraps to 200.
    if (pos >= *position) {
      chosen = e;
      break;
    }
  }
  if (!chosen) chosen = index;  // none at or after the position: the first entry
  uint32_t pos = Get32(chosen + 4);
  if (pos == 0xFFFFFFFF) return kOtherDiagID;  // the track has no sector of the density
  *position = pos;
  // The position has been moved on even when the ID differs, so the caller can still read that
  // sector.
  return Get32(chosen) == id ? 0 : kOtherDiagID;
}
