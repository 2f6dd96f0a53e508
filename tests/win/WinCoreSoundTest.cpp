// The sound output inside the host core: Init leaves it silent, Configure starts the driver the
// settings ask for.
#include <gtest/gtest.h>

#include "../platform/SimulatedAudio.h"
#include "CoreFixture.h"
#include "framework/Config.h"
#include "framework/Error.h"
#include "machine/Key.h"
#include "win/WinCore.h"

namespace {

using Kind = PC8801::WinSound::DriverKind;

TEST(WinCoreSound, InitIsSilentAndConfigureStartsTheOutput) {
  SimulatedAudio audio;
  ProgramFolder folder{true};
  MemoryDraw draw;
  // The core is declared after the draw object and the keyboard whose addresses Init receives, so
  // it is destroyed before them, and the simulated audio, declared first, outlives them all.
  PC8801::CKey keyboard;
  WinCore core;
  ASSERT_TRUE(keyboard.Init(nullptr));
  ASSERT_TRUE(core.Init(&draw, nullptr, &keyboard, nullptr)) << Error::GetText();
  EXPECT_EQ(core.GetSound().GetDriverKind(), Kind::None);
  EXPECT_EQ(audio.created, 0);

  Config config;
  InitConfig(&config);  // 55467 Hz, 200 ms, the timer driver
  core.Configure(&config);
  EXPECT_EQ(core.GetSound().GetDriverKind(), Kind::DS);
  EXPECT_EQ(core.GetSound().GetDeviceRate(), 55467u);
  ASSERT_NE(audio.Last(), nullptr);
  EXPECT_EQ(audio.Last()->format.rate, 55467u);
  EXPECT_EQ(audio.Last()->format.channels, 2u);

  // A rate of 0 turns the output off: the kind goes back to None and the device opened for 55467
  // Hz must be closed as well.
  config.Sound = 0;
  core.Configure(&config);
  EXPECT_EQ(core.GetSound().GetDriverKind(), Kind::None);
  EXPECT_EQ(audio.OpenDevices(), 0u);
  config.Sound = 44100;
  // The flag is added to the defaults, so the rate of 44100 restarts the output and the flag alone
  // turns the choice from DS to WO.
  config.Flag2 |= Config::Flag2WaveOut;
  core.Configure(&config);
  EXPECT_EQ(core.GetSound().GetDriverKind(), Kind::WO);
  core.Cleanup();
}

}  // namespace
