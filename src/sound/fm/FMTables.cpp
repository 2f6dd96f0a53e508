/*
 * Turns FM synthesis into table lookups: sine and level are held as logarithms, so attenuations
 * can be added and one ExpTable read turns the sum into a signed sample. The step, shift and key
 * code tables come from constexpr functions. The sine, exponent, modulation, LFO wave and key
 * fraction tables hold no usable values until their Build function has run, so that call must come
 * before rendering. BuildOperatorTables also fills the modulation tables. The const tables have
 * external linkage only through the extern declarations in the two headers included here.
 */
#include "sound/fm/FMTables.h"

#include <cassert>
#include <cmath>
#include <numbers>

#include "sound/fm/FMCore.h"

namespace FM {

int32_t LogSineTable[1024];
int32_t ExpTable[kExpTableSize];
int32_t PMTable[2][8][256];
int32_t AMTable[2][4][256];
int32_t KeyFractionTable[64];
int32_t LFOWavePM[256];
int32_t LFOWaveAM[256] = {-1};

// By rate / 4; the top rates stop at 2047, one short of the doubling.
const int32_t EnvelopeRateScale[16] = {
    1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2047, 2047, 2047, 2047, 2047,
};

namespace {

using StepRow = std::array<int8_t, 8>;
using StepTable = std::array<StepRow, 64>;

// Level increments per envelope step, by rate and step count & 7.
constexpr StepTable MakeDecayStepTable() {
  constexpr StepRow kMid[4] = {
      {1, 0, 1, 0, 1, 0, 1, 0},  // rate & 3 = 0
      {1, 1, 1, 0, 1, 0, 1, 0},  // 1
      {1, 1, 1, 0, 1, 1, 1, 0},  // 2
      {1, 1, 1, 1, 1, 1, 1, 0},  // 3
  };
  // Used from rate 48 to 59 and doubled for each four rates: rate 57 takes row 1 shifted left by
  // 2, giving 8, 4, 4, 4, 8, 4, 4, 4.
  constexpr StepRow kHigh[4] = {
      {1, 1, 1, 1, 1, 1, 1, 1},
      {2, 1, 1, 1, 2, 1, 1, 1},
      {2, 1, 2, 1, 2, 1, 2, 1},
      {2, 2, 2, 1, 2, 2, 2, 1},
  };
  StepTable t{};
  for (int rate = 0; rate < 64; ++rate) {
    for (int s = 0; s < 8; ++s) {
      int8_t v = 0;
      if (rate < 2) v = 0;
      else if (rate < 6) v = 1;
      else if (rate < 8) v = (s == 3 || s == 7) ? 0 : 1;
      else if (rate < 48) v = kMid[rate & 3][s];
      else if (rate < 60) v = static_cast<int8_t>(kHigh[rate & 3][s] << ((rate - 48) / 4));
      else v = 16;
      t[rate][s] = v;
    }
  }
  return t;
}

// Attack: the shift of level >> sh, -1 where the decay table holds 0 (no change).
constexpr StepTable MakeAttackShiftTable(const StepTable& decay) {
  StepTable t{};
  for (int rate = 0; rate < 64; ++rate) {
    for (int s = 0; s < 8; ++s) {
      const int v = decay[rate][s];
      int log2v = 0;
      while ((1 << (log2v + 1)) <= v) ++log2v;
      // Each doubling of the decay increment takes one off the shift: 1 gives 4, 8 gives 1, and 16
      // gives 0, which makes the term the whole level.
      t[rate][s] = static_cast<int8_t>(v == 0 ? -1 : 4 - log2v);
    }
  }
  return t;
}

}  // namespace

const StepTable DecayStepTable = MakeDecayStepTable();
// Must stay below DecayStepTable, since its initialiser reads that table.
const StepTable AttackShiftTable = MakeAttackShiftTable(DecayStepTable);

// [DT x 32 + key code]; rows 5-7 are rows 1-3 negated.
const int8_t DetuneTable[8 * 32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10, 12, 12, 14, 16, 16, 16, 16,
    2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10, 12, 12, 14, 16, 16, 18, 20, 22, 24, 26, 28, 32, 32, 32, 32,
    4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10, 12, 12, 14, 16, 16, 18, 20, 22, 24, 26, 28, 32, 34, 38, 40, 44, 44, 44, 44,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, -2, -2, -2, -2, -2, -2, -2, -2, -4, -4, -4, -4, -4, -6, -6, -6, -8, -8, -8, -10, -10, -12, -12, -14, -16, -16, -16, -16,
    -2, -2, -2, -2, -4, -4, -4, -4, -4, -6, -6, -6, -8, -8, -8, -10, -10, -12, -12, -14, -16, -16, -18, -20, -22, -24, -26, -28, -32, -32, -32, -32,
    -4, -4, -4, -4, -4, -6, -6, -6, -8, -8, -8, -10, -10, -12, -12, -14, -16, -16, -18, -20, -22, -24, -26, -28, -32, -34, -38, -40, -44, -44, -44, -44,
};

namespace {
// [block x 16 + F-number bits 10-7] -> 4 x block + the note's quarter.
constexpr std::array<uint8_t, 128> MakeKeyCodeTable() {
  std::array<uint8_t, 128> t{};
  for (int b = 0; b < 8; ++b) {
    for (int n = 0; n < 16; ++n) {
      // The quarters are uneven: 0-6, 7, 8 and 9-15. Block 4 with upper bits 8 gives 4 x 4 + 2 =
      // 18.
      const int q = n <= 6 ? 0 : n == 7 ? 1 : n == 8 ? 2 : 3;
      t[b * 16 + n] = static_cast<uint8_t>(4 * b + q);
    }
  }
  return t;
}
}  // namespace

const std::array<uint8_t, 128> KeyCodeTable = MakeKeyCodeTable();

const int32_t SustainLevelTable[16] = {
    0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 124,
};

const int32_t FeedbackShiftTable[8] = {31, 7, 6, 5, 4, 3, 2, 1};

const float SecondDetuneFactors[4] = {1.0f, 1.414f, 1.581f, 1.732f};

// Thirteen semitone steps spread over 16 indexes: entries 3 and 4, 7 and 8, and 11 and 12 are
// equal. The last entry is twice the first, one octave up.
const int32_t KeyCodeBaseTable[16] = {
    5197, 5506, 5833, 6180, 6180, 6547, 6937, 7349,
    7349, 7786, 8249, 8740, 8740, 9259, 9810, 10394,
};

// [shape & 7][fast attack][SSG phase] = {offset / 512, direction}.
const int8_t SSGEGTable[8][2][3][2] = {
    {{{1, 1}, {1, 1}, {1, 1}}, {{0, 1}, {1, 1}, {1, 1}}},        // 0
    {{{0, 1}, {2, 0}, {2, 0}}, {{0, 1}, {2, 0}, {2, 0}}},        // 1
    {{{1, -1}, {0, 1}, {1, -1}}, {{0, 1}, {1, -1}, {0, 1}}},     // 2
    {{{1, -1}, {0, 0}, {0, 0}}, {{0, 1}, {0, 0}, {0, 0}}},       // 3
    {{{2, -1}, {2, -1}, {2, -1}}, {{1, -1}, {2, -1}, {2, -1}}},  // 4
    {{{1, -1}, {0, 0}, {0, 0}}, {{1, -1}, {0, 0}, {0, 0}}},      // 5
    {{{0, 1}, {1, -1}, {0, 1}}, {{1, -1}, {0, 1}, {1, -1}}},     // 6
    {{{0, 1}, {2, 0}, {2, 0}}, {{1, -1}, {2, 0}, {2, 0}}},       // 7
};

void BuildOperatorTables() {
  // The local static's initialiser does the work, so the language runs it once and makes
  // concurrent callers wait until the tables are full.
  static const bool built = [] {
    for (int i = 0; i < 256; ++i) {
      int32_t v = static_cast<int32_t>(std::floor(std::pow(2.0, 13.0 - i / 256.0)));
      // Rounds to a multiple of 4; entry 0 stays 8192.
      v = (v + 2) & ~3;
      ExpTable[2 * i] = v;
      ExpTable[2 * i + 1] = -v;
    }
    // Each octave halves the one before, so the loop must ascend and follow the seeding above.
    // Division rounds toward zero, which keeps the positive and negative entries symmetric; a
    // right shift would leave negative ones stuck at -1.
    for (int j = 512; j < 8192; ++j) ExpTable[j] = ExpTable[j - 512] / 2;
    for (int k = 0; k < 512; ++k) {
      // Samples at odd half steps, so the sine is never 0 and its logarithm stays finite. The
      // quietest entry, k = 0, gives c = 2137 and so 4276, or 4277 with the sign bit.
      const double s = std::sin((2 * k + 1) * std::numbers::pi / 1024);
      const int32_t c = static_cast<int32_t>(std::floor(-256 * (std::log(s) / std::log(2.0)) + 0.5));
      LogSineTable[k] = 2 * (c + 1);
      LogSineTable[k + 512] = 2 * (c + 1) + 1;
      assert(LogSineTable[k + 512] <= kLogSineMax);
    }
    BuildModulationTables();
    return true;
  }();
  (void)built;
}

void BuildModulationTables() {
  static const bool built = [] {
    const double pmDepth[2][8] = {
        {0, 1.0 / 360, 1.0 / 180, 1.0 / 120, 1.0 / 90, 1.0 / 60, 1.0 / 30, 1.0 / 15},
        {0, 1.0 / 480, 1.0 / 240, 1.0 / 120, 1.0 / 48, 1.0 / 24, 1.0 / 6, 7.0 / 24},
    };
    const int amShift[2][4] = {{31, 6, 4, 3}, {31, 2, 1, 0}};
    for (int t = 0; t < 2; ++t) {
      for (int s = 0; s < 8; ++s) {
        for (int j = 0; j < 256; ++j) {
          const double v = 0.6 * pmDepth[t][s] * std::sin(2 * std::numbers::pi * j / 256) + 1.0;
          // Keeps just the signed deviation from 1, so 0 means no pitch change. Set 1, PMS 7 peaks
          // at position 64 with 0.175 x 65536, cut to 11468.
          PMTable[t][s][j] = static_cast<int32_t>((v - 1.0) * 65536);
        }
      }
      for (int d = 0; d < 4; ++d) {
        for (int j = 0; j < 256; ++j) {
          const int sh = amShift[t][d];
          // Multiples of 8 leave the sign in bit 0 intact when added to a LogSineTable entry. With
          // shift 0, position 255 gives 1020 x 8 = 8160, exactly kAMMax.
          AMTable[t][d][j] = sh >= 31 ? 0 : ((4 * j) >> sh) * 8;
          assert(AMTable[t][d][j] <= kAMMax);
        }
      }
    }
    return true;
  }();
  (void)built;
}

void BuildLFOWaveTables() {
  static const bool built = [] {
    for (int i = 0; i < 256; ++i) {
      // A triangle that starts at its middle, 128, peaks at 255 for i = 64 and reaches 0 at i =
      // 192.
      LFOWavePM[i] = i < 64 ? 128 + 2 * i : i < 192 ? 383 - 2 * i : 2 * i - 384;
      // Falls from 252 to 0 in the first half and climbs back in the second; the mask clears the
      // two low bits.
      LFOWaveAM[i] = (i < 128 ? 255 - 2 * i : 2 * i - 256) & ~3;
    }
    return true;
  }();
  (void)built;
}

void BuildKeyFractionTable() {
  static const bool built = [] {
    for (int i = 0; i < 64; ++i) {
      // A semitone is 64 steps of 1/768 octave, so the table covers one semitone less a step, as
      // factors x 65536 starting at 65536.
      KeyFractionTable[i] = static_cast<int32_t>(std::pow(2.0, i / 768.0) * 65536);
    }
    return true;
  }();
  (void)built;
}

}  // namespace FM
