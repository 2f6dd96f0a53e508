// The sound output front end: output choice, ring sizes, fallback and silence, over the
// simulated device (timers fired by hand, so no driver thread reads the converter unasked).
#include "win/WinSound.h"

#include <gtest/gtest.h>

#include "../platform/SimulatedAudio.h"
#include "../platform/TempDir.h"
#include "../sound/FakeSources.h"
#include "win/Config.h"

namespace {

using Kind = PC8801::WinSound::DriverKind;

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    InitConfig(&config);
    ASSERT_TRUE(sound.Init(&machine, nullptr));
  }
  // The converter's ring: right after a rebuild, before any read, it counts all but one filter
  // window as buffered. (The play-buffer drivers read their first pass at once; the block driver
  // starts with silence.)
  int32_t Ring() {
    const int32_t buffered = sound.GetOutput()->GetFramesAvailable();
    return buffered == 0 ? 0 : buffered + SamplingRateConverter::kWindow;
  }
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

TEST_F(Output, RingPerRateAndDriver) {
  struct Row {
    uint32_t rate;
    int32_t frames;      // play-buffer drivers
    int32_t waveFrames;  // block driver
  };
  const Row rows[] = {{55467, 5536, 11088}, {44100, 4400, 8816}, {8000, 800, 1600}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    EXPECT_EQ(PC8801::WinSound::OutputFrames(r.rate, 200, false), r.frames);
    EXPECT_EQ(PC8801::WinSound::OutputFrames(r.rate, 200, true), r.waveFrames);
    Apply(static_cast<int32_t>(r.rate), 200, 0);
    EXPECT_EQ(sound.GetDriverKind(), Kind::DS);
    EXPECT_EQ(sound.GetDeviceRate(), r.rate);
    Apply(static_cast<int32_t>(r.rate), 200, Config::Flag2WaveOut);
    EXPECT_EQ(sound.GetDriverKind(), Kind::WO);
    EXPECT_EQ(Ring(), r.waveFrames);
    EXPECT_EQ(audio.OpenDevices(), 1u) << "the old driver is gone";
  }
}

TEST_F(Output, NoSoundMeansSilentWithoutDriver) {
  Apply(0, 200, 0);
  EXPECT_EQ(sound.GetDeviceRate(), 0u);
  EXPECT_EQ(sound.GetDriverKind(), Kind::None);
  EXPECT_EQ(Ring(), 0);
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
  EXPECT_EQ(Ring(), 0);
  audio.failOpens = 1;
  EXPECT_TRUE(sound.SetOutput(44100, 200, true));
  EXPECT_EQ(sound.GetDriverKind(), Kind::None) << "the block driver has no fallback";
  EXPECT_EQ(Ring(), 0);
}

// 8000 Hz for 15 ms gives a ring of 48 frames, less than the converter's window: the mixer
// cannot be rebuilt.
TEST_F(Output, FailedMixerRebuildIsNotRemembered) {
  EXPECT_TRUE(sound.SetOutput(44100, 200, false));
  EXPECT_FALSE(sound.SetOutput(8000, 15, false));
  EXPECT_EQ(sound.GetDriverKind(), Kind::None);
  EXPECT_EQ(sound.GetDeviceRate(), 0u);
  EXPECT_FALSE(sound.SetOutput(8000, 15, false)) << "tried again, not taken as unchanged";
  EXPECT_TRUE(sound.SetOutput(44100, 200, false));
  EXPECT_EQ(sound.GetDriverKind(), Kind::DS2) << "the earlier request is rebuilt, not skipped";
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

TEST_F(Output, CleanupStopsTheDriverAndSilencesTheMixer) {
  Apply(44100, 200, Config::Flag2WaveOut);
  ASSERT_EQ(audio.OpenDevices(), 1u);
  sound.Cleanup();
  EXPECT_EQ(sound.GetDriverKind(), Kind::None);
  EXPECT_EQ(audio.OpenDevices(), 0u);
  EXPECT_EQ(Ring(), 0);
}

}  // namespace
