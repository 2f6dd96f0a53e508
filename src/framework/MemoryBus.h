// A plain view of a paged address space over host memory: 1 KB pages, no owners, no
// priorities. Unmapped pages read 0xFF and ignore writes, and so do addresses beyond the
// pages. The BASIC lister reads the emulated memory through one with a bank selection of its
// own, independently of what the CPU has mapped.
#pragma once

#include <cstdint>

#include "framework/MemoryManager.h"

class MemoryBus final : public IMemoryAccess {
 public:
  struct Page {
    uint8_t* read;   // 1024 bytes that reads see, or null
    uint8_t* write;  // 1024 bytes that writes change, or null
  };

  MemoryBus() = default;
  ~MemoryBus();
  MemoryBus(const MemoryBus&) = delete;
  MemoryBus& operator=(const MemoryBus&) = delete;

  // Adopts `pages` (count entries) or allocates its own; every page becomes unmapped.
  bool Init(uint32_t count, Page* pages = nullptr);
  // Maps whole kilobytes only: length >> 10 pages from address >> 10, pages beyond the count
  // are left out.
  void MapMemory(uint32_t address, uint32_t length, uint8_t* memory);

  uint32_t ReadByte(uint32_t address) override;
  void WriteByte(uint32_t address, uint32_t data) override;

 private:
  Page* pages = nullptr;
  uint32_t pageCount = 0;
  bool ownsPages = false;
};
