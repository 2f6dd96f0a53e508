#include "sound/fm/SSG.h"

#include <gtest/gtest.h>

#include <set>

#include "Measure.h"

namespace {

using fmtest::kRate;

constexpr uint32_t kSSGClock = 998400;  // 3993600 Hz through the SSG divisor 4

class SSGTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssg.SetLevel(0);
    ssg.SetMuteMask(0);
    ssg.Reset();
    ssg.SetClock(kSSGClock, kRate);
  }
  void ToneA(uint32_t tp) {
    ssg.WriteRegister(0, tp & 0xFF);
    ssg.WriteRegister(1, tp >> 8);
    ssg.WriteRegister(7, 0x3E);
    ssg.WriteRegister(8, 15);
  }
  FM::SSG ssg;
};

TEST_F(SSGTest, ToneFrequencyIsClockOverEightTimesPeriod) {
  for (uint32_t tp : {50u, 100u, 250u, 1000u, 4095u}) {
    ToneA(tp);
    const double want = kSSGClock / (8.0 * tp);
    EXPECT_NEAR(fmtest::Frequency(fmtest::Render(ssg, kRate)), want, want * 0.01) << "TP " << tp;
  }
}

TEST_F(SSGTest, ToneIsASquareAtTheVolumeLevelOnBothSides) {
  ToneA(1000);
  const auto out = fmtest::Render(ssg, 4000);
  EXPECT_EQ(fmtest::Peak(out, 0), 5461);  // volume 15 at 0 dB
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
  ssg.WriteRegister(8, 13);  // 2 steps down: -6 dB
  EXPECT_NEAR(fmtest::Peak(fmtest::Render(ssg, 4000)), 5461 / 2.0, 5461 * 0.01);
}

TEST_F(SSGTest, PeriodZeroPlaysAsPeriodOneAndTonesAboveHalfTheRateAreDropped) {
  // TP 1 is 124.8 kHz, beyond what 55467 Hz can carry: the gate stays 0 (-amplitude).
  for (uint32_t tp : {0u, 1u}) {
    ToneA(tp);
    const auto out = fmtest::Render(ssg, 1000);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], -5461) << "TP " << tp;
  }
}

TEST_F(SSGTest, BothSourcesOffGiveTheNegativeLevelNotSilence) {
  ssg.WriteRegister(7, 0x3F);
  ssg.WriteRegister(8, 15);
  const auto out = fmtest::Render(ssg, 100);
  for (int32_t v : out) ASSERT_EQ(v, -5461);
}

TEST_F(SSGTest, NoiseIsIrregularAndUsesBothPolarities) {
  ssg.WriteRegister(6, 31);     // 998400 / (8 x 31) = 4026 noise bits per second
  ssg.WriteRegister(7, 0x37);   // noise A only
  ssg.WriteRegister(8, 15);
  const auto out = fmtest::Render(ssg, kRate);
  std::set<int> runs;
  int run = 1, changes = 0;
  for (size_t i = 1; i < out.size() / 2; ++i) {
    if ((out[2 * i] > 0) != (out[2 * i - 2] > 0)) {
      runs.insert(run);
      run = 1;
      ++changes;
    } else {
      ++run;
    }
  }
  EXPECT_GT(changes, 1000);
  EXPECT_LT(changes, 4100);
  EXPECT_GT(runs.size(), 10u) << "a square wave would have one or two run lengths";
  EXPECT_EQ(fmtest::Peak(out), 5461);
}

TEST_F(SSGTest, EnvelopeShapes) {
  // Envelope period 100: one half of a shape (32 entries) lasts about 711 samples. The output
  // of channel A with both sources off is -envelope; each shape is sampled early and late in
  // four successive halves: H high, L low.
  struct Case {
    uint32_t shape;
    const char* halves;  // early/late per half
  };
  const Case cases[] = {
      {0, "HL LL LL LL"},   // decay, then silence (shapes 0-3 and 9)
      {4, "LH LL LL LL"},   // attack, then silence (shapes 4-7 and 15)
      {8, "HL HL HL HL"},   // repeated decay
      {9, "HL LL LL LL"},
      {10, "HL LH HL LH"},  // decay and attack alternate
      {11, "HL HH HH HH"},  // decay, then hold at the top
      {12, "LH LH LH LH"},  // repeated attack
      {13, "LH HH HH HH"},  // attack, hold
      {14, "LH HL LH HL"},  // attack and decay alternate
      {15, "LH LL LL LL"},
  };
  const int half = 711;
  for (const Case& c : cases) {
    ssg.WriteRegister(7, 0x3F);
    ssg.WriteRegister(8, 0x10);
    ssg.WriteRegister(11, 100);
    ssg.WriteRegister(12, 0);
    ssg.WriteRegister(13, c.shape);
    const auto out = fmtest::Render(ssg, 4 * half);
    std::string got;
    for (int h = 0; h < 4; ++h) {
      for (int at : {h * half + half / 16, h * half + half * 15 / 16}) {
        const int32_t env = -out[2 * at];
        got += env > 5461 / 2 ? 'H' : env < 5461 / 10 ? 'L' : '?';
      }
      if (h < 3) got += ' ';
    }
    EXPECT_EQ(got, c.halves) << "shape " << c.shape;
  }
}

TEST_F(SSGTest, EnvelopeSpeedFollowsThePeriodAndPeriodZeroIsTwiceAsFastAsOne) {
  ssg.WriteRegister(7, 0x3F);
  ssg.WriteRegister(8, 0x10);
  auto samplesToTop = [this](uint32_t ep) {
    ssg.WriteRegister(11, ep & 0xFF);
    ssg.WriteRegister(12, ep >> 8);
    ssg.WriteRegister(13, 13);  // attack, then hold
    int n = 0;
    int32_t buf[2];
    do {
      buf[0] = buf[1] = 0;
      ssg.AddSamples(buf, 1);
      ++n;
    } while (-buf[0] != 5461 && n < 1000000);
    return n;
  };
  const int ep100 = samplesToTop(0x100);
  EXPECT_NEAR(samplesToTop(0x200), 2.0 * ep100, ep100 / 20.0);
  // Entry 31 starts after 31 entries of 2^24 / (4 x clock x 2^20 / rate / EP) samples.
  EXPECT_NEAR(ep100, 31 * 16777216.0 / (4 * (kSSGClock * 1048576.0 / kRate / 256)), 3);
  const int ep1 = samplesToTop(1);
  EXPECT_NEAR(samplesToTop(0) * 2.0, ep1, 2.0);
}

TEST_F(SSGTest, VeryLowLevelSilencesAndMuteMaskSilencesAChannel) {
  ToneA(100);
  ssg.SetMuteMask(1);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(ssg, 1000)));
  ssg.SetMuteMask(0);
  ssg.SetLevel(-200);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(ssg, 1000)));
  ssg.SetLevel(0);
}

TEST_F(SSGTest, RegistersReadBackAndResetDisablesEverything) {
  for (uint32_t r = 0; r < 16; ++r) ssg.WriteRegister(r, 0x50 + r);
  for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(ssg.ReadRegister(r), 0x50 + r) << r;
  ssg.WriteRegister(16, 1);  // beyond the SSG: ignored
  ssg.Reset();
  EXPECT_EQ(ssg.ReadRegister(7), 0xFF);
  EXPECT_EQ(ssg.ReadRegister(14), 0xFF);
  EXPECT_EQ(ssg.ReadRegister(15), 0xFF);
  EXPECT_EQ(ssg.ReadRegister(8), 0);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(ssg, 1000)));
}

TEST_F(SSGTest, ZeroRateLeavesTheGeneratorStill) {
  ssg.SetClock(kSSGClock, 0);
  ToneA(100);
  const auto out = fmtest::Render(ssg, 100);
  for (int32_t v : out) ASSERT_EQ(v, out[0]);
}

}  // namespace
