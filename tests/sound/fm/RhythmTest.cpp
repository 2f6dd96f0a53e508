#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Measure.h"
#include "sound/fm/OPN.h"

namespace {

using fmtest::kRate;

struct WaveSpec {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 44100;
  uint32_t samples = 1000;
  int16_t amplitude = 10000;
  uint32_t fmtSize = 16;
  bool extraChunk = false;      // a "LIST" chunk before "data"
  int64_t claimedData = -1;     // data size written into the header, -1 = the real size
  bool noData = false;
};

std::vector<uint8_t> MakeWave(const WaveSpec& w) {
  std::vector<uint8_t> f;
  auto u32 = [&f](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&f](uint16_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto id = [&f](const char* s) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(s[i]));
  };
  id("RIFF");
  u32(0);
  id("WAVE");
  id("fmt ");
  u32(w.fmtSize);
  u16(w.tag);
  u16(w.channels);
  u32(w.rate);
  u32(w.rate * 2);
  u16(2);
  u16(16);
  for (uint32_t i = 16; i < w.fmtSize && i < 64; ++i) f.push_back(0);
  if (w.extraChunk) {
    id("LIST");
    u32(5);
    for (char c : {'a', 'b', 'c', 'd', 'e'}) f.push_back(static_cast<uint8_t>(c));
  }
  if (w.noData) return f;
  id("data");
  u32(w.claimedData >= 0 ? static_cast<uint32_t>(w.claimedData) : w.samples * 2);
  for (uint32_t i = 0; i < w.samples; ++i) u16(static_cast<uint16_t>((i / 20) % 2 ? -w.amplitude : w.amplitude));
  return f;
}

class RhythmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "tarvolin-rhythm-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = std::string(templ) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Put(const std::string& name, const std::vector<uint8_t>& data) {
    std::FILE* fp = std::fopen((dir + name).c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(data.data(), 1, data.size(), fp);
    std::fclose(fp);
  }
  void PutAll(const WaveSpec& spec = {}, const char* last = "RIM") {
    for (const char* n : {"BD", "SD", "TOP", "HH", "TOM"}) Put(std::string("2608_") + n + ".WAV", MakeWave(spec));
    Put(std::string("2608_") + last + ".WAV", MakeWave(spec));
  }
  // Instrument i at full level on both sides, keyed.
  std::vector<int32_t> Strike(FM::OPNA& chip, int i, int32_t frames) {
    chip.WriteRegister(0x11, 0x3F);
    chip.WriteRegister(0x18 + i, 0xDF);
    chip.WriteRegister(0x10, 1u << i);
    return fmtest::Render(chip, frames);
  }
  std::string dir;
};

TEST_F(RhythmTest, AbsentFilesLeaveTheRhythmSilent) {
  FM::OPNA chip;
  ASSERT_TRUE(chip.Init(7987200, kRate, false, dir.c_str()));
  EXPECT_FALSE(chip.LoadRhythmWaves(dir.c_str()));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fmtest::AllZero(Strike(chip, i, 500))) << i;
}

TEST_F(RhythmTest, LoadedInstrumentPlaysItsSampleOnceAtItsLevel) {
  PutAll();
  FM::OPNA chip;
  ASSERT_TRUE(chip.Init(7987200, kRate, false, dir.c_str()));
  EXPECT_TRUE(chip.LoadRhythmWaves(dir.c_str()));
  // 1000 samples at 44.1 kHz last 1258 output frames; 0.75 dB steps: level 31 and TL 63 give 0.
  const auto out = Strike(chip, 0, 2000);
  EXPECT_NEAR(fmtest::Peak(out, 0), 10000, 10);
  EXPECT_NEAR(fmtest::Peak(out, 1), 10000, 10);
  int last = 0;
  for (int i = 0; i < 2000; ++i) {
    if (out[2 * i]) last = i;
  }
  EXPECT_NEAR(last, 1000 * static_cast<double>(kRate) / 44100, 3);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 500)));  // stays silent until keyed again
  EXPECT_NEAR(fmtest::Peak(Strike(chip, 0, 100)), 10000, 10);
}

TEST_F(RhythmTest, WithoutADirectoryTheFilesComeFromTheCurrentDirectory) {
  PutAll();
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  FM::OPNA chip;
  const bool ok = chip.Init(7987200, kRate, false, nullptr);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(fmtest::Peak(Strike(chip, 1, 500)), 10000, 10);
}

TEST_F(RhythmTest, PanLevelsAndMute) {
  PutAll();
  FM::OPNA chip;
  ASSERT_TRUE(chip.Init(7987200, kRate, false, dir.c_str()));
  chip.WriteRegister(0x11, 0x3F);
  chip.WriteRegister(0x19, 0x80 | (31 - 8));  // snare: left only, 8 steps = 6 dB down
  chip.WriteRegister(0x10, 0x02);
  auto out = fmtest::Render(chip, 500);
  EXPECT_NEAR(fmtest::Peak(out, 0), 5000, 10);
  EXPECT_EQ(fmtest::Peak(out, 1), 0);
  chip.WriteRegister(0x10, 0x82);  // stop
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 100)));
  chip.SetMuteMask(1u << 11);     // snare muted
  chip.WriteRegister(0x10, 0x02);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 100)));
  chip.SetMuteMask(0);
  chip.SetRhythmMasterLevel(-12);  // -6 dB: 8 steps of 0.75 dB
  chip.WriteRegister(0x10, 0x02);
  EXPECT_NEAR(fmtest::Peak(fmtest::Render(chip, 100), 0), 2500, 10);
}

TEST_F(RhythmTest, RimShotFallsBackToTheCombinedFile) {
  PutAll({}, "RYM");
  FM::OPNA chip;
  ASSERT_TRUE(chip.Init(7987200, kRate, false, dir.c_str()));
  EXPECT_GT(fmtest::Peak(Strike(chip, 5, 500)), 9000);
}

TEST_F(RhythmTest, UnusableFileSilencesEveryInstrument) {
  struct Case {
    const char* what;
    WaveSpec spec;
  };
  const Case cases[] = {
      {"two channels", WaveSpec{.channels = 2}},
      {"not PCM", WaveSpec{.tag = 3}},
      {"2 MiB of data", WaveSpec{.claimedData = 2 * 1048576}},
      {"data shorter than its chunk", WaveSpec{.claimedData = 4000}},
      {"no data chunk", WaveSpec{.noData = true}},
      {"fmt chunk past the end", WaveSpec{.fmtSize = 0xFFFFFFF0}},
  };
  for (const Case& c : cases) {
    PutAll();
    Put("2608_TOM.WAV", MakeWave(c.spec));
    FM::OPNA chip;
    ASSERT_TRUE(chip.Init(7987200, kRate, false, dir.c_str())) << c.what;
    EXPECT_FALSE(chip.LoadRhythmWaves(dir.c_str())) << c.what;
    EXPECT_TRUE(fmtest::AllZero(Strike(chip, 0, 500))) << c.what;
  }
}

TEST_F(RhythmTest, ChunksBeforeDataAndLongerFmtAreWalked) {
  PutAll(WaveSpec{.fmtSize = 18, .extraChunk = true});
  FM::OPNA chip;
  ASSERT_TRUE(chip.Init(7987200, kRate, false, dir.c_str()));
  EXPECT_TRUE(chip.LoadRhythmWaves(dir.c_str()));
  EXPECT_NEAR(fmtest::Peak(Strike(chip, 3, 500)), 10000, 10);
}

}  // namespace
