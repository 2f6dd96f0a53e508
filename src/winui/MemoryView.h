// MemoryView: the BASIC lister's own view of the machine's 64 KB, a 1 KB-paged MemoryBus whose
// pages point straight into the buffers of the main memory device, independent of the banks the
// emulated CPU has mapped. The system only selects (0, 0, 0, 0, 0): main RAM 0000-FFFF.
//
//   0000-5FFF  code 2 N88 ROM, 3 N80 ROM, 25-28 extended RAM bank 0-3 (main RAM when the bank is
//              missing), else main RAM
//   6000-7FFF  2/3 that ROM from 6000h, 7-10 N88 extension ROM 0-3, 25-28 as above, else RAM
//   8000-EFFF  main RAM
//   F000-FFFF  text VRAM when the flag is 1, else main RAM
// The two further codes are stored only.
#pragma once

#include <cstdint>

#include "framework/MemoryBus.h"

class CPC;
namespace PC8801 {
class Memory;
}

class MemoryView final {
 public:
  bool Init(CPC* machine);
  bool Init(PC8801::Memory* memory);
  void SelectBanks(uint32_t low, uint32_t middle, uint32_t code3, uint32_t code4, uint32_t textVRAM);
  IMemoryAccess* GetReader() { return &bus; }

 private:
  PC8801::Memory* memory = nullptr;
  MemoryBus bus;
  uint32_t banks[5] = {};  // codes of the last SelectBanks
};
