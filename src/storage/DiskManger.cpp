#include "storage/DiskManger.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kHeaderSize = DiskImageHolder::kHeaderSize;
constexpr uint32_t kTableStart = 32;
constexpr uint32_t kSectorHeader = 16;

// The raw image: 80 tracks (2C + H) of 16 sectors of 256 bytes after its 16-byte signature.
constexpr int kRawTracks = 80;
constexpr int kRawSectors = 16;
constexpr uint32_t kRawSectorSize = 256;
constexpr uint32_t kRawSize = 16 + kRawTracks * kRawSectors * kRawSectorSize;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v & 0xFFFF); Put16(p + 2, v >> 16); }

uint32_t RawSectorID(int c, int h, int r) { return uint32_t(c) | uint32_t(h) << 8 | uint32_t(r) << 16 | 1u << 24; }

// Sector flags from a D88 sector header. Only bit 6 of the density byte counts: 0x40 marks a
// single-density sector, and no other bit of it may reach the flags.
uint32_t FlagsFromD88(const uint8_t* h, bool highDensity) {
  uint32_t flags = (h[6] & 0x40) ^ 0x40;
  if (highDensity) flags |= 0x80;
  if (h[7] == 0x10) flags |= 0x01;
  switch (h[8]) {
    case 0xA0: flags |= 0x04; break;
    case 0xB0: flags |= 0x02; break;
    case 0xF0: flags |= 0x08; break;
    default: break;
  }
  return flags;
}

uint8_t StatusToD88(uint32_t flags) {
  switch (flags & 0x0E) {
    case 0x02: return 0xB0;
    case 0x04: return 0xA0;
    case 0x08: return 0xF0;
    default: return 0x00;
  }
}

void EmptyAllSlots(FloppyImage& image) {
  for (int slot = 0; slot < FloppyImage::kSlots; slot++) {
    image.SelectTrack(slot);
    image.RebuildTrack(0, 0);
  }
}

}  // namespace

DiskManger::~DiskManger() {
  for (int i = 0; i < kDrives; i++) Unmount(i);
}

bool DiskManger::Init() {
  for (int i = 0; i < kDrives; i++) {
    drives[i].holder = nullptr;
    if (!drives[i].unit.Init(this, i)) return false;
  }
  return true;
}

int DiskManger::SlotOfEntry(const FloppyImage& image, int entry) {
  return image.GetType() == FloppyImage::k2D ? (entry >> 1) * 4 + (entry & 1) : entry;
}

bool DiskManger::Mount(int drive, const std::string& path, bool readOnly, int n, bool create) {
  if (!ValidDrive(drive)) return false;
  // A disk whose changes could not be written stays in its drive: nothing else goes in.
  if (!Unmount(drive)) return false;
  std::lock_guard<std::recursive_mutex> guard(lock);
  Drive& d = drives[drive];
  const Drive& other = drives[drive ^ 1];

  DiskImageHolder* holder = nullptr;
  for (DiskImageHolder& h : holders) {
    if (h.Share(path)) {
      holder = &h;
      // One disk is never in both drives.
      if (n >= 0 && other.holder == holder && other.diskIndex == n) n = -1;
      break;
    }
  }
  if (!holder) {
    for (DiskImageHolder& h : holders)
      if (h.GetRefCount() == 0) {
        holder = &h;
        break;
      }
    if (!holder || !holder->Open(path, readOnly, create)) return false;
  }

  if (holder->GetDiskCount() == 0) n = -1;
  if (n >= holder->GetDiskCount()) {
    holder->Release();
    return false;
  }
  d.holder = holder;
  d.diskIndex = n;
  d.needsRewrite = false;
  if (n >= 0) {
    std::vector<uint8_t> bytes;
    if (!holder->ReadDiskBytes(n, bytes) || !ReadDisk(bytes, d, holder->IsReadOnly())) {
      holder->Release();
      d.holder = nullptr;
      d.diskIndex = -1;
      return false;
    }
    std::fill(std::begin(d.changed), std::end(d.changed), false);
    d.unit.Mount(&d.image);
  }
  return true;
}

bool DiskManger::ReadDisk(const std::vector<uint8_t>& bytes, Drive& d, bool holderReadOnly) {
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, bytes.data(), std::min<size_t>(bytes.size(), kHeaderSize));
  if (std::memcmp(header, DiskImageHolder::kRawSignature, 16) == 0) return ReadRawImage(bytes, d, holderReadOnly);

  int type;
  switch (header[27]) {
    case 0x00: type = FloppyImage::k2D; break;
    case 0x10: type = FloppyImage::k2DD; break;
    case 0x20: type = FloppyImage::k2HD; break;
    default: return false;
  }
  if (type == FloppyImage::k2D) std::memset(header + kTableStart + 84 * 4, 0, 80 * 4);
  const bool readOnly = holderReadOnly || header[26] != 0;
  FloppyImage& image = d.image;
  image.Init(type, readOnly);
  const int trackCount = image.GetTrackCount();
  const uint32_t size = Get32(header + 28);
  bool damaged = bytes.size() < kHeaderSize;

  // Entries from the first one outside the disk on are dropped.
  for (int j = 0; j < trackCount; j++) {
    if (Get32(header + kTableStart + 4 * j) >= size) {
      std::memset(header + kTableStart + 4 * j, 0, 4 * (164 - j));
      break;
    }
  }
  // Table entries that lie where the first track already begins are track data, not entries.
  uint32_t smallest = kHeaderSize;
  for (int j = 0; j < 84; j++) {
    uint32_t offset = Get32(header + kTableStart + 4 * j);
    if (offset && offset < smallest) smallest = offset;
  }
  if (smallest < kHeaderSize) std::memset(header + smallest, 0, kHeaderSize - smallest);
  const uint32_t headerEnd = smallest;  // the header as read ends where the first track begins

  for (int j = 0; j < 164; j++) {
    d.trackOffset[j] = Get32(header + kTableStart + 4 * j);
    d.trackSize[j] = 0;
  }
  EmptyAllSlots(image);

  // Tracks of a sound disk do not overlap, so together they never hold more than the disk.
  const size_t available = std::min<size_t>(bytes.size(), size);
  size_t budget = size;
  const bool highDensity = type == FloppyImage::k2HD;
  // A damaged track ends where the damage starts; the tracks after it are read all the same.
  for (int j = 0; j < trackCount; j++) {
    if (!d.trackOffset[j]) continue;
    image.SelectTrack(SlotOfEntry(image, j));
    size_t pos = d.trackOffset[j];
    int target = 1;
    for (int read = 0; read < target; read++) {
      if (pos + kSectorHeader > available) {
        damaged = true;
        break;
      }
      const uint8_t* h = &bytes[pos];
      const uint32_t dataSize = Get16(h + 14);
      const size_t need = kSectorHeader + dataSize;
      if (pos + need > available || need > budget) {
        damaged = true;
        break;
      }
      FloppySector* s = image.AddSector(dataSize);
      if (!s) {
        damaged = true;
        break;
      }
      s->id = Get32(h);
      s->flags = FlagsFromD88(h, highDensity);
      if (dataSize) std::memcpy(s->data, h + kSectorHeader, dataSize);
      pos += need;
      budget -= need;
      d.trackSize[j] += static_cast<uint32_t>(need);
      target = std::max<int>(1, Get16(h + 4));
    }
  }
  // Written back, the disk holds only what was read: a disk of which any byte went unread is
  // only read, as a damaged one is.
  if (damaged || !ReadWhole(d, trackCount, headerEnd, available)) image.Init(type, true);
  return true;
}

// Whether the header and the tracks as read cover every byte of the disk up to `end`. Bytes
// are left over where a track's sector count ends it before its bytes do (a count of 0 reads
// one sector), between tracks or after the last one, and in tracks that no entry that was kept
// reaches.
bool DiskManger::ReadWhole(const Drive& d, int trackCount, uint32_t headerEnd, size_t end) {
  std::vector<std::pair<size_t, size_t>> spans;  // {start, end} of each track as read
  for (int j = 0; j < trackCount; j++)
    if (d.trackSize[j]) spans.emplace_back(d.trackOffset[j], size_t(d.trackOffset[j]) + d.trackSize[j]);
  std::sort(spans.begin(), spans.end());
  size_t covered = headerEnd;
  for (const auto& [start, stop] : spans) {
    if (start > covered) return false;
    covered = std::max(covered, stop);
  }
  return covered >= end;
}

bool DiskManger::ReadRawImage(const std::vector<uint8_t>& bytes, Drive& d, bool holderReadOnly) {
  FloppyImage& image = d.image;
  image.Init(FloppyImage::k2D, holderReadOnly);
  std::fill(std::begin(d.trackOffset), std::end(d.trackOffset), 0);
  std::fill(std::begin(d.trackSize), std::end(d.trackSize), 0);
  EmptyAllSlots(image);
  size_t pos = 16;
  for (int i = 0; i < kRawTracks; i++) {
    const int c = i / 2, h = i & 1;
    image.SelectTrack(c * 4 + h);
    for (int r = 1; r <= kRawSectors && pos + kRawSectorSize <= bytes.size(); r++) {
      FloppySector* s = image.AddSector(kRawSectorSize);
      if (!s) break;
      s->id = RawSectorID(c, h, r);
      s->flags = 0x40;
      std::memcpy(s->data, &bytes[pos], kRawSectorSize);
      pos += kRawSectorSize;
    }
  }
  // Written back, the disk becomes a D88 disk of exactly what was read: a file of any other
  // length would lose bytes, so it is only read.
  if (bytes.size() != kRawSize) image.Init(FloppyImage::k2D, true);
  d.needsRewrite = false;
  return true;
}

std::vector<uint8_t> DiskManger::BuildTrack(const FloppySector* first) {
  int count = 0;
  size_t bytes = 0;
  for (const FloppySector* s = first; s; s = s->next) {
    count++;
    bytes += kSectorHeader + s->size;
  }
  std::vector<uint8_t> out(bytes);
  uint8_t* p = out.data();
  for (const FloppySector* s = first; s; s = s->next) {
    Put32(p, s->id);
    Put16(p + 4, static_cast<uint32_t>(count));
    p[6] = (s->flags & 0x40) ? 0x00 : 0x40;
    p[7] = (s->flags & 0x01) ? 0x10 : 0x00;
    p[8] = StatusToD88(s->flags);
    Put16(p + 14, s->size);
    if (s->size) std::memcpy(p + kSectorHeader, s->data, s->size);
    p += kSectorHeader + s->size;
  }
  return out;
}

std::vector<uint8_t> DiskManger::BuildDisk(Drive& d) {
  const FloppyImage& image = d.image;
  std::vector<uint8_t> out(kHeaderSize);
  if (const DiskImageHolder::DiskInfo* info = d.holder->GetDiskInfo(d.diskIndex))
    std::memcpy(out.data(), info->title, 16);
  out[26] = image.IsReadOnly() ? 0x10 : 0x00;
  out[27] = static_cast<uint8_t>(image.GetType() * 0x10);
  for (int j = 0; j < image.GetTrackCount(); j++) {
    std::vector<uint8_t> track = BuildTrack(image.GetTrack(SlotOfEntry(image, j)));
    if (track.empty()) continue;
    Put32(&out[kTableStart + 4 * j], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), track.begin(), track.end());
  }
  Put32(&out[28], static_cast<uint32_t>(out.size()));
  return out;
}

bool DiskManger::Unmount(int drive) {
  if (!ValidDrive(drive)) return false;
  std::lock_guard<std::recursive_mutex> guard(lock);
  Drive& d = drives[drive];
  d.unit.Unmount();
  if (d.holder && d.diskIndex >= 0 &&
      std::any_of(std::begin(d.changed), std::end(d.changed), [](bool c) { return c; })) {
    if (!d.holder->WriteDisk(d.diskIndex, BuildDisk(d))) {
      // The changes exist only here: the disk stays in the drive until they can be written.
      writeError = d.holder->GetLastError();
      d.unit.Mount(&d.image);
      return false;
    }
  }
  if (d.holder) d.holder->Release();
  d.holder = nullptr;
  d.diskIndex = -1;
  std::fill(std::begin(d.changed), std::end(d.changed), false);
  return true;
}

std::string DiskManger::GetFileName(int drive) const {
  return ValidDrive(drive) && drives[drive].holder ? drives[drive].holder->GetPath() : std::string();
}

int DiskManger::GetMountedIndex(int drive) const {
  return ValidDrive(drive) && drives[drive].holder ? drives[drive].diskIndex : -1;
}

int DiskManger::GetDiskCount(int drive) const {
  return ValidDrive(drive) && drives[drive].holder ? drives[drive].holder->GetDiskCount() : 0;
}

const char* DiskManger::GetDiskTitle(int drive, int n) const {
  if (!ValidDrive(drive) || !drives[drive].holder) return nullptr;
  const DiskImageHolder::DiskInfo* info = drives[drive].holder->GetDiskInfo(n);
  return info ? info->title : nullptr;
}

bool DiskManger::IsFileHeld(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (const DiskImageHolder& h : holders)
    if (h.GetRefCount() > 0 && h.IsFile(path)) return true;
  return false;
}

bool DiskManger::AppendBlankDisk(int drive, const char* title, int type) {
  if (!ValidDrive(drive) || !drives[drive].holder || type < 0 || type > 2) return false;
  std::lock_guard<std::recursive_mutex> guard(lock);
  return drives[drive].holder->AppendBlankDisk(title, type);
}

bool DiskManger::WriteBlankBasicDisk(int drive) {
  if (!ValidDrive(drive)) return false;
  std::lock_guard<std::recursive_mutex> guard(lock);
  Drive& d = drives[drive];
  // A write-protected disk is not formatted: its changes could never be written back.
  if (!d.holder || d.diskIndex < 0 || d.image.GetType() != FloppyImage::k2D || d.image.IsReadOnly()) return false;

  std::vector<uint8_t> data(kRawTracks * kRawSectors * kRawSectorSize, 0xFF);
  auto sector = [&](int track, int r) { return &data[((track * kRawSectors) + r - 1) * kRawSectorSize]; };
  sector(0, 1)[0] = 0xC9;
  // Track 37 (cylinder 18, head 1) holds the directory's map of clusters.
  std::memset(sector(37, 13), 0x00, kRawSectorSize);
  sector(37, 13)[1] = 0xFF;
  for (int r = 14; r <= 16; r++) sector(37, r)[74] = sector(37, r)[75] = 0xFE;

  FloppyImage& image = d.image;
  for (int i = 0; i < kRawTracks; i++) {
    const int c = i / 2, h = i & 1;
    image.SelectTrack(c * 4 + h);
    image.RebuildTrack(0, 0);
    for (int r = 1; r <= kRawSectors; r++) {
      FloppySector* s = image.AddSector(kRawSectorSize);
      if (!s) break;
      s->id = RawSectorID(c, h, r);
      s->flags = 0x40;
      std::memcpy(s->data, sector(i, r), kRawSectorSize);
    }
  }
  d.needsRewrite = true;
  d.changed[0] = true;
  return true;
}

void DiskManger::MarkTrackChanged(int drive, int slot) {
  if (!ValidDrive(drive) || slot < 0 || slot >= FloppyImage::kSlots) return;
  if (drives[drive].image.IsReadOnly()) return;
  drives[drive].changed[slot] = true;
}

bool DiskManger::FlushTracks() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  bool result = true;
  for (Drive& d : drives) {
    if (!d.holder || d.diskIndex < 0 || d.needsRewrite) continue;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;
    std::vector<int> flushed;
    for (int j = 0; j < d.image.GetTrackCount(); j++) {
      const int slot = SlotOfEntry(d.image, j);
      if (!d.changed[slot]) continue;
      std::vector<uint8_t> track = BuildTrack(d.image.GetTrack(slot));
      // A track that grew, or one emptied where the file still has sectors, needs the table
      // changed: only a rewrite of the whole disk does that.
      if (track.size() > d.trackSize[j] || (track.empty() && d.trackSize[j] > 0)) {
        d.needsRewrite = true;
        break;
      }
      if (!track.empty()) patches.emplace_back(d.trackOffset[j], std::move(track));
      flushed.push_back(slot);
    }
    if (flushed.empty()) continue;
    if (!patches.empty() && !d.holder->PatchDisk(d.diskIndex, patches)) {
      result = false;
      continue;
    }
    for (int slot : flushed) d.changed[slot] = false;
  }
  return result;
}

FloppyDrive* DiskManger::GetFloppyDrive(int drive) {
  return ValidDrive(drive) ? &drives[drive].unit : nullptr;
}
