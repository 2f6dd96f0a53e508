// The PCI board: an FM chip whose registers are memory-mapped behind the board's memory base,
// reached through the PCI access library (PiccoloLibraries.h).
//
//   PCI ids     6809h:8121h, else 6809h:2151h; configuration dword 14h + 100h = memoryBase
//   +00h        read: bit 7 busy; write: bank 0 address
//   +04h        bank 0 data
//   +08h / +0Ch bank 1 address / data
//   +1Ch        reset line (dword 0, 150 ms, 80h, 150 ms)
//
// Writes handed to its chip are queued and played out by the queue thread. The busy bit is polled
// before each address and each data byte; a chip that stays busy for 10 ms and 1000 polls loses
// that write rather than hanging the queue thread (and every producer waiting on the queue lock).
#pragma once

#include <cstdint>

#include "win/Piccolo.h"

class Piccolo_Romeo final : public Piccolo {
 public:
  static constexpr uint32_t kVendor = 0x6809;
  static constexpr uint32_t kDevices[2] = {0x8121, 0x2151};
  static constexpr uint32_t kBusyTimeoutUs = 10000;
  static constexpr int32_t kBusyPolls = 1000;  // busy reads before the time limit counts

  Piccolo_Romeo() = default;
  ~Piccolo_Romeo() override;

  // Binds the library and finds the board; 0 or a PiccoloError.
  int32_t Init() override;
  // Only ChipOPN is accepted, and only once per board.
  int32_t AcquireChip(int32_t type, PiccoloChip** chip) override;
  void WriteRegisterNow(uint32_t address, uint32_t data) override;
  // Mute, then a reset pulse of 300 ms in all (on the caller's thread).
  void HardReset();

 private:
  bool IsBusy();
  bool WaitReady();  // false when the chip stayed busy past kBusyTimeoutUs and kBusyPolls
  static void ReleaseLibrary();

  uint32_t memoryBase = 0;  // physical address of the chip registers
};
