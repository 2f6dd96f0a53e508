/*
 * Decides which owner serves each 1 KB page and writes the answer into the page tables, once for
 * reads and once for writes. Mapping records the claim in the owner's bank, updates the page's
 * priority list and, if the owner comes out on top, fills the effective page; unmapping reverses
 * this and brings back the next owner from its bank. MemoryManager pairs the two maps under one
 * owner id and reports read changes to its listener. Init comes first, then Connect for an id,
 * then mapping with it.
 */
#include "framework/MemoryManager.h"

#include <cstring>
#include <new>

namespace {

// Builds a page that calls a handler, so that unclaimed pages go through the same path as claimed
// ones and need no null test.
MemoryPage HandlerPage(void* target) {
  MemoryPage p;
  p.target = target;
  p.inst = nullptr;
  p.func = 1;
  return p;
}

}  // namespace

MemoryManagerBase::~MemoryManagerBase() { Release(); }

void MemoryManagerBase::Release() {
  if (ownsPages) delete[] pages;
  pages = nullptr;
  ownsPages = false;
  for (Owner& o : owners) {
    delete[] o.bank;
    o = {};
  }
  delete[] priority;
  priority = nullptr;
  pageCount = 0;
}

void MemoryManagerBase::SetDefault(uint32_t page) { pages[page] = defaultPage; }

bool MemoryManagerBase::Init(uint32_t size, MemoryPage* external) {
  Release();
  // Rounds up to whole pages, in 64 bits so that the addition cannot wrap: 0x10000 gives 64 pages,
  // 0x10001 gives 65.
  const uint32_t count = uint32_t((uint64_t(size) + 1023) >> 10);
  if (external) {
    pages = external;
  } else {
    pages = new (std::nothrow) MemoryPage[count];
    if (!pages) return false;
    ownsPages = true;
  }
  for (Owner& o : owners) {
    o.bank = new (std::nothrow) OwnerPage[count];
    if (!o.bank) {
      Release();
      return false;
    }
    for (uint32_t p = 0; p < count; p++) o.bank[p] = {nullptr, 0};
  }
  priority = new (std::nothrow) uint8_t[count][kOwners];
  if (!priority) {
    Release();
    return false;
  }
  // The value 7 in every entry means that nobody above the bottom owner holds the page.
  std::memset(priority, kOwners - 1, size_t(count) * kOwners);
  pageCount = count;
  for (uint32_t p = 0; p < count; p++) SetDefault(p);
  return true;
}

int32_t MemoryManagerBase::Connect(void* inst, bool high) {
  if (!priority) return -1;
  int32_t id = -1;
  if (high) {
    for (int32_t i = 0; i <= 6 && id < 0; i++)
      if (!owners[i].used) id = i;
  } else {
    for (int32_t i = 7; i >= 1 && id < 0; i--)
      if (!owners[i].used) id = i;
  }
  if (id < 0) return -1;
  owners[id].inst = inst;
  owners[id].used = true;
  for (uint32_t p = 0; p < pageCount; p++) owners[id].bank[p] = {nullptr, 0};
  return id;
}

bool MemoryManagerBase::Disconnect(int32_t id) {
  if (!Connected(id)) return false;
  Unmap(id, 0, pageCount << 10);
  owners[id].inst = nullptr;
  owners[id].used = false;
  return true;
}

bool MemoryManagerBase::DisconnectOwner(void* inst) {
  for (int32_t id = 0; id <= 6; id++)
    if (owners[id].used && owners[id].inst == inst) return Disconnect(id);
  return false;
}

// [first, end) pages of a range that lies wholly inside the address space.
bool MemoryManagerBase::PageRange(uint32_t address, uint32_t length, uint32_t* first,
                                  uint32_t* end) const {
  // The sum is taken in 64 bits, so a range running past 4 GB is not mistaken for a low one. A
  // page touched in part counts whole: address 0xC10 with length 0x400 ends at 0x1010 and gives
  // first 3, end 5.
  const uint64_t last = uint64_t(address) + length;
  if (last > uint64_t(pageCount) << 10) return false;
  *first = address >> 10;
  *end = uint32_t((last + 1023) >> 10);
  return true;
}

bool MemoryManagerBase::Map(int32_t id, uint32_t address, uint32_t length, void* target,
                            bool func) {
  uint32_t first, end;
  if (!Connected(id) || !PageRange(address, length, &first, &end)) return false;
  // A memory target advances with the pages and belongs to the start of the first page, since
  // accesses index it by address & 0x3FF; a handler stays the same for each page.
  const uint32_t step = func ? 0 : 1024;
  uint8_t* t = static_cast<uint8_t*>(target);
  for (uint32_t p = first; p < end; p++, t += step) {
    uint8_t* list = priority[p];
    // The entries never decrease along the list, so the walk down can stop at the first one that
    // already names id or a higher priority. With owner 1 on the page, mapping 3 turns
    // 1,1,7,7,7,7,7,7 into 1,1,3,3,7,7,7,7.
    for (int32_t k = id; k >= 0 && list[k] > id; k--) list[k] = uint8_t(id);
    if (list[0] == id) {
      pages[p].target = t;
      pages[p].inst = owners[id].inst;
      pages[p].func = func;
    }
    // Kept even when a higher owner hides the page, so that Unmap can restore it and Below can
    // find it.
    owners[id].bank[p] = {t, uint8_t(func)};
  }
  return true;
}

bool MemoryManagerBase::Unmap(int32_t id, uint32_t address, uint32_t length) {
  uint32_t first, end;
  if (!Connected(id) || !PageRange(address, length, &first, &end)) return false;
  // For the bottom owner, list[id + 1] would lie outside the row.
  if (id >= kOwners - 1) return true;
  for (uint32_t p = first; p < end; p++) {
    uint8_t* list = priority[p];
    if (list[id] == id) {
      const uint8_t next = list[id + 1];
      // Entries that named id take the next holder instead. Entry 0 is left to the test below,
      // which must still see whether id was the effective owner. Unmapping 3 from 1,1,3,3,7,7,7,7
      // gives 1,1,7,7,7,7,7,7 and leaves the effective page alone.
      for (int32_t k = id; k >= 1 && list[k] >= id; k--) list[k] = next;
      if (list[0] == id) {
        list[0] = next;
        // next can be 7 merely because nobody holds the page, so its bank is asked before its
        // mapping is used.
        const OwnerPage& below = owners[next].bank[p];
        if (below.target) {
          pages[p].target = below.target;
          pages[p].inst = owners[next].inst;
          pages[p].func = below.func;
        } else {
          SetDefault(p);
        }
      }
    }
    owners[id].bank[p] = {nullptr, 0};
  }
  return true;
}

const MemoryManagerBase::OwnerPage* MemoryManagerBase::Below(int32_t id, uint32_t address,
                                                             void** inst) const {
  if (id < 0 || id >= kOwners - 1 || !priority || (address >> 10) >= pageCount) return nullptr;
  const uint32_t page = address >> 10;
  // Looks at the list and the banks, not at the effective page, which may be the caller's own.
  const uint8_t owner = priority[page][id + 1];
  const OwnerPage& bp = owners[owner].bank[page];
  if (!bp.target) return nullptr;
  *inst = owners[owner].inst;
  return &bp;
}

ReadMemManager::ReadMemManager()
    : MemoryManagerBase(HandlerPage(reinterpret_cast<void*>(&UnmappedRead))) {}

uint32_t ReadMemManager::UnmappedRead(void*, uint32_t) { return 0xFF; }

uint32_t ReadMemManager::ReadBelow(int32_t id, uint32_t address) const {
  void* inst;
  const OwnerPage* bp = Below(id, address, &inst);
  if (!bp) return 0xFF;
  if (bp->func) return reinterpret_cast<MemoryReadFunction>(bp->target)(inst, address) & 0xFF;
  return static_cast<const uint8_t*>(bp->target)[address & 0x3FF];
}

uint32_t ReadMemManager::Read(uint32_t address) const {
  if ((address >> 10) >= pageCount) return 0xFF;
  const MemoryPage& p = pages[address >> 10];
  if (p.func) return p.read(p.inst, address) & 0xFF;
  return p.memory[address & 0x3FF];
}

WriteMemManager::WriteMemManager()
    : MemoryManagerBase(HandlerPage(reinterpret_cast<void*>(&UnmappedWrite))) {}

void WriteMemManager::UnmappedWrite(void*, uint32_t, uint32_t) {}

void WriteMemManager::WriteBelow(int32_t id, uint32_t address, uint32_t data) const {
  void* inst;
  const OwnerPage* bp = Below(id, address, &inst);
  if (!bp) return;
  if (bp->func)
    reinterpret_cast<MemoryWriteFunction>(bp->target)(inst, address, data);
  else
    static_cast<uint8_t*>(bp->target)[address & 0x3FF] = uint8_t(data);
}

void WriteMemManager::Write(uint32_t address, uint32_t data) const {
  if ((address >> 10) >= pageCount) return;
  const MemoryPage& p = pages[address >> 10];
  if (p.func)
    p.write(p.inst, address, data);
  else
    p.memory[address & 0x3FF] = uint8_t(data);
}

// The members still exist while this body runs, so the listener is called before the maps are
// destroyed.
MemoryManager::~MemoryManager() {
  if (remapListener) remapListener(remapInst, this);
}

bool MemoryManager::Init(uint32_t size, MemoryPage* readPages, MemoryPage* writePages) {
  if (!readPages != !writePages) return false;
  const bool ok = read.Init(size, readPages) && write.Init(size, writePages);
  ReadRemapped();
  return ok;
}

void MemoryManager::SetReadRemapListener(RemapListener listener, void* inst) {
  if (remapListener && (remapListener != listener || remapInst != inst))
    remapListener(remapInst, this);
  remapListener = listener;
  remapInst = inst;
}

void MemoryManager::RemoveReadRemapListener(void* inst) {
  if (remapInst != inst) return;
  remapListener = nullptr;
  remapInst = nullptr;
}

int32_t MemoryManager::Connect(void* inst, bool high) {
  const int32_t id = read.Connect(inst, high);
  if (id < 0) return -1;
  // One id names the owner in both maps, so the two searches have to end at the same number.
  if (write.Connect(inst, high) != id) {
    read.Disconnect(id);
    return -1;
  }
  return id;
}

bool MemoryManager::Disconnect(int32_t id) {
  const bool w = write.Disconnect(id);
  const bool r = read.Disconnect(id);
  ReadRemapped();
  return w && r;
}

bool MemoryManager::MapReadFunction(int32_t id, uint32_t address, uint32_t length,
                                    MemoryReadFunction func) {
  // A null function is refused here because a null target in a bank stands for nothing mapped.
  const bool ok = func && read.Map(id, address, length, reinterpret_cast<void*>(func), true);
  ReadRemapped();
  return ok;
}

bool MemoryManager::MapReadMemory(int32_t id, uint32_t address, uint32_t length,
                                  uint8_t* memory) {
  const bool ok = memory && read.Map(id, address, length, memory, false);
  ReadRemapped();
  return ok;
}

bool MemoryManager::UnmapRead(int32_t id, uint32_t address, uint32_t length) {
  const bool ok = read.Unmap(id, address, length);
  ReadRemapped();
  return ok;
}

uint32_t MemoryManager::ReadBelow(int32_t id, uint32_t address) {
  return read.ReadBelow(id, address);
}

bool MemoryManager::MapWriteFunction(int32_t id, uint32_t address, uint32_t length,
                                     MemoryWriteFunction func) {
  // No notice is sent for write changes, as the listener follows the read pages only.
  return func && write.Map(id, address, length, reinterpret_cast<void*>(func), true);
}

bool MemoryManager::MapWriteMemory(int32_t id, uint32_t address, uint32_t length,
                                   uint8_t* memory) {
  return memory && write.Map(id, address, length, memory, false);
}

bool MemoryManager::UnmapWrite(int32_t id, uint32_t address, uint32_t length) {
  return write.Unmap(id, address, length);
}

void MemoryManager::WriteBelow(int32_t id, uint32_t address, uint32_t data) {
  write.WriteBelow(id, address, data);
}
