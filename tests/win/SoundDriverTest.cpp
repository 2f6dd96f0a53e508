// The three output drivers over the simulated device: the test moves the play cursor (Play) and,
// for the timer driver, fires the ticks; the notification and block drivers fill on their own
// threads, which the test waits for.
#include <gtest/gtest.h>

#include <memory>

#include "../platform/SimulatedAudio.h"
#include "SoundTestSources.h"
#include "win/DriverDS.h"
#include "win/DriverDS2.h"
#include "win/DriverWO.h"

namespace {

using WinSoundDriver::Driver;
using WinSoundDriver::DriverDS;
using WinSoundDriver::DriverDS2;
using WinSoundDriver::DriverWO;

enum class Kind { DS, DS2, WO };

std::unique_ptr<Driver> Make(Kind kind) {
  switch (kind) {
    case Kind::DS: return std::make_unique<DriverDS>();
    case Kind::DS2: return std::make_unique<DriverDS2>();
    case Kind::WO: return std::make_unique<DriverWO>();
  }
  return nullptr;
}

TEST(SoundDrivers, BufferSizesPerRateAndLength) {
  struct Row {
    uint32_t rate, ms, bytes, blockBytes, periodMs;
  };
  const Row rows[] = {
      {55467, 200, 44368, 11088, 40},  // the default: 2772 frames per block
      {8000, 50, 1600, 400, 10},       // the shortest buffer at the lowest rate
      {44100, 1000, 176400, 44100 & ~7u, 200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.ms << " ms");
    SimulatedAudio audio;
    CounterSource source;
    DriverDS ds;
    ASSERT_TRUE(ds.Init(&source, nullptr, r.rate, 2, r.ms));
    EXPECT_EQ(ds.GetBufferBytes(), r.bytes);
    EXPECT_EQ(audio.lastPeriodMs, r.periodMs);
    DriverDS2 ds2;
    ASSERT_TRUE(ds2.Init(&source, nullptr, r.rate, 2, r.ms));
    EXPECT_EQ(ds2.GetBufferBytes(), r.bytes);
    DriverWO wo;
    ASSERT_TRUE(wo.Init(&source, nullptr, r.rate, 2, r.ms));
    EXPECT_EQ(wo.GetBufferBytes(), r.blockBytes);
  }
}

TEST(SoundDrivers, InitRefusedWhilePlayingAndCleanupRepeats) {
  for (Kind kind : {Kind::DS, Kind::DS2, Kind::WO}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SimulatedAudio audio;
    CounterSource source;
    std::unique_ptr<Driver> driver = Make(kind);
    ASSERT_TRUE(driver->Init(&source, nullptr, 8000, 2, 50));
    EXPECT_TRUE(driver->IsPlaying());
    EXPECT_FALSE(driver->Init(&source, nullptr, 8000, 2, 50));
    EXPECT_TRUE(driver->Cleanup());
    EXPECT_FALSE(driver->IsPlaying());
    EXPECT_EQ(audio.OpenDevices(), 0u);
    EXPECT_EQ(audio.Timers(), 0u);
    EXPECT_TRUE(driver->Cleanup());
  }
}

TEST(SoundDrivers, InitFailsCleanlyWithoutADevice) {
  for (Kind kind : {Kind::DS, Kind::DS2, Kind::WO}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SimulatedAudio audio;
    CounterSource source;
    audio.failOpens = 1;
    std::unique_ptr<Driver> driver = Make(kind);
    EXPECT_FALSE(driver->Init(&source, nullptr, 8000, 2, 50));
    driver.reset();
    EXPECT_EQ(audio.OpenDevices(), 0u);
    EXPECT_EQ(source.reads, 0);
  }
  {
    // Frames of another channel count would not fit the buffer.
    SimulatedAudio audio;
    CounterSource mono;
    mono.channels = 1;
    DriverDS ds;
    EXPECT_FALSE(ds.Init(&mono, nullptr, 8000, 2, 50));
  }
  {
    SimulatedAudio audio;
    audio.failTimers = true;
    CounterSource source;
    DriverDS ds;
    EXPECT_FALSE(ds.Init(&source, nullptr, 8000, 2, 50));
    EXPECT_FALSE(ds.IsPlaying());
    ds.Cleanup();
    EXPECT_EQ(audio.OpenDevices(), 0u);
  }
}

// 8000 Hz, 50 ms: a loop of 1600 bytes, 400 frames.
class TimerDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver.Init(&source, nullptr, 8000, 2, 50));
    device = audio.Last();
    ASSERT_NE(device, nullptr);
  }
  std::vector<std::pair<Sample, Sample>> Play(uint32_t bytes) { return FramesOf(device->Play(bytes)); }

  SimulatedAudio audio;
  CounterSource source;
  DriverDS driver;
  SimulatedDevice* device = nullptr;
};

TEST_F(TimerDriver, PlaysTheSourceInOrderAcrossTheWrap) {
  // Init wrote from one frame in up to the cursor at 0: all but the first frame.
  EXPECT_EQ(source.next, 399);
  EXPECT_EQ(source.reads, 1);
  std::vector<std::pair<Sample, Sample>> out;
  for (int i = 0; i < 3; ++i) {
    auto part = Play(600);
    out.insert(out.end(), part.begin(), part.end());
    audio.FireTimers();
  }
  EXPECT_EQ(source.reads, 5) << "the last fill spans the end: two regions";
  auto part = Play(1200);
  out.insert(out.end(), part.begin(), part.end());
  ASSERT_EQ(out.size(), 750u);
  EXPECT_TRUE(Silent({out[0]}));
  EXPECT_TRUE(Counts({out.begin() + 1, out.end()}, 0));
}

TEST_F(TimerDriver, NothingWrittenWhileTheCursorStands) {
  audio.FireTimers();
  audio.FireTimers();
  EXPECT_EQ(source.reads, 1);
  Play(4);
  audio.FireTimers();
  EXPECT_EQ(source.reads, 2);
  EXPECT_EQ(source.next, 400);
}

TEST_F(TimerDriver, ShortReadLeavesSilenceNotLastPassSamples) {
  Play(800);           // frames 0..198 of the first pass
  audio.FireTimers();  // 399..598 at 0..800
  Play(800);           // 800..1600 has played and still holds 199..398
  source.limit = 10;
  audio.FireTimers();  // 800..1600 again: 10 frames delivered, 190 missing
  EXPECT_TRUE(Counts(Play(800), 399));
  const auto second = Play(800);
  EXPECT_TRUE(Counts({second.begin(), second.begin() + 10}, 599));
  EXPECT_TRUE(Silent({second.begin() + 10, second.end()}));
}

TEST_F(TimerDriver, TickDuringAFillReturnsAtOnce) {
  int nested = 0;
  source.onRead = [&] {
    if (nested++ == 0) DriverDS::TimerProc(&driver);  // the next tick arrives mid-fill
  };
  Play(400);
  audio.FireTimers();
  EXPECT_EQ(source.reads, 2) << "the tick inside the fill read nothing";
  EXPECT_EQ(source.next, 499);
  source.onRead = nullptr;
  Play(400);
  audio.FireTimers();
  EXPECT_EQ(source.next, 599) << "busy was released after the fill";
}

TEST_F(TimerDriver, LostBufferIsRestoredRefilledFromZeroAndPlayedAgain) {
  Play(800);
  device->Lose();
  audio.failOpens = 1;
  audio.FireTimers();
  EXPECT_EQ(source.reads, 1) << "a failed restore skips the tick";
  audio.FireTimers();
  EXPECT_EQ(device->opens, 2);
  EXPECT_EQ(source.next, 399 + 400) << "the whole restored loop is written";
  EXPECT_FALSE(device->IsPaused()) << "and plays again";
  EXPECT_TRUE(Counts(Play(1600), 399));
  audio.FireTimers();
  EXPECT_EQ(source.next, 799) << "a full lap between two ticks looks like a standing cursor";
  Play(400);
  audio.FireTimers();
  EXPECT_EQ(source.next, 899);
}

class NotifyDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver.Init(&source, nullptr, 8000, 2, 50));
    device = audio.Last();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(source.next, 399) << "Init wrote the first pass";
  }
  std::vector<std::pair<Sample, Sample>> Play(uint32_t bytes) { return FramesOf(device->Play(bytes)); }

  SimulatedAudio audio;
  CounterSource source;
  DriverDS2 driver;
  SimulatedDevice* device = nullptr;
};

TEST_F(NotifyDriver, EachQuarterWakesTheThreadToRefill) {
  const auto first = Play(400);  // reaches the notification at 400
  EXPECT_TRUE(Silent({first[0]}));
  EXPECT_TRUE(Counts({first.begin() + 1, first.end()}, 0));
  ASSERT_TRUE(WaitFor([&] { return source.next == 499; }));
  EXPECT_TRUE(Counts(Play(1200), 99));
  ASSERT_TRUE(WaitFor([&] { return source.next == 799; }));
  EXPECT_TRUE(Counts(Play(1600), 399));
}

TEST_F(NotifyDriver, LostBufferIsRestoredAndRefilledFromTheOldWritePosition) {
  Play(400);
  ASSERT_TRUE(WaitFor([&] { return source.next == 499; }));  // written up to 400
  device->Lose();  // no notification comes now: the wait's time-out brings the restore
  ASSERT_TRUE(WaitFor([&] { return source.next == 799; })) << "400..1600 refilled";
  EXPECT_EQ(device->opens, 2);
  EXPECT_TRUE(WaitFor([&] { return !device->IsPaused(); }));
  EXPECT_TRUE(Silent(Play(400))) << "the restored memory before the old write position";
  EXPECT_TRUE(Counts(Play(1200), 499));
}

// The block thread requeues a block shortly after its frames are read, so the test plays in small
// steps and checks the order of what it heard: every frame once, in order, silence between them
// only where the queue ran dry, and never a frame of an earlier pass.
TEST(BlockDriver, PrimesSilenceThenRefillsEachPlayedBlock) {
  SimulatedAudio audio;
  CounterSource source;
  DriverWO driver;
  ASSERT_TRUE(driver.Init(&source, nullptr, 8000, 2, 50));  // four blocks of 100 frames
  SimulatedDevice* device = audio.Last();
  EXPECT_EQ(source.reads, 0) << "the first four blocks are silence";
  EXPECT_TRUE(Silent(FramesOf(device->Play(1600))));
  std::vector<std::pair<Sample, Sample>> heard;
  auto hear = [&](size_t frames) {
    return WaitFor([&] {
      for (const auto& f : FramesOf(device->Play(200))) {
        if (f.first != 0 || f.second != 0) heard.push_back(f);
      }
      return heard.size() >= frames;
    });
  };
  ASSERT_TRUE(hear(800));
  source.limit = 30;  // short reads now: the rest of each block must be silence, not the last pass
  ASSERT_TRUE(hear(1400));  // past the four full blocks still queued
  EXPECT_TRUE(Counts(heard, 0));
  EXPECT_GT(source.asked, source.next);
}

}  // namespace
