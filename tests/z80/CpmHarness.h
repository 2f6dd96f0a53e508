// A minimal CP/M-80 environment for the instruction exercisers: the program at 0100h, a HALT at
// 0000h (warm boot ends the run), BDOS at 0005h (functions 2 and 9, printed through port FFh),
// top of memory F000h. CZ80 runs over a MemoryManager with 64 KB of RAM and an IOBus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Device.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "z80/CZ80.h"

class CpmHarness final {
 public:
  CpmHarness();
  CpmHarness(const CpmHarness&) = delete;
  CpmHarness& operator=(const CpmHarness&) = delete;

  // Puts the program file at 0100h and resets the CPU there; false when it cannot be read.
  bool Load(const std::string& path);
  // Runs in slices until warm boot or until maxClocks have run; true at warm boot.
  bool RunToWarmBoot(int64_t maxClocks);
  // Runs about `clocks` clocks and returns the clocks run.
  int64_t RunClocks(int64_t clocks);

  bool AtWarmBoot() { return cpu.GetPC() == 0x0000; }
  const std::string& Output() const { return output; }

  CZ80 cpu;

 private:
  class Console final : public Device {
   public:
    explicit Console(CpmHarness* owner) : Device(DeviceID("CONS")), owner(owner) {}
    const PortTables* GetPortTables() const override;
    static void Call(IDevice* device, uint32_t port, uint32_t data);
    CpmHarness* owner;
  };

  void Bdos();

  MemoryManager memory;
  IOBus bus;
  Console console;
  std::vector<uint8_t> ram;
  std::vector<uint8_t> program;
  std::string output;
};
