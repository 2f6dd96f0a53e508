// The FM boards reach the mixer only under DebugOPNMix: a tone played on the first board is
// heard in the mixer's output with the byte set, and not at all without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CoreFixture.h"
#include "framework/Error.h"
#include "machine/Key.h"
#include "sound/OPNIF.h"
#include "win/ProgramEntry.h"
#include "win/WinCore.h"

namespace {

// Rising crossings of the midpoint per second.
double ToneHz(const std::vector<Sample>& stereo, double rate) {
  const auto [lo, hi] = std::minmax_element(stereo.begin(), stereo.end());
  if (*hi - *lo < 64) return 0;
  const int mid = (*lo + *hi) / 2;
  int crossings = 0, first = -1, last = -1;
  for (size_t i = 2; i < stereo.size(); i += 2) {
    if (stereo[i - 2] < mid && stereo[i] >= mid) {
      if (first < 0) first = int(i / 2);
      last = int(i / 2);
      crossings++;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

// Plays SSG channel A of the first board at TP 250 and returns the tone heard.
double HearFirstBoard(bool mix) {
  DebugOPNMix = mix ? 1 : 0;
  ProgramFolder folder(true);
  MemoryDraw draw;
  PC8801::CKey keyboard;
  WinCore core;
  EXPECT_TRUE(keyboard.Init(nullptr));
  EXPECT_TRUE(core.Init(&draw, nullptr, &keyboard, nullptr)) << Error::GetText();
  DebugOPNMix = 0;
  EXPECT_TRUE(core.GetSound().ConfigureOutput(44100, 8192));
  core.CPC::Reset();
  IOBus* bus = core.GetBus();
  const uint32_t writes[][2] = {{0x00, 250}, {0x01, 0}, {0x07, 0x3E}, {0x08, 0x0F}};
  for (const auto& w : writes) {
    bus->Out(0x44, w[0]);
    bus->Out(0x45, w[1]);
  }
  SoundSource* out = core.GetSound().GetOutput();
  std::vector<Sample> block(2 * 8192);
  out->ReadFrames(block.data(), 8192);  // the silence a fresh ring starts with
  std::vector<Sample> heard;
  for (int f = 0; f < 20; ++f) {
    core.CPC::Run(1666, 40, 40);
    const int32_t n = out->ReadFrames(block.data(), 735);  // 16.66 ms at 44100 Hz
    if (f >= 4) heard.insert(heard.end(), block.begin(), block.begin() + 2 * n);
  }
  core.DestroySoundSources();
  return ToneHz(heard, 44100);
}

TEST(OPNMix, BoardsAreHeardOnlyUnderDebugOPNMix) {
  EXPECT_NEAR(HearFirstBoard(true), 7987200.0 / (64 * 250), 10);
  EXPECT_EQ(HearFirstBoard(false), 0);
}

}  // namespace
