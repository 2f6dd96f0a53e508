/*
 * Keeps each track as a linked list of sectors that the image allocates and frees. SelectTrack
 * must come before the calls that work on the current track; without a valid selection they find
 * nothing. NextSector, FindSector and AddSector share one cursor, and the methods that free
 * sectors reset it so that it never points at a freed one. Allocation failures come back as null
 * or false, not as exceptions.
 */
#include "storage/FloppyImage.h"

#include <new>

namespace {
constexpr uint32_t kCapacity[] = {
    6250,   // 2D
    6250,   // 2DD
    10416,  // 2HD
};
}  // namespace

FloppyImage::~FloppyImage() {
  for (FloppySector*& head : tracks) {
    while (head) {
      FloppySector* s = head;
      head = s->next;
      FreeSector(s);
    }
  }
}

void FloppyImage::FreeSector(FloppySector* s) {
  delete[] s->data;
  delete s;
}

FloppySector* FloppyImage::NewSector(uint32_t size) {
  FloppySector* s = new (std::nothrow) FloppySector;
  if (!s) return nullptr;
  // Size 0 gives a sector with null data, which RebuildTrack uses as a placeholder. Other buffers
  // start zeroed.
  if (size) {
    s->data = new (std::nothrow) uint8_t[size]();
    if (!s->data) {
      delete s;
      return nullptr;
    }
  }
  s->size = size;
  return s;
}

bool FloppyImage::Init(int newType, bool protect) {
  // An unknown type becomes 2D, which keeps the index into kCapacity in range.
  type = (newType >= k2D && newType <= k2HD) ? newType : k2D;
  readOnly = protect;
  trackCount = type == k2D ? 84 : 164;
  selected = -1;
  cursor = nullptr;
  return true;
}

FloppySector** FloppyImage::CurrentTrack() const {
  if (selected < 0 || selected >= kSlots) return nullptr;
  // The address of the list head is returned, so callers can replace the first sector as well as
  // walk the list.
  return const_cast<FloppySector**>(&tracks[selected]);
}

void FloppyImage::SelectTrack(int slot) {
  // Selecting the same slot again keeps the cursor; otherwise repeated ID reads would start over
  // at the first sector each time.
  if (slot == selected) return;
  selected = slot;
  cursor = nullptr;
}

FloppySector* FloppyImage::GetTrack(int slot) const {
  return slot >= 0 && slot < kSlots ? tracks[slot] : nullptr;
}

int FloppyImage::SectorCount() const {
  FloppySector** track = CurrentTrack();
  int n = 0;
  for (FloppySector* s = track ? *track : nullptr; s; s = s->next) n++;
  return n;
}

uint32_t FloppyImage::TrackBytes() const {
  FloppySector** track = CurrentTrack();
  uint32_t bytes = 0;
  for (FloppySector* s = track ? *track : nullptr; s; s = s->next) bytes += s->size;
  return bytes;
}

uint32_t FloppyImage::Capacity() const { return kCapacity[type]; }

FloppySector* FloppyImage::NextSector() {
  FloppySector** track = CurrentTrack();
  if (!track) return nullptr;
  // A null cursor means the first sector, and passing the last one makes it null again, so calls
  // go round the track. Null is returned only when the track is empty or not selected.
  if (!cursor) cursor = *track;
  FloppySector* s = cursor;
  if (cursor) cursor = cursor->next;
  return s;
}

bool FloppyImage::FindSector(uint32_t id, uint32_t densityMask) {
  FloppySector** track = CurrentTrack();
  if (!track || !*track) return false;
  FloppySector* start = cursor ? cursor : *track;
  bool wraps = cursor != nullptr;  // from a null cursor the search ends after the last sector
  FloppySector* s = start;
  do {
    if (s->id == id && ((s->flags ^ densityMask) & 0xC0) == 0) {
      // The cursor stays on the match, not after it, so NextSector returns this same sector. A
      // failed search leaves the cursor where it was.
      cursor = s;
      return true;
    }
    s = s->next;
    if (!s) {
      if (!wraps) break;
      s = *track;
    }
  } while (s != start);
  return false;
}

FloppySector* FloppyImage::AddSector(uint32_t size) {
  FloppySector** track = CurrentTrack();
  if (!track) return nullptr;
  FloppySector* s = NewSector(size);
  if (!s) return nullptr;
  if (!cursor) cursor = *track;
  if (cursor) {
    s->next = cursor->next;
    cursor->next = s;
  } else {
    *track = s;
  }
  // The new sector becomes the cursor, so repeated calls build the track in order.
  cursor = s;
  return s;
}

bool FloppyImage::RebuildTrack(int count, uint32_t size) {
  FloppySector** track = CurrentTrack();
  if (!track) return false;
  while (*track) {
    FloppySector* s = *track;
    *track = s->next;
    FreeSector(s);
  }
  cursor = nullptr;
  for (int i = 0; i < count; i++) {
    FloppySector* s = NewSector(size);
    if (!s) {
      // Keep an empty sector in its place when only its buffer could not be had.
      s = NewSector(0);
      if (!s) return false;
      s->next = *track;
      *track = cursor = s;
      return false;
    }
    // Sectors are put in at the front, which leaves the cursor on the first one at the end. They
    // have ID 0 and no flags until the caller fills them in.
    s->next = *track;
    *track = cursor = s;
  }
  return true;
}

// The room test of GrowSector worked out on the track as it is, changing nothing: the sectors
// that the growth would take are counted out instead of freed.
bool FloppyImage::GrowthFits(const FloppySector* sector, uint32_t newSize) const {
  // Growth from 256 to 1024 needs 1024 - 256 - 64 = 704 bytes. Each following 256-byte sector
  // yields 256 + 192 = 448, so two are taken. When the followers run out, the rest must fit in the
  // track's capacity, with 96 bytes counted per remaining sector.
  int64_t need = int64_t(newSize) - sector->size - 64;
  int64_t bytes = int64_t(TrackBytes()) - sector->size + newSize;
  int64_t count = SectorCount();
  for (const FloppySector* following = sector->next; need > 0 && following; following = following->next) {
    need -= int64_t(following->size) + 192;
    bytes -= following->size;
    count--;
  }
  return need <= 0 || bytes + need + 96 * count - Capacity() <= 0;
}

bool FloppyImage::GrowSector(FloppySector* sector, uint32_t newSize) {
  int64_t need = int64_t(newSize) - sector->size - 64;
  uint8_t* buffer = new (std::nothrow) uint8_t[newSize ? newSize : 1]();
  delete[] sector->data;
  // The old contents are not carried over; the sector starts again as zeros. The sector must be on
  // the selected track, as the room test below counts that one.
  sector->data = buffer;
  if (!buffer) {
    sector->size = 0;
    return false;
  }
  sector->size = newSize;

  while (need > 0 && sector->next) {
    FloppySector* following = sector->next;
    sector->next = following->next;
    need -= int64_t(following->size) + 192;
    FreeSector(following);
  }
  // The cursor may have pointed at a sector freed above.
  cursor = sector->next;
  if (need > 0) {
    // The same sum as in GrowthFits; the two must change together, or a growth that was approved
    // could fail after sectors were freed.
    need = int64_t(TrackBytes()) + need + 96 * int64_t(SectorCount()) - Capacity();
    return need <= 0;
  }
  return true;
}
