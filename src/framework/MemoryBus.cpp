/*
 * Splits an address into a page number (address >> 10) and an offset (address & 0x3FF) and serves
 * the byte through the host pointers in that page's entry. Before Init there are no pages, so
 * accesses take the unmapped path.
 */
#include "framework/MemoryBus.h"

#include <cstddef>
#include <new>

MemoryBus::~MemoryBus() {
  if (ownsPages) delete[] pages;
}

bool MemoryBus::Init(uint32_t count, Page* external) {
  if (ownsPages) delete[] pages;
  pages = nullptr;
  pageCount = 0;
  ownsPages = false;
  if (external) {
    pages = external;
  } else {
    pages = new (std::nothrow) Page[count];
    if (!pages) return false;
    // Only an array allocated here is deleted by the destructor or the next Init.
    ownsPages = true;
  }
  pageCount = count;
  for (uint32_t p = 0; p < count; p++) pages[p] = Page{nullptr, nullptr};
  return true;
}

void MemoryBus::MapMemory(uint32_t address, uint32_t length, uint8_t* memory) {
  const uint32_t first = address >> 10;
  for (uint32_t i = 0; i < (length >> 10); i++) {
    if (uint64_t(first) + i >= pageCount) break;
    pages[first + i] = Page{memory + size_t(i) * 1024, memory + size_t(i) * 1024};
  }
}

uint32_t MemoryBus::ReadByte(uint32_t address) {
  const uint32_t p = address >> 10;
  if (p >= pageCount || !pages[p].read) return 0xFF;
  return pages[p].read[address & 0x3FF];
}

void MemoryBus::WriteByte(uint32_t address, uint32_t data) {
  const uint32_t p = address >> 10;
  if (p >= pageCount || !pages[p].write) return;
  pages[p].write[address & 0x3FF] = uint8_t(data);
}
