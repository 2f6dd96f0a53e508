#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Measure.h"
#include "sound/fm/OPN.h"

namespace {

using fmtest::kRate;

class IrqOPNA final : public FM::OPNA {
 public:
  void SetInterruptLine(bool level) override { line = level; }
  bool line = false;
};

class ADPCMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chip.Init(7987200, kRate, false, "/nonexistent/"));
    chip.WriteRegister(0x110, 0x00);  // unmask every flag
  }
  // Start and stop in register units (4 bytes in x1, 32 in x8).
  void Range(uint32_t start, uint32_t stop) {
    chip.WriteRegister(0x102, start & 0xFF);
    chip.WriteRegister(0x103, start >> 8);
    chip.WriteRegister(0x104, stop & 0xFF);
    chip.WriteRegister(0x105, stop >> 8);
    chip.WriteRegister(0x10C, 0xFF);
    chip.WriteRegister(0x10D, 0xFF);
  }
  void WriteMemory(uint32_t layout, uint32_t start, const std::vector<uint8_t>& bytes) {
    chip.WriteRegister(0x100, 0x01);
    chip.WriteRegister(0x101, layout);
    Range(start, 0xFFFF);
    chip.WriteRegister(0x100, 0x60);  // memory write
    for (uint8_t b : bytes) chip.WriteRegister(0x108, b);
    chip.WriteRegister(0x100, 0x01);
  }
  std::vector<uint32_t> ReadMemory(uint32_t layout, uint32_t start, size_t n) {
    chip.WriteRegister(0x100, 0x01);
    chip.WriteRegister(0x101, layout);
    Range(start, 0xFFFF);
    chip.WriteRegister(0x100, 0x20);  // memory read
    std::vector<uint32_t> got;
    for (size_t i = 0; i < n; ++i) got.push_back(chip.ReadRegister(0x108));
    chip.WriteRegister(0x100, 0x01);
    return got;
  }
  void Play(uint32_t start, uint32_t stop, uint32_t control1 = 0x80) {
    chip.WriteRegister(0x101, 0xC0);  // both sides, x1
    Range(start, stop);
    chip.WriteRegister(0x109, 0xFF);  // delta-N FFFFh: about one sample per output frame
    chip.WriteRegister(0x10A, 0xFF);
    chip.WriteRegister(0x10B, 0xFF);
    chip.WriteRegister(0x100, control1);
  }
  IrqOPNA chip;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

TEST_F(ADPCMTest, MemoryReadsBackAfterTwoDummyReads) {
  for (uint32_t layout : {0x00u, 0x02u}) {  // x1, x8
    const auto bytes = Pattern(100);
    WriteMemory(layout, 3, bytes);
    const auto got = ReadMemory(layout, 3, bytes.size() + 2);
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(got[i + 2], bytes[i]) << "layout " << layout << " byte " << i;
  }
}

TEST_F(ADPCMTest, MemoryLayoutsPlaceBytesAsTheChipDoes) {
  WriteMemory(0x00, 2, {0xA5, 0x5A});  // x1: register unit 4 bytes
  const uint8_t* mem = chip.GetADPCMBuffer();
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem[8], 0xA5);
  EXPECT_EQ(mem[9], 0x5A);
  // x8: one bit of the byte in each of eight 32 KB planes; unit 1 = 32 bytes = byte 4 of a plane.
  WriteMemory(0x02, 1, {0x81});
  EXPECT_EQ(mem[0 * 0x8000 + 4] & 1, 1);
  EXPECT_EQ(mem[7 * 0x8000 + 4] & 1, 1);
  for (int k = 1; k < 7; ++k) EXPECT_EQ(mem[k * 0x8000 + 4] & 1, 0) << "plane " << k;
}

TEST_F(ADPCMTest, MemoryCopiedThroughTheBufferReadsBackOnAnotherChip) {
  // The board's saved state carries the 256 KB as they stand; a restored chip reads them back.
  const auto bytes = Pattern(300);
  WriteMemory(0x00, 40, bytes);
  IrqOPNA other;
  ASSERT_TRUE(other.Init(7987200, kRate, false, "/nonexistent/"));
  std::copy(chip.GetADPCMBuffer(), chip.GetADPCMBuffer() + 0x40000, other.GetADPCMBuffer());
  other.WriteRegister(0x100, 0x01);
  other.WriteRegister(0x101, 0x00);
  other.WriteRegister(0x102, 40);
  other.WriteRegister(0x103, 0);
  other.WriteRegister(0x104, 0xFF);
  other.WriteRegister(0x105, 0xFF);
  other.WriteRegister(0x10C, 0xFF);
  other.WriteRegister(0x10D, 0xFF);
  other.WriteRegister(0x100, 0x20);
  other.ReadRegister(0x108);
  other.ReadRegister(0x108);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(other.ReadRegister(0x108), bytes[i]) << i;
}

TEST_F(ADPCMTest, PlaysAWrittenSampleAndStopsAtTheStopAddressWithTheEndFlag) {
  // 16 register units = 64 bytes = 128 nibbles: 7s rise, Fs fall.
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / 4) % 2 ? 0xFF : 0x77;
  WriteMemory(0x00, 0, bytes);
  Play(0, 15);
  EXPECT_EQ(chip.ReadExtendedStatus() & 0x20, 0x20u);  // playing
  const auto out = fmtest::Render(chip, 100);
  EXPECT_GT(fmtest::Peak(out, 0), 100);
  EXPECT_GT(fmtest::Peak(out, 1), 100);
  EXPECT_EQ(chip.GetStatus() & 4, 0u);
  fmtest::Render(chip, 100);  // past 128 samples
  EXPECT_EQ(chip.GetStatus() & 4, 4u);
  EXPECT_TRUE(chip.line);
  EXPECT_EQ(chip.ReadExtendedStatus() & 0x24, 0x04u);  // end flag, no longer playing
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 100)));
}

TEST_F(ADPCMTest, RepeatKeepsPlaying) {
  std::vector<uint8_t> bytes(16, 0x17);
  WriteMemory(0x00, 0, bytes);
  Play(0, 3, 0x90);  // start + repeat
  fmtest::Render(chip, 1000);
  EXPECT_EQ(chip.GetStatus() & 4, 0u);
  EXPECT_GT(fmtest::Peak(fmtest::Render(chip, 100)), 0);
  EXPECT_EQ(chip.ReadExtendedStatus() & 0x20, 0x20u);
}

TEST_F(ADPCMTest, StartWithResetBitLeavesTheUnitStopped) {
  WriteMemory(0x00, 0, std::vector<uint8_t>(64, 0x77));
  Play(0, 15, 0x81);
  EXPECT_EQ(chip.ReadExtendedStatus() & 0x20, 0u);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 100)));
}

TEST_F(ADPCMTest, LevelRegisterAndMuteScaleTheOutput) {
  WriteMemory(0x00, 0, std::vector<uint8_t>(64, 0x71));
  Play(0, 15, 0x90);
  const double full = fmtest::Peak(fmtest::Render(chip, 200));
  chip.WriteRegister(0x10B, 0x80);
  // Past the two interpolation points that still hold samples at the old level.
  EXPECT_NEAR(fmtest::Peak(fmtest::Render(chip, 200), 0, 10) / full, 128.0 / 255, 0.01);
  chip.SetMuteMask(1u << 9);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 200)));
}

TEST_F(ADPCMTest, PlaysAtAnOutputRateBelowTheSampleRate) {
  ASSERT_TRUE(chip.SetClockAndRate(7987200, 8000, false));  // several samples per output frame
  WriteMemory(0x00, 0, std::vector<uint8_t>(64, 0x77));
  Play(0, 15);
  const auto out = fmtest::Render(chip, 10);
  EXPECT_GT(fmtest::Peak(out), 0);
  fmtest::Render(chip, 100);
  EXPECT_EQ(chip.GetStatus() & 4, 4u);
}

TEST(OPNB, AdpcmAChannelPlaysAndRaisesItsEndFlag) {
  std::vector<uint8_t> memA(1024, 0x71);
  std::vector<uint8_t> memB(1024, 0x00);
  FM::OPNB chip;
  ASSERT_TRUE(chip.Init(8000000, kRate, false, memA.data(), 1024, memB.data(), 1024));
  chip.WriteRegister(0x101, 0x3F);       // total level: no attenuation
  chip.WriteRegister(0x108, 0xDF);       // channel 0: both sides, level 31
  chip.WriteRegister(0x110, 0x00);       // start 0
  chip.WriteRegister(0x118, 0x00);
  chip.WriteRegister(0x120, 0x00);       // stop: one unit (256 bytes, 512 nibbles)
  chip.WriteRegister(0x128, 0x00);
  chip.WriteRegister(0x100, 0x01);       // key on channel 0
  const auto out = fmtest::Render(chip, 500);
  EXPECT_GT(fmtest::Peak(out), 0);
  EXPECT_EQ(chip.ReadExtendedStatus() & 1, 0u);
  fmtest::Render(chip, 4000);  // 512 nibbles at about 18.5 kHz
  EXPECT_EQ(chip.ReadExtendedStatus() & 1, 1u);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 100)));
}

}  // namespace
