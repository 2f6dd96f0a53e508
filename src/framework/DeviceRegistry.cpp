/*
 * Keeps devices in a singly linked list of counted entries and packs their states into one block.
 * Storing follows the list, while checking and restoring share WalkRecords, which handles the
 * bounds and lets a callback find each record's device by identity. GetStateSize has to agree with
 * what StoreState writes, so both skip stateless devices and round sizes the same way.
 */
#include "framework/DeviceRegistry.h"

#include <cstring>
#include <new>

#include "framework/Device.h"

namespace {

constexpr uint64_t RoundUp4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Walks the records of a block that is `size` bytes long. `visit` (id, size, state) returns
// false to stop. Returns false when a record or the end record does not fit.
template <typename Visit>
bool WalkRecords(const uint8_t* block, uint32_t size, Visit visit) {
  uint64_t pos = 0;
  for (;;) {
    // pos never passes size, because each step is first checked against the bytes that remain, so
    // the subtraction cannot wrap.
    if (size - pos < 8) return false;
    const uint32_t id = Get32(block + pos);
    const uint32_t len = Get32(block + pos + 4);
    if (id == 0) return len == 0;
    // The sum is 64-bit, so a length near 4 GB cannot wrap to a small step. A length of 5 takes 8
    // + 8 = 16 bytes.
    const uint64_t step = 8 + RoundUp4(len);
    if (step > size - pos) return false;
    if (!visit(id, len, block + pos + 8)) return false;
    pos += step;
  }
}

}  // namespace

DeviceRegistry::~DeviceRegistry() { Clear(); }

bool DeviceRegistry::Add(IDevice* device) {
  const uint32_t id = device->GetID();
  if (id == 0) return false;
  if (Entry* e = FindEntry(id)) {
    if (e->device != device) return false;
    e->count++;
    return true;
  }
  Entry* e = new (std::nothrow) Entry{device, first, 1, id};
  if (!e) return false;
  first = e;
  return true;
}

bool DeviceRegistry::Remove(uint32_t id) {
  // link is the address of the pointer that leads to the entry, so unlinking the first entry needs
  // no special case.
  for (Entry** link = &first; *link; link = &(*link)->next) {
    Entry* e = *link;
    if (e->id != id) continue;
    if (--e->count <= 0) {
      *link = e->next;
      delete e;
    }
    return true;
  }
  return false;
}

IDevice* DeviceRegistry::Find(uint32_t id) const {
  Entry* e = FindEntry(id);
  return e ? e->device : nullptr;
}

DeviceRegistry::Entry* DeviceRegistry::FindEntry(uint32_t id) const {
  for (Entry* e = first; e; e = e->next)
    if (e->id == id) return e;
  return nullptr;
}

void DeviceRegistry::Clear() {
  while (first) {
    Entry* next = first->next;
    delete first;
    first = next;
  }
}

uint32_t DeviceRegistry::GetStateSize() const {
  uint64_t total = 8;
  for (Entry* e = first; e; e = e->next) {
    const uint32_t s = e->device->GetStateSize();
    if (s > 0) total += 8 + RoundUp4(s);
  }
  return total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
}

bool DeviceRegistry::StoreState(uint8_t* block, uint32_t size) {
  if (size < GetStateSize()) return false;
  uint8_t* p = block;
  for (Entry* e = first; e; e = e->next) {
    const uint32_t s = e->device->GetStateSize();
    if (s == 0) continue;
    Put32(p, e->id);
    Put32(p + 4, s);
    const uint32_t padded = uint32_t(RoundUp4(s));
    // Zeroed so that no stale buffer bytes end up in the block.
    std::memset(p + 8 + s, 0, padded - s);
    e->device->StoreState(p + 8);
    p += 8 + padded;
  }
  std::memset(p, 0, 8);
  return true;
}

bool DeviceRegistry::CheckState(const uint8_t* block, uint32_t size) const {
  return WalkRecords(block, size, [this](uint32_t id, uint32_t len, const uint8_t*) {
    IDevice* d = Find(id);
    // A record of an unregistered identity is accepted here and skipped on restore.
    return !d || d->GetStateSize() == len;
  });
}

bool DeviceRegistry::RestoreState(const uint8_t* block, uint32_t size) {
  // The whole block is checked before a device changes. If a device then refuses its record, those
  // before it stay restored.
  if (!CheckState(block, size)) return false;
  return WalkRecords(block, size, [this](uint32_t id, uint32_t, const uint8_t* state) {
    IDevice* d = Find(id);
    return !d || d->RestoreState(state);
  });
}
