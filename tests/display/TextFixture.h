// The text CRTC in a fixture: fake bus, exact scheduler, DMA over flat memory, a bare frame.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "DisplayFixture.h"
#include "display/CRTC.h"

namespace displaytest {

using PC8801::CRTC;

constexpr uint32_t kTextBase = 0xF300;
constexpr int kGuard = 4096;

class TextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteRom("FONT.ROM", TestFont());
    Boot();
  }
  // Initialises `target` (the fixture's CRTC unless a test points it elsewhere) and resets it.
  void Boot() {
    bus.clock = &sched.now;
    bus.onVRTC = [this](uint32_t data) {
      if (data == 0) dma.address = textBase;  // the guest reprograms the channel every frame
    };
    ASSERT_TRUE(target->Init(&bus, &sched, &dma, nullptr, RomDir()));
    CRTC::Reset(target, 0x108, 0);
    frame.assign(kWidth * kHeight + kGuard, 0x40);
  }

  void Command(uint8_t data) { CRTC::Write(target, 0x51, data); }
  void Param(uint8_t data) { CRTC::Write(target, 0x50, data); }
  uint32_t Status() { return CRTC::ReadStatus(target, 0x50); }

  // The reset command with its five parameters, then start display.
  void Program(const std::vector<uint8_t>& reset, bool start = true) {
    Command(reset[0]);
    for (size_t i = 1; i < reset.size(); ++i) Param(reset[i]);
    if (start) Command(0x20);
  }
  // 80 x 25, 16 lines per row, cursor style `cursor`, blink period 32, 3 retrace rows, 20 pairs.
  void Program80x25(bool colourAttributes, int cursor = 0) {
    Program({0x00, 0x4E, 0x18, static_cast<uint8_t>(0x0F | (cursor << 5)), 0x40,
             static_cast<uint8_t>((colourAttributes ? 0x40 : 0x00) | 19)});
  }

  // Text memory: 80 characters and 20 attribute pairs per row.
  uint8_t* Row(int r) { return &dma.memory[textBase + 120 * r]; }
  void SetPairs(int r, std::initializer_list<std::pair<uint8_t, uint8_t>> pairs) {
    uint8_t* p = Row(r) + 80;
    for (int i = 0; i < 20; ++i) {
      p[2 * i] = 0x50;  // beyond the columns: never reached
      p[2 * i + 1] = 0;
    }
    int i = 0;
    for (auto [pos, attr] : pairs) {
      p[2 * i] = pos;
      p[2 * i + 1] = attr;
      ++i;
    }
  }

  // One emulated frame, then the text layer as CPC::RenderFrame draws it.
  Region RunFrame(bool force = false) {
    sched.Advance(target->GetFrameTicks());
    Region region = Region::Empty();
    target->RenderText(frame.data(), kWidth, region, force);
    return region;
  }
  uint8_t Pixel(int x, int y) const { return frame[y * kWidth + x]; }
  // Text nibble of a pixel in colour mode: bit 3 dot, bits 0-2 colour.
  int Text(int x, int y) const { return Pixel(x, y) & 0x0F; }
  // Lit dots in the glyph lines of the cell at text position (col, row).
  int DotsInCell(int col, int row, int lineHeight = 16, int width = 8) const {
    int n = 0;
    for (int y = 0; y < std::min(lineHeight, 16); ++y) {
      for (int x = 0; x < width; ++x) n += (Pixel(8 * col + x, lineHeight * row + y) & 0x08) != 0;
    }
    return n;
  }
  bool GuardIntact() const {
    for (int i = 0; i < kGuard; ++i) {
      if (frame[kWidth * kHeight + i] != 0x40) return false;
    }
    return true;
  }

  uint32_t textBase = kTextBase;
  FakeBus bus;
  FakeScheduler sched;
  FakeDMA dma;
  CRTC crtc{DeviceID("CRTC")};
  CRTC* target = &crtc;
  std::vector<uint8_t> frame;
};

}  // namespace displaytest
