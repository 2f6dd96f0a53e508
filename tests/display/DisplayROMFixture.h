// The machine booted from one of the display test ROMs, rendering into a MemoryDraw frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "MemoryDraw.h"
#include "display/CRTC.h"
#include "framework/Config.h"
#include "machine/Memory.h"
#include "machine/PC88.h"
#include "machine/PortMap.h"

namespace displaytest {

class DisplayROM : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  // Boots the ROM with the settings of a missing ini file (plus `flags`), as the host does.
  bool Boot(const std::string& rom, int32_t setFlags = 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvolin-dispXXXXXX").string();
    folder = mkdtemp(pattern.data());
    const std::string built = std::string(TARVOLIN_BUILD_DIR) + "/testroms/";
    std::filesystem::copy_file(built + rom, folder + "/n88.rom");
    std::filesystem::copy_file(built + "FONT.ROM", folder + "/FONT.ROM");
    if (!pc.Init(&draw, nullptr, nullptr, folder)) return false;
    InitConfig(&config);
    config.Flags |= setFlags;
    pc.Configure(config);
    pc.Reset();
    return true;
  }
  // Runs whole frames as the emulation thread does, each drawn, until the program is done;
  // then `frames` more.
  bool Settle(int frames = 4) {
    for (int i = 0; i < 200 && pc.GetMemory()->ram[0x8FFF] != 0xA5; ++i) Frame();
    if (pc.GetMemory()->ram[0x8FFF] != 0xA5) return false;
    for (int i = 0; i < frames; ++i) Frame();
    return true;
  }
  // One emulated frame and its drawing; the union of what was presented is kept.
  void Frame() {
    pc.Run(pc.GetFrameTicks(), 40, 40);
    const int before = draw.presented;
    pc.RenderFrame(false);
    if (draw.presented != before) presented.Widen(draw.lastRegion);
  }
  // The whole screen was presented once; with nothing changing, later frames present nothing.
  void ExpectQuiet() {
    EXPECT_EQ(presented.left, 0);
    EXPECT_EQ(presented.top, 0);
    EXPECT_EQ(presented.right, 640);
    EXPECT_GE(presented.bottom, 399);
    for (int i = 0; i < 3; ++i) {
      Frame();
      EXPECT_TRUE(draw.lastRegion.IsEmpty()) << "quiet frame " << i;
    }
  }
  int Text(int x, int y) const { return draw.At(x, y) & 0x0F; }
  bool Lit(int x, int y) const { return (draw.At(x, y) & 0x08) != 0; }
  bool Colour(int x, int y, int r, int g, int b) const {
    return SameColour(draw.ColourAt(x, y), r, g, b);
  }
  // Lit text dots in the 8 x 16 cell at (col, row).
  int DotsInCell(int col, int row, int width = 8) const {
    int n = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < width; ++x) n += Lit(8 * col + x, 16 * row + y);
    }
    return n;
  }

  std::string folder;
  MemoryDraw draw;
  CPC pc;
  Config config{};
  Region presented = Region::Empty();
};

}  // namespace displaytest
