// The sound output front end: output choice, ring sizes, fallback and silence, over the
// simulated device (timers fired by hand, so no driver thread reads the converter unasked).
#include "win/WinSound.h"

#include <gtest/gtest.h>

#include "../platform/SimulatedAudio.h"
#include "../platform/TempDir.h"
#include "../sound/FakeSources.h"
#include "framework/Config.h"

namespace {

using Kind = PC8801::WinSound::DriverKind;

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    InitConfig(&config);
    ASSERT_TRUE(sound.Init(&machine, nullptr));
  }
  // What the converter counts as buffered: 0 without a ring.
  int32_t Buffered() { return sound.GetOutput()->GetFramesAvailable(); }
  void Apply(int32_t rate, int32_t ms, uint32_t flag2) {
    config.Sound = rate;
    config.SoundBuffer = ms;
    config.Flag2 = static_cast<int32_t>(flag2);
    sound.Configure(config);
  }

  SimulatedAudio audio;
  FakeMachine machine;
  PC8801::WinSound sound;
  Config config{};
};

// The ring is planned in input frames, so it does not depend on the rate: the looping drivers
// find their whole first pass primed as silence on top of the steady fill, the block driver (which
// starts on silent blocks of its own) the steady fill alone.
TEST_F(Output, RingPlannedPerDriverAndBuffer) {
  const PC8801::WinSound::OutputPlan loop = PC8801::WinSound::PlanOutput(44100, 200, false);
  const PC8801::WinSound::OutputPlan blocks = PC8801::WinSound::PlanOutput(44100, 200, true);
  EXPECT_EQ(loop.steady, blocks.steady);
  EXPECT_EQ(loop.fill.prime - loop.steady, 11094) << "200 ms at the mixing rate, rounded up";
  EXPECT_EQ(blocks.fill.prime, blocks.steady);
  EXPECT_EQ(loop.fill.resume, loop.steady);
  EXPECT_EQ(loop.ringFrames % 16, 0);
  EXPECT_GE(loop.ringFrames, loop.fill.prime + loop.steady);
  EXPECT_LT(PC8801::WinSound::PlanOutput(44100, 50, false).steady, loop.steady)
      << "a shorter buffer reads less at a time";
  EXPECT_EQ(PC8801::WinSound::PlanOutput(0, 200, false).ringFrames, 0);

  for (uint32_t rate : {55467u, 44100u, 8000u}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(PC8801::WinSound::PlanOutput(rate, 200, false).ringFrames, loop.ringFrames);
    Apply(static_cast<int32_t>(rate), 200, 0);
    EXPECT_EQ(sound.GetDriverKind(), Kind::DS);
    EXPECT_EQ(sound.GetDeviceRate(), rate);
    // The first pass took about 200 ms of the primed silence.
    EXPECT_NEAR(Buffered(), loop.steady, 80);
    Apply(static_cast<int32_t>(rate), 200, Config::Flag2WaveOut);
    EXPECT_EQ(sound.GetDriverKind(), Kind::WO);
    EXPECT_EQ(Buffered(), blocks.fill.prime);
    EXPECT_EQ(audio.OpenDevices(), 1u) << "the old driver is gone";
  }
}

TEST_F(Output, NoSoundMeansSilentWithoutDriver) {
  Apply(0, 200, 0);
  EXPECT_EQ(sound.GetDeviceRate(), 0u);
  EXPECT_EQ(sound.GetDriverKind(), Kind::None);
  EXPECT_EQ(Buffered(), 0);
  EXPECT_EQ(audio.created, 0);
  Apply(44100, 200, 0);
  EXPECT_EQ(sound.GetDriverKind(), Kind::DS);
  EXPECT_TRUE(sound.SetOutput(7999, 200, false));
  EXPECT_EQ(sound.GetDriverKind(), Kind::None);
  EXPECT_EQ(audio.OpenDevices(), 0u);
}

TEST_F(Output, SameRequestTwiceMakesOneDriver) {
  EXPECT_TRUE(sound.SetOutput(44100, 200, false));
  EXPECT_TRUE(sound.SetOutput(44100, 200, false));
  EXPECT_EQ(audio.created, 1);
  EXPECT_TRUE(sound.SetOutput(44100, 100, false));
  EXPECT_EQ(audio.created, 2);
  EXPECT_EQ(audio.OpenDevices(), 1u);
}

TEST_F(Output, NotificationDriverFallsBackToTheTimerDriver) {
  audio.failOpens = 1;
  EXPECT_TRUE(sound.SetOutput(44100, 200, false));  // preferred after construction
  EXPECT_EQ(sound.GetDriverKind(), Kind::DS);
  EXPECT_FALSE(sound.PrefersNotify());
  EXPECT_EQ(audio.Timers(), 1u);
  EXPECT_TRUE(sound.SetOutput(48000, 200, false));
  EXPECT_EQ(sound.GetDriverKind(), Kind::DS) << "the fallback holds for later requests";
  EXPECT_EQ(audio.created, 3);
  // Asked for again by the settings, it takes effect with the next change of output.
  Apply(48000, 200, Config::Flag2DSNotify);
  EXPECT_TRUE(sound.PrefersNotify());
  EXPECT_EQ(sound.GetDriverKind(), Kind::DS);
  Apply(44100, 200, Config::Flag2DSNotify);
  EXPECT_EQ(sound.GetDriverKind(), Kind::DS2);
}

TEST_F(Output, DriverThatCannotStartLeavesTheMachineSilent) {
  audio.failOpens = 2;  // the notification driver and its fallback
  EXPECT_TRUE(sound.SetOutput(44100, 200, false));
  EXPECT_EQ(sound.GetDriverKind(), Kind::None);
  EXPECT_EQ(Buffered(), 0);
  audio.failOpens = 1;
  EXPECT_TRUE(sound.SetOutput(44100, 200, true));
  EXPECT_EQ(sound.GetDriverKind(), Kind::None) << "the block driver has no fallback";
  EXPECT_EQ(Buffered(), 0);
}

// 8000 Hz for 15 ms gives a ring of 48 frames, less than the converter's window: the mixer
// cannot be rebuilt.
// The ring is planned from the buffer length in input frames, so even a buffer far below the
// settings' 50 ms gets a ring that holds the reads and the renders.
TEST_F(Output, ShortBufferStillGetsAWorkingRing) {
  EXPECT_TRUE(sound.SetOutput(44100, 200, false));
  EXPECT_TRUE(sound.SetOutput(8000, 15, false));
  EXPECT_EQ(sound.GetDriverKind(), Kind::DS2);
  EXPECT_EQ(sound.GetDeviceRate(), 8000u);
  EXPECT_GT(Buffered(), SamplingRateConverter::kWindow) << "the first pass left the steady fill";
}

TEST_F(Output, RecordingHoldsTheOutput) {
  TempDir dir;
  EXPECT_TRUE(sound.SetOutput(44100, 200, false));
  ASSERT_TRUE(sound.StartRecording(dir.File("out.wav")));
  EXPECT_FALSE(sound.StartRecording(dir.File("second.wav")));
  EXPECT_FALSE(sound.SetOutput(48000, 200, false));
  EXPECT_TRUE(sound.SetOutput(44100, 200, false)) << "unchanged";
  EXPECT_EQ(audio.created, 1);
  EXPECT_TRUE(sound.StopRecording());
  EXPECT_TRUE(sound.SetOutput(48000, 200, false));
  EXPECT_EQ(sound.GetDeviceRate(), 48000u);
}

// Init leaves the mixer silent at 8000 Hz without a request: a first request is a change even
// when it asks for the mixer's silent rate itself, and a recording refuses it.
TEST_F(Output, TheFirstRequestIsAChangeEvenForTheSilentRate) {
  TempDir dir;
  ASSERT_TRUE(sound.StartRecording(dir.File("out.wav")));
  EXPECT_FALSE(sound.SetOutput(100, 0, false));
  EXPECT_TRUE(sound.StopRecording());
  EXPECT_TRUE(sound.SetOutput(100, 0, false));
  EXPECT_EQ(sound.GetDriverKind(), Kind::None);
}

TEST_F(Output, CleanupStopsTheDriverAndSilencesTheMixer) {
  Apply(44100, 200, Config::Flag2WaveOut);
  ASSERT_EQ(audio.OpenDevices(), 1u);
  sound.Cleanup();
  EXPECT_EQ(sound.GetDriverKind(), Kind::None);
  EXPECT_EQ(audio.OpenDevices(), 0u);
  EXPECT_EQ(Buffered(), 0);
}

}  // namespace
