// PC8801::Base: the system board's glue ("BASE").
//
//   in  30h  ReadDipSwitch1    DIP switch 1 and the boot mode (bit 0: N88 off = N mode)
//   in  31h  ReadDipSwitch2    DIP switch 2, bits 0-5 (bits 6-7 always 0)
//   in  40h  ReadSystemStatus  drives bit 1 (15 kHz monitor), bit 3 (no autoboot), bit 5 (VRTC)
//   in  6Eh  ReadClockMode     drives bit 7: 1 for a CPU below 6 MHz
//   out 108h Reset             derives the ports from the settings and keeps the reset mode word
//   out 10Bh OnVerticalRetrace retrace start raises IntLevelVRTC and sets 40h bit 5
// A repeating event every 167 ticks (about 600 Hz) raises IntLevelClock from Init on, across
// resets, until the device is deleted. No saved state.
#pragma once

#include <cstdint>

#include "framework/Device.h"

class CPC;
struct Config;

namespace PC8801 {

class Base final : public Device {
 public:
  enum OutIndex : uint8_t { OutReset, OutOnVerticalRetrace };
  enum InIndex : uint8_t {
    InReadDipSwitch1,
    InReadDipSwitch2,
    InReadSystemStatus,
    InReadClockMode
  };

  explicit Base(uint32_t id);
  ~Base() override;

  bool Init(CPC* machine);
  void Configure(const Config& config);

  const PortTables* GetPortTables() const override;

  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void OnVerticalRetrace(IDevice* dev, uint32_t port, uint32_t data);
  static uint32_t ReadDipSwitch1(IDevice* dev, uint32_t port);
  static uint32_t ReadDipSwitch2(IDevice* dev, uint32_t port);
  static uint32_t ReadSystemStatus(IDevice* dev, uint32_t port);
  static uint32_t ReadClockMode(IDevice* dev, uint32_t port);
  static void TimerInterrupt(IDevice* dev, int32_t arg);

  int32_t modeWord = 0;  // BASICMode after Configure; the reset mode word (0 or 20h) after a reset
  bool autoboot = true;  // written by the machine before each reset

 private:
  CPC* cpc = nullptr;
  int32_t dipSwitch = 0;     // DipSw
  int32_t cpuClock = 0;      // CPUClock, 0.1 MHz
  uint8_t systemStatus = 0;  // port 40h bits 1, 3, 5
  uint8_t dipSwitch1 = 0;    // port 30h
  uint8_t dipSwitch2 = 0;    // port 31h
  uint8_t clockMode = 0;     // port 6Eh, bit 7
  bool monitor15kHz = false;
};

}  // namespace PC8801
