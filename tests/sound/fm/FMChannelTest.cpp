#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Measure.h"
#include "sound/fm/OPN.h"

namespace {

using fmtest::kRate;

// FM rate of the chip: 7987200 / 2 / 72 Hz; a tone is F-number x 2^block x rate / 2^21 x MUL.
constexpr double kFMRate = 3993600.0 / 72;

double ToneHz(uint32_t fnum, uint32_t block, uint32_t mul) {
  return fnum * std::pow(2.0, block) * kFMRate / 2097152.0 * (mul ? mul : 0.5);
}

struct Voice {
  uint32_t tl = 0, ar = 31, dr = 0, sl = 0, rr = 15, mul = 1;
};

// One channel (0-5) of a six-channel chip as operator 4 alone (connection 7), the others silent.
template <typename Chip>
void SetupTone(Chip& chip, int channel, uint32_t fnum, uint32_t block, const Voice& v = {}) {
  const uint32_t bank = channel >= 3 ? 0x100 : 0;
  const uint32_t c = channel % 3;
  chip.WriteRegister(bank + 0xB0 + c, 0x07);
  for (uint32_t slot : {0x0u, 0x4u, 0x8u}) chip.WriteRegister(bank + 0x40 + slot + c, 0x7F);
  chip.WriteRegister(bank + 0x4C + c, v.tl);
  chip.WriteRegister(bank + 0x5C + c, v.ar);
  chip.WriteRegister(bank + 0x6C + c, v.dr);
  chip.WriteRegister(bank + 0x8C + c, (v.sl << 4) | v.rr);
  chip.WriteRegister(bank + 0x3C + c, v.mul);
  chip.WriteRegister(bank + 0xA4 + c, (block << 3) | (fnum >> 8));
  chip.WriteRegister(bank + 0xA0 + c, fnum & 0xFF);
}

uint32_t KeyOn(int channel) { return 0x80 | (channel >= 3 ? 4 : 0) | (channel % 3); }
uint32_t KeyOff(int channel) { return (channel >= 3 ? 4 : 0) | (channel % 3); }

class OPNATest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(chip.Init(7987200, kRate, false, "/nonexistent/")); }
  FM::OPNA chip;
};

TEST_F(OPNATest, SineOperatorPlaysItsFrequency) {
  struct Case {
    uint32_t fnum, block, mul;
  };
  const Case cases[] = {{1000, 4, 1}, {618, 3, 1}, {1000, 4, 2}, {1200, 2, 0}, {700, 5, 3}};
  for (const Case& c : cases) {
    chip.Reset();
    SetupTone(chip, 0, c.fnum, c.block, Voice{.mul = c.mul});
    chip.WriteRegister(0x28, KeyOn(0));
    const double want = ToneHz(c.fnum, c.block, c.mul);
    const auto out = fmtest::Render(chip, kRate / 2);
    EXPECT_NEAR(fmtest::Frequency(out), want, want * 0.005)
        << "F-number " << c.fnum << " block " << c.block << " MUL " << c.mul;
    EXPECT_NEAR(fmtest::Peak(out), 8168, 8);  // full scale of one operator
    EXPECT_EQ(out[0], out[1]);                 // pan 3 after reset: both sides
  }
}

TEST_F(OPNATest, TotalLevelAttenuatesThreeQuarterDbPerStep) {
  SetupTone(chip, 0, 1000, 4);
  chip.WriteRegister(0x28, KeyOn(0));
  const double full = fmtest::Peak(fmtest::Render(chip, 4000));
  for (uint32_t tl : {8u, 16u, 40u}) {
    chip.WriteRegister(0x4C, tl);
    const double peak = fmtest::Peak(fmtest::Render(chip, 4000));
    const double db = 20 * std::log10(peak / full);
    EXPECT_NEAR(db, -0.75 * tl, 0.2) << "TL " << tl;
  }
}

TEST_F(OPNATest, KeyOffDecaysAtTheReleaseRateThenChannelFallsSilent) {
  SetupTone(chip, 0, 1000, 4, Voice{.rr = 8});
  chip.WriteRegister(0x28, KeyOn(0));
  const double on = fmtest::Rms(fmtest::Render(chip, 2000));
  chip.WriteRegister(0x28, KeyOff(0));
  double last = on;
  bool silent = false;
  for (int block = 0; block < 200 && !silent; ++block) {
    const auto out = fmtest::Render(chip, 1000);
    const double rms = fmtest::Rms(out);
    EXPECT_LE(rms, last * 1.01) << "block " << block;
    last = rms;
    silent = fmtest::AllZero(out);
  }
  EXPECT_TRUE(silent);
  // Release of RR 8 takes a measured time: faster release, fewer blocks.
  chip.WriteRegister(0x28, KeyOn(0));
  fmtest::Render(chip, 2000);
  chip.WriteRegister(0x8C, 0x0F);
  chip.WriteRegister(0x28, KeyOff(0));
  fmtest::Render(chip, 150);  // RR 15: 64 steps of 3 samples from full level to silence
  EXPECT_LT(fmtest::Rms(fmtest::Render(chip, 40)), on / 100);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 100)));
}

TEST_F(OPNATest, DecayFallsToTheSustainLevel) {
  SetupTone(chip, 0, 1000, 4, Voice{.dr = 20, .sl = 4});  // SL 4 = 12 dB down
  chip.WriteRegister(0x28, KeyOn(0));
  fmtest::Render(chip, kRate / 2);
  const double peak = fmtest::Peak(fmtest::Render(chip, 4000));
  EXPECT_NEAR(20 * std::log10(peak / 8192), -12.0, 0.3);
}

TEST_F(OPNATest, SlowAttackRisesFromSilence) {
  SetupTone(chip, 0, 1000, 4, Voice{.ar = 20});
  chip.WriteRegister(0x28, KeyOn(0));
  const auto first = fmtest::Render(chip, 200);
  const auto later = fmtest::Render(chip, kRate / 4);
  EXPECT_LT(fmtest::Peak(first), 2000);
  EXPECT_NEAR(fmtest::Peak(later, 0, kRate / 8), 8168, 8);
}

TEST_F(OPNATest, ChannelsFourToSixSoundOnlyWithRegister29Bit7) {
  SetupTone(chip, 3, 1000, 4);
  chip.WriteRegister(0x28, KeyOn(3));
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 2000)));
  chip.WriteRegister(0x29, 0x80);
  const auto out = fmtest::Render(chip, kRate / 2);
  EXPECT_NEAR(fmtest::Frequency(out), ToneHz(1000, 4, 1), 3);
}

TEST_F(OPNATest, KeyRegisterChannelThreeIsIgnored) {
  SetupTone(chip, 0, 1000, 4);
  chip.WriteRegister(0x28, 0xF3);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 2000)));
}

TEST_F(OPNATest, PanSelectsSidesAndPanZeroSilencesWithoutStopping) {
  SetupTone(chip, 0, 1000, 4);
  chip.WriteRegister(0x28, KeyOn(0));
  chip.WriteRegister(0xB4, 0x80);  // left only
  auto out = fmtest::Render(chip, 2000);
  EXPECT_GT(fmtest::Peak(out, 0), 8000);
  EXPECT_EQ(fmtest::Peak(out, 1), 0);
  chip.WriteRegister(0xB4, 0x40);
  out = fmtest::Render(chip, 2000);
  EXPECT_EQ(fmtest::Peak(out, 0), 0);
  EXPECT_GT(fmtest::Peak(out, 1), 8000);
  chip.WriteRegister(0xB4, 0x00);
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 2000)));
  chip.WriteRegister(0xB4, 0xC0);
  EXPECT_GT(fmtest::Peak(fmtest::Render(chip, 2000)), 8000);
}

TEST_F(OPNATest, FMLevelScalesInHalfDecibels) {
  SetupTone(chip, 0, 1000, 4);
  chip.WriteRegister(0x28, KeyOn(0));
  const double full = fmtest::Peak(fmtest::Render(chip, 4000));
  struct Case {
    int32_t level;
    double gain;
  };
  for (const Case& c : {Case{-12, 0.501}, Case{-40, 0.1}, Case{20, 3.162}, Case{60, 3.162},
                        Case{-192, 0}}) {
    chip.SetFMLevel(c.level);
    EXPECT_NEAR(fmtest::Peak(fmtest::Render(chip, 4000)) / full, c.gain, 0.005) << c.level;
  }
}

TEST_F(OPNATest, MuteMaskSilencesAChannel) {
  SetupTone(chip, 0, 1000, 4);
  chip.WriteRegister(0x28, KeyOn(0));
  chip.SetMuteMask(1);
  fmtest::Render(chip, 10);
  EXPECT_LT(fmtest::Peak(fmtest::Render(chip, 2000)), 2);
  chip.SetMuteMask(0);
  EXPECT_GT(fmtest::Peak(fmtest::Render(chip, 2000)), 8000);
}

TEST_F(OPNATest, SerialConnectionModulatesTheCarrier) {
  // Connection 0 (1 -> 2 -> 3 -> 4) with operator 3 at full level modulating 4: the output
  // is no longer a sine of one peak per cycle.
  SetupTone(chip, 0, 1000, 4);
  chip.WriteRegister(0xB0, 0x00);
  chip.WriteRegister(0x44, 0x00);  // operator 3 TL 0
  chip.WriteRegister(0x54, 0x1F);
  chip.WriteRegister(0x34, 0x01);
  chip.WriteRegister(0x28, 0xC0);  // operators 3 and 4
  const auto out = fmtest::Render(chip, kRate / 2);
  const double f = fmtest::Frequency(out);
  EXPECT_GT(f, ToneHz(1000, 4, 1) * 1.5) << "modulation adds crossings";
  EXPECT_NEAR(fmtest::Peak(out), 8168, 8);
}

TEST_F(OPNATest, FeedbackChangesTheWaveButNotItsPeriod) {
  // Operator 1 alone in connection 7; FB 0 is a plain sine.
  auto play = [this](uint32_t fb) {
    chip.Reset();
    SetupTone(chip, 0, 1000, 4);
    chip.WriteRegister(0x40, 0x00);
    chip.WriteRegister(0x4C, 0x7F);
    chip.WriteRegister(0x50, 0x1F);
    chip.WriteRegister(0x30, 0x01);
    chip.WriteRegister(0xB0, 0x07 | (fb << 3));
    chip.WriteRegister(0x28, 0x10);
    return fmtest::Render(chip, kRate / 2);
  };
  const auto sine = play(0);
  EXPECT_NEAR(fmtest::Frequency(sine), ToneHz(1000, 4, 1), 3);
  EXPECT_NEAR(fmtest::Rms(sine), 8168 / std::sqrt(2.0), 30);
  for (uint32_t fb : {2u, 4u}) {
    const auto wave = play(fb);
    EXPECT_NEAR(fmtest::Frequency(wave), ToneHz(1000, 4, 1), 3) << "FB " << fb;
    EXPECT_NE(wave, sine) << "FB " << fb;
  }
}

TEST_F(OPNATest, AmplitudeLfoVariesTheLevel) {
  SetupTone(chip, 0, 1000, 4);
  chip.WriteRegister(0x6C, 0x80);   // AM on operator 4
  chip.WriteRegister(0xB4, 0xF0);   // both sides, AMS 3 (11.9 dB)
  chip.WriteRegister(0x22, 0x08);  // LFO on, about 4 Hz
  chip.WriteRegister(0x28, KeyOn(0));
  const auto out = fmtest::Render(chip, kRate / 2);
  int32_t lo = 1 << 30, hi = 0;
  for (int w = 0; w < 100; ++w) {
    int32_t p = 0;
    for (int i = 0; i < 277; ++i) p = std::max(p, std::abs(out[2 * (w * 277 + i)]));
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  EXPECT_NEAR(20 * std::log10(static_cast<double>(lo) / hi), -11.8, 0.6);
  chip.WriteRegister(0x22, 0x00);  // LFO off: steady
  const auto steady = fmtest::Render(chip, 4000);
  EXPECT_NEAR(fmtest::Peak(steady, 0, 2000), 8168, 8);
}

TEST_F(OPNATest, PhaseLfoVariesThePitch) {
  SetupTone(chip, 0, 1000, 6);      // 1693 Hz
  chip.WriteRegister(0xB4, 0xC7);   // PMS 7
  chip.WriteRegister(0x22, 0x08);   // about 4 Hz
  chip.WriteRegister(0x28, KeyOn(0));
  const auto out = fmtest::Render(chip, kRate / 2);
  double lo = 1e9, hi = 0;
  for (int w = 0; w < 10; ++w) {
    const std::vector<int32_t> window(out.begin() + 2 * w * 2773, out.begin() + 2 * (w + 1) * 2773);
    const double f = fmtest::Frequency(window);
    lo = std::min(lo, f);
    hi = std::max(hi, f);
  }
  EXPECT_GT(hi / lo, 1.04);
  EXPECT_LT(hi / lo, 1.10);
}

// The LFO's rate measured on the amplitude of a tone under full AM: the level, taken as the peak
// of each short window, crosses its midpoint upwards once per LFO cycle. The chip's periods are
// one FM sample shorter than the data sheet's (109, 78, 72, 68, 63, 45, 9, 6), so setting 7 runs
// at 86.7 Hz, not 72.2 Hz.
TEST_F(OPNATest, LfoRunsAtTheChipsRatesForEverySetting) {
  struct Case {
    uint32_t setting;  // register 22h bits 0-2
    uint32_t period;   // FM samples per LFO step: the rate is FM rate / (128 x period)
    uint32_t rate;     // output rate
  };
  const Case cases[] = {
      {0, 108, kRate}, {1, 77, kRate}, {2, 71, kRate}, {3, 67, kRate},
      {4, 62, kRate},  {5, 44, kRate}, {6, 8, kRate},  {7, 5, kRate},
      {0, 108, 44100}, {7, 5, 44100},  // the steps follow the output rate
  };
  constexpr int kWindow = 32;
  for (const Case& c : cases) {
    const double hz = kFMRate / (128.0 * c.period);
    ASSERT_TRUE(chip.SetClockAndRate(7987200, c.rate, false));
    chip.Reset();
    SetupTone(chip, 0, 1000, 6);      // 1693 Hz
    chip.WriteRegister(0x6C, 0x80);   // AM on operator 4
    chip.WriteRegister(0xB4, 0xF0);   // both sides, AMS 3
    chip.WriteRegister(0x22, 0x08 | c.setting);
    chip.WriteRegister(0x28, KeyOn(0));
    const int32_t frames = static_cast<int32_t>(std::max(2.0, 9 / hz) * c.rate);
    const auto out = fmtest::Render(chip, frames);
    std::vector<int32_t> level;
    for (int32_t w = 0; w + kWindow <= frames; w += kWindow) {
      int32_t p = 0;
      for (int i = 0; i < kWindow; ++i) p = std::max(p, std::abs(out[2 * (w + i)]));
      level.push_back(p);
    }
    const auto [lo, hi] = std::minmax_element(level.begin(), level.end());
    const double mid = (*lo + *hi) / 2.0, band = (*hi - *lo) / 8.0;
    int rises = 0, first = -1, last = -1;
    bool low = false;
    for (size_t i = 0; i < level.size(); ++i) {
      if (level[i] < mid - band) low = true;
      if (low && level[i] > mid + band) {
        low = false;
        if (first < 0) first = static_cast<int>(i);
        last = static_cast<int>(i);
        ++rises;
      }
    }
    ASSERT_GE(rises, 8) << "setting " << c.setting;
    const double measured = (rises - 1) * static_cast<double>(c.rate) / ((last - first) * kWindow);
    EXPECT_NEAR(measured, hz, hz * 0.003) << "setting " << c.setting << " at " << c.rate << " Hz";
  }
}

TEST_F(OPNATest, SsgEnvelopeRepeatsTheDecayWhileKeyed) {
  auto rises = [this](uint32_t shape) {
    chip.Reset();
    SetupTone(chip, 0, 1000, 4, Voice{.dr = 24, .sl = 15});
    chip.WriteRegister(0x9C, shape);
    chip.WriteRegister(0x28, KeyOn(0));
    const auto out = fmtest::Render(chip, kRate / 2);
    int count = 0;
    int32_t previous = 0;
    for (int w = 0; w < 100; ++w) {
      int32_t p = 0;
      for (int i = 0; i < 277; ++i) p = std::max(p, std::abs(out[2 * (w * 277 + i)]));
      if (w && p > 2 * previous + 4) ++count;
      previous = p;
    }
    return count;
  };
  EXPECT_EQ(rises(0x00), 0);  // a plain decay never comes back
  EXPECT_GE(rises(0x08), 3);  // shape 8 restarts the decay again and again
}

TEST_F(OPNATest, CsmModeHoldsChannel3TotalLevelUntilTheTimerKeysIt) {
  SetupTone(chip, 2, 1000, 4);
  chip.WriteRegister(0x28, KeyOn(2));
  chip.WriteRegister(0x24, 0xFF);
  chip.WriteRegister(0x25, 0x03);
  chip.WriteRegister(0x27, 0x80);   // CSM, timer stopped
  chip.WriteRegister(0x4E, 0x7F);   // operator 4 TL 127: latched only
  EXPECT_GT(fmtest::Peak(fmtest::Render(chip, 2000)), 8000);
  chip.WriteRegister(0x27, 0x81);   // run timer A
  chip.AdvanceTimers(100);          // expires: channel 3 keyed off and on, TL applied
  EXPECT_LT(fmtest::Peak(fmtest::Render(chip, 2000), 0, 200), 8);
}

TEST(FMChannel, KeyCodeFractionSetsPitchByOctaveAndNoiseOperatorFollowsTheBit) {
  FM::ChipParams params;
  params.SetClockRatio(128);
  FM::Channel ch;
  ch.SetChip(&params);
  ch.Reset();
  for (FM::Operator& o : ch.op) o.SetTL(127, false);
  ch.op[3].SetTL(0, false);
  ch.op[3].SetAR(31);
  ch.op[3].SetMUL(1);
  ch.SetConnection(7);
  auto play = [&ch](uint32_t kc) {
    ch.SetKeyCodeFraction(kc, 0);
    ch.KeyControl(8);
    ch.Refresh();
    std::vector<int32_t> out(2 * (kRate / 2));
    for (size_t i = 0; i < out.size(); i += 2) out[i] = out[i + 1] = ch.Sample();
    return fmtest::Frequency(out);
  };
  const double low = play(0x30);
  EXPECT_GT(low, 20);
  EXPECT_NEAR(play(0x40) / low, 2.0, 0.01);
  // Noise: operator 4 becomes +-2 x its linear level (1023 at TL 0, level 0).
  ch.Refresh();
  for (int i = 0; i < 3; ++i) ch.SampleNoise(1);
  EXPECT_EQ(ch.op[3].GetOutput(), 2046);
  ch.SampleNoise(0);
  EXPECT_EQ(ch.op[3].GetOutput(), -2046);
}

// With LFO table set 1 the deepest AM (8160) on a quiet operator sums to attenuations far past
// 8192: every one of them is silence, none reads beyond the exp table.
TEST(FMChannel, DeepAmOnAQuietOperatorIsSilence) {
  FM::BuildLFOWaveTables();
  FM::ChipParams params;
  params.SetClockRatio(128);
  FM::Channel ch;
  ch.SetChip(&params);
  ch.SetLFOTableSet(1);
  ch.Reset();
  ch.SetConnection(7);
  for (FM::Operator& o : ch.op) {
    o.SetTL(100, false);
    o.SetAR(31);
    o.SetMUL(1);
    o.SetAMEnabled(true);
    o.SetModulationSensitivity(0x30);  // AMS 3
  }
  ch.SetFrequency(0x2000 | 1000);
  ch.KeyControl(15);
  ASSERT_EQ(ch.Refresh(), 3);  // sounding, with the LFO
  params.amIndex = 0;
  int32_t loud = 0;
  for (int i = 0; i < 2000; ++i) loud = std::max(loud, std::abs(ch.SampleLFO()));
  EXPECT_GT(loud, 0);  // audible without AM
  params.amIndex = 255;
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ch.SampleLFO(), 0) << "sample " << i;
}

TEST_F(OPNATest, RegisterReads) {
  EXPECT_EQ(chip.ReadRegister(0xFF), 1u);
  chip.WriteRegister(0x03, 0x0A);
  EXPECT_EQ(chip.ReadRegister(0x03), 0x0Au);
  EXPECT_EQ(chip.ReadRegister(0x07), 0xFFu);
  EXPECT_EQ(chip.ReadRegister(0x30), 0u);
  EXPECT_EQ(chip.ReadExtendedStatus(), 0u);  // ready bit masked after reset
  chip.WriteRegister(0x110, 0x00);
  EXPECT_EQ(chip.ReadExtendedStatus(), 0x08u);
}

TEST_F(OPNATest, ResetSilencesEverything) {
  SetupTone(chip, 0, 1000, 4);
  chip.WriteRegister(0x28, KeyOn(0));
  fmtest::Render(chip, 100);
  chip.Reset();
  EXPECT_TRUE(fmtest::AllZero(fmtest::Render(chip, 2000)));
}

TEST(OPN, ThreeChannelChipPlaysAMonoTone) {
  FM::OPN chip;
  ASSERT_TRUE(chip.Init(3993600, kRate));
  SetupTone(chip, 1, 1000, 4);
  chip.WriteRegister(0x28, KeyOn(1));
  const auto out = fmtest::Render(chip, kRate / 2);
  EXPECT_NEAR(fmtest::Frequency(out), ToneHz(1000, 4, 1), 3);
  EXPECT_NEAR(fmtest::Peak(out, 1), 8168, 8);
  EXPECT_EQ(chip.ReadRegister(0xFF), 0u);
  chip.WriteRegister(0x106, 0x00);  // beyond the one bank: ignored
}

TEST(OPN, FastestDividerTriplesTheFrequency) {
  FM::OPN chip;
  ASSERT_TRUE(chip.Init(3993600, kRate));
  chip.WriteRegister(0x2F, 0);  // {2, 1}: FM clock three times the {6, 4} one
  SetupTone(chip, 0, 300, 3);
  chip.WriteRegister(0x28, KeyOn(0));
  EXPECT_NEAR(fmtest::Frequency(fmtest::Render(chip, kRate / 2)), 3 * ToneHz(300, 3, 1), 3);
}

}  // namespace
