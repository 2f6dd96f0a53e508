// A machine booted from one of the test ROMs, with a frame that counts what the machine asks of
// it. The ROM goes into a fresh folder as "n88.rom", beside the test font.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/MemoryDraw.h"
#include "framework/Config.h"
#include "machine/Memory.h"
#include "machine/PC88.h"

namespace machine_test {

inline std::string TestROM(const std::string& name) {
  return std::string(TARVOLIN_BUILD_DIR) + "/testroms/" + name;
}

class ROMFolder {
 public:
  ROMFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvolin-romXXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~ROMFolder() { std::filesystem::remove_all(path); }
  void Copy(const std::string& from, const std::string& name) const {
    std::filesystem::copy_file(from, path + "/" + name);
  }
  std::string path;
};

// Exposes the machine's clock bookkeeping to the tests.
class TestCPC : public CPC {
 public:
  using CPC::clockRemainder;
  using CPC::clocksPerTick;
};

class MachineTest : public ::testing::Test {
 protected:
  // Boots the ROM with the settings a missing ini file gives, as the host does: Init, then
  // Configure and Reset.
  bool Boot(const std::string& rom) {
    roms.Copy(TestROM(rom), "n88.rom");
    roms.Copy(TestROM("FONT.ROM"), "FONT.ROM");
    if (!pc.Init(&draw, nullptr, nullptr, roms.path)) return false;
    InitConfig(&config);
    pc.Configure(config);
    pc.Reset();
    return true;
  }
  uint8_t* RAM() { return pc.GetMemory()->ram; }
  // Runs frames at 4 MHz until the program reports that its setup is done.
  bool RunUntilDone(int frames = 10) {
    for (int i = 0; i < frames; ++i) {
      if (RAM()[0x8FFF] == 0xA5) return true;
      pc.Run(1666, 40, 40);
    }
    return RAM()[0x8FFF] == 0xA5;
  }
  uint32_t In(uint32_t port) { return pc.GetBus()->In(port); }
  void Out(uint32_t port, uint32_t data) { pc.GetBus()->Out(port, data); }

  ROMFolder roms;
  MemoryDraw draw;
  TestCPC pc;
  Config config{};
};

}  // namespace machine_test
