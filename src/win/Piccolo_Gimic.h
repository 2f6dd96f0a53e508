// A USB sound module, reached through the module library (PiccoloLibraries.h). The first module
// named "GMC-OPNA" (PLL 7987200 Hz, SSG volume 63; an OPNA) or "GMC-OPN3L" (an OPN-class chip) is
// used; other modules are skipped. Writes go to the chip at once, from the caller's thread, so
// the queue thread stays idle.
#pragma once

#include <cstdint>

#include "win/Piccolo.h"

class Piccolo_Gimic final : public Piccolo {
 public:
  static constexpr uint32_t kPLLClock = 7987200;
  static constexpr uint8_t kSSGVolumeOPNA = 63;
  static constexpr uint8_t kSSGVolumeOPN = 68;

  Piccolo_Gimic() = default;
  ~Piccolo_Gimic() override;

  // Binds the library and finds a module; 0 or a PiccoloError.
  int32_t Init() override;
  // ChipOPN or ChipOPNA, once per board, when a module was found.
  int32_t AcquireChip(int32_t type, PiccoloChip** chip) override;
  void WriteRegisterNow(uint32_t address, uint32_t data) override;

 private:
  static void ReleaseLibrary();
};
