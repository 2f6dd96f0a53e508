#include "sound/Sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeSources.h"
#include "framework/Config.h"

namespace {

constexpr int32_t kRing = 4096;

class Mixer : public ::testing::Test {
 protected:
  // Starts the mixer at the machine's current clock with a live output, and reads the ring
  // down to one filter window so that renders are not cut short by a full ring.
  void Start(uint32_t flags = 0) {
    ASSERT_TRUE(mixer.Init(&machine, 44100, kRing));
    Config config{};
    config.Flags = static_cast<int32_t>(flags);
    mixer.Configure(config);
    ASSERT_TRUE(mixer.Connect(&source));
    Drain();
  }
  void Drain() {
    std::vector<Sample> out(2 * kRing);
    mixer.GetOutput()->ReadFrames(out.data(), kRing);
    ASSERT_LE(mixer.GetOutput()->GetFramesAvailable(), 62);
  }
  // Moves the CPU clock on and updates; returns the frames rendered.
  int64_t Run(uint32_t clocks) {
    const int64_t before = source.rendered;
    machine.clock += clocks;
    mixer.Update(nullptr);
    return source.rendered - before;
  }

  FakeMachine machine;  // outlives the mixer, which holds an event in it
  PC8801::Sound mixer;
  CountingSourceL source;
};

// 10 ms at 4 MHz: 40000 x 1109 / 40 = 1109000 units of 1/2000 frame.
TEST_F(Mixer, TurnsClocksIntoFramesAndCarriesTheRemainder) {
  Start();
  EXPECT_EQ(Run(40000), 554);
  EXPECT_EQ(mixer.GetSampleRemainder(nullptr), 1000);
  EXPECT_EQ(Run(40000), 555);
  EXPECT_EQ(mixer.GetSampleRemainder(nullptr), 0);
  EXPECT_EQ(source.renders, 2);

  machine.soundClocksPerTick = 80;  // the same clocks at half the speed are half the time
  EXPECT_EQ(Run(40000), 277);
  EXPECT_EQ(mixer.GetSampleRemainder(nullptr), 500);
}

TEST_F(Mixer, UpdatesBelowTheThresholdAddUp) {
  struct {
    uint32_t flags;
    uint32_t threshold;
  } cases[] = {
      {0, 2000},
      {Config::FlagSoundInterval30, 100},
  };
  for (const auto& c : cases) {
    Start(c.flags);
    const uint32_t remainder = static_cast<uint32_t>(mixer.GetSampleRemainder(nullptr));
    EXPECT_EQ(Run(c.threshold / 2), 0) << c.threshold;
    EXPECT_EQ(Run(c.threshold / 2), 0) << c.threshold;  // exactly at the threshold: still not
    // One clock more renders the whole interval.
    const uint64_t units = (uint64_t{c.threshold + 1} * 1109 + 20) / 40 + remainder;
    EXPECT_EQ(Run(1), static_cast<int64_t>(units / 2000)) << c.threshold;
    EXPECT_EQ(mixer.GetSampleRemainder(nullptr), static_cast<int32_t>(units % 2000));
    mixer.Disconnect(&source);
  }
}

TEST_F(Mixer, KeepsOnePeriodicEventAndGivesItBackWhenDeleted) {
  Device probe(0);
  const auto freeSlots = [&] {
    int n = 0;
    while (machine.ScheduleEvent(1000000, &probe, [](IDevice*, int32_t) {}, 0, false)) n++;
    machine.CancelDeviceEvents(&probe);
    return n;
  };
  const int before = freeSlots();
  auto second = std::make_unique<PC8801::Sound>();
  ASSERT_TRUE(second->Init(&machine, 44100, kRing));
  EXPECT_EQ(freeSlots(), before - 1);
  ASSERT_TRUE(second->Init(&machine, 44100, kRing));
  EXPECT_EQ(freeSlots(), before - 1) << "initialised again: still one event";
  second.reset();
  EXPECT_EQ(freeSlots(), before);
  machine.Advance(100000);  // nothing of the deleted mixer fires
}

TEST_F(Mixer, ThresholdIs16UntilConfigured) {
  ASSERT_TRUE(mixer.Init(&machine, 44100, kRing));
  ASSERT_TRUE(mixer.Connect(&source));
  Drain();
  EXPECT_EQ(Run(16), 0);
  EXPECT_GT(Run(2000), 0);
}

TEST_F(Mixer, ElapsedClocksSurviveTheClockWrapping) {
  machine.clock = 0xFFFFF000u;
  Start();
  EXPECT_EQ(Run(40000), 554);  // the count wraps past 2^32 in between
  EXPECT_LT(machine.clock, 40000u);
  EXPECT_EQ(mixer.GetSampleRemainder(nullptr), 1000);
}

TEST_F(Mixer, ConnectTakesEachSourceOnceAndAnnouncesTheRate) {
  Start();
  EXPECT_EQ(source.rate, MixingRate);
  EXPECT_EQ(source.rateCalls, 1);
  EXPECT_FALSE(mixer.Connect(&source));
  EXPECT_EQ(source.rateCalls, 1);
  Run(40000);
  EXPECT_EQ(source.renders, 1);  // listed once

  ASSERT_TRUE(mixer.ConfigureOutput(100, 0));  // silent, and still announced
  EXPECT_EQ(source.rateCalls, 2);

  EXPECT_TRUE(mixer.Disconnect(&source));
  EXPECT_FALSE(mixer.Disconnect(&source));
  CountingSourceL stranger;
  EXPECT_FALSE(mixer.Disconnect(&stranger));
}

TEST_F(Mixer, MixesSourcesInConnectionOrderWithoutClipping) {
  CountingSourceL second;
  std::vector<const ISoundSource*> order;
  source.level = 30000;
  second.level = 30000;
  source.log = second.log = &order;
  ASSERT_TRUE(mixer.Init(&machine, 44100, kRing));
  mixer.Connect(&second);
  mixer.Connect(&source);
  std::vector<SampleL> out(2 * 8, 5);
  EXPECT_EQ(mixer.ReadFrames(out.data(), 8), 8);
  for (SampleL v : out) EXPECT_EQ(v, 60000);
  EXPECT_EQ(order, (std::vector<const ISoundSource*>{&second, &source}));

  std::vector<Sample> clipped(2 * 8);
  EXPECT_EQ(mixer.ReadFrames16(clipped.data(), 8), 8);
  for (Sample v : clipped) EXPECT_EQ(v, 32767);
}

TEST_F(Mixer, NoSourcesIsSilence) {
  ASSERT_TRUE(mixer.Init(&machine, 44100, kRing));
  std::vector<SampleL> out(2 * 64, 12345);
  EXPECT_EQ(mixer.ReadFrames(out.data(), 64), 64);
  for (SampleL v : out) ASSERT_EQ(v, 0);

  machine.clock += 400000;
  mixer.Update(nullptr);
  std::vector<Sample> heard(2 * 1000, 7);
  EXPECT_EQ(mixer.GetOutput()->ReadFrames(heard.data(), 1000), 1000);
  for (Sample v : heard) ASSERT_EQ(v, 0);
  EXPECT_EQ(mixer.GetSampleRate(), MixingRate);
  EXPECT_EQ(mixer.GetChannelCount(), 2);
}

TEST_F(Mixer, ASourceMayJoinAndUpdateBeforeInit) {
  ASSERT_TRUE(mixer.Connect(&source));
  EXPECT_EQ(source.rate, 0u);  // no rate before the output is configured
  EXPECT_TRUE(mixer.Update(&source));
  EXPECT_EQ(source.renders, 0);
  ASSERT_TRUE(mixer.Init(&machine, 44100, kRing));
  EXPECT_EQ(source.rate, MixingRate);
}

TEST_F(Mixer, AnOutputRateOf0IsRefused) {
  Start();
  EXPECT_FALSE(mixer.ConfigureOutput(0, kRing));
  EXPECT_EQ(Run(40000), 0);
  Sample out[2] = {7, 7};
  EXPECT_EQ(mixer.GetOutput()->ReadFrames(out, 1), 0);
  EXPECT_EQ(mixer.ReadFrames16(out, 1), 0);  // no mix buffer either
  EXPECT_EQ(out[0], 7);
  SampleL direct[2];
  EXPECT_EQ(mixer.ReadFrames(direct, 1), 1);  // rendering into the caller's buffer still works
}

TEST_F(Mixer, SilentOutputRendersNothing) {
  ASSERT_TRUE(mixer.Init(&machine, 8000, 0));
  ASSERT_TRUE(mixer.Connect(&source));
  machine.Advance(20000);  // four periodic events, 800000 clocks
  mixer.Update(nullptr);
  EXPECT_EQ(source.renders, 0);
  Sample out[2] = {7, 7};
  EXPECT_EQ(mixer.GetOutput()->ReadFrames(out, 1), 0);
  EXPECT_EQ(mixer.ReadFrames16(out, 1), 0);
  EXPECT_EQ(out[0], 7);
}

// After a long silent stretch the first render must cover only the time since the output came
// back, not the whole stretch (whose frame count would not even fit in 32 bits).
TEST_F(Mixer, EnablingAgainStartsFromTheCurrentClock) {
  ASSERT_TRUE(mixer.Init(&machine, 8000, 0));
  ASSERT_TRUE(mixer.Connect(&source));
  machine.clock += 3000000000u;  // 12.5 minutes at 4 MHz
  mixer.Update(nullptr);
  ASSERT_TRUE(mixer.ConfigureOutput(44100, kRing));
  Drain();
  EXPECT_EQ(Run(40000), 554);
  EXPECT_EQ(mixer.GetSampleRemainder(nullptr), 1000);
}

TEST_F(Mixer, AHugeIntervalStaysInRange) {
  Start();
  Run(40000);
  const int64_t frames = Run(0xFFFFFFF0u);  // as if no update came for 18 minutes
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, kRing);
  EXPECT_GE(mixer.GetSampleRemainder(nullptr), 0);
  EXPECT_LT(mixer.GetSampleRemainder(nullptr), 2000);
}

TEST_F(Mixer, PeriodicEventRendersWhenNoSourceUpdates) {
  Start();
  machine.Advance(4999);  // not yet due
  EXPECT_EQ(source.renders, 0);
  machine.Advance(1);  // 5000 ticks = 200000 clocks since the start
  EXPECT_EQ(source.renders, 1);
  EXPECT_EQ(source.rendered, 2772);  // 5000 x 1109 / 2000 = 2772.5
  EXPECT_EQ(mixer.GetSampleRemainder(nullptr), 1000);

  machine.Advance(4000);  // an update shortly before the next event leaves it nothing to do
  Run(0);
  const int renders = source.renders;
  machine.Advance(1000);
  EXPECT_EQ(source.renders, renders);
}

}  // namespace
