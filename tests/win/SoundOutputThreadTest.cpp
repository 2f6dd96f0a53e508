// The output drivers' threads against the rest: under ThreadSanitizer these show that no pull
// runs after Cleanup and that the emulation thread, the settings path and the driver never touch
// the same state unguarded. No Qt here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "../platform/SimulatedAudio.h"
#include "../platform/TempDir.h"
#include "../sound/FakeSources.h"
#include "SoundTestSources.h"
#include "framework/Config.h"
#include "machine/Beep.h"
#include "win/DriverDS.h"
#include "win/DriverDS2.h"
#include "win/DriverWO.h"
#include "win/WinSound.h"

namespace {

using Kind = PC8801::WinSound::DriverKind;

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

std::unique_ptr<WinSoundDriver::Driver> Make(Kind kind) {
  switch (kind) {
    case Kind::DS: return std::make_unique<WinSoundDriver::DriverDS>();
    case Kind::DS2: return std::make_unique<WinSoundDriver::DriverDS2>();
    case Kind::WO: return std::make_unique<WinSoundDriver::DriverWO>();
    case Kind::None: break;
  }
  return nullptr;
}

// Devices that pull on their own threads and real timer threads: the drivers run as they do
// with a sound card, and the test only stops them. Every thread that read the source must have
// ended when Cleanup returns; one still alive could read again at any later time.
TEST(SoundOutputThreads, NoPullAfterCleanup) {
  for (Kind kind : {Kind::DS, Kind::DS2, Kind::WO}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SimulatedAudio audio;
    audio.freeRunning = true;
    audio.realTimers = true;
    CounterSource source;
    std::unique_ptr<WinSoundDriver::Driver> driver = Make(kind);
    ASSERT_TRUE(driver->Init(&source, nullptr, 8000, 2, 50));
    ASSERT_TRUE(WaitFor([&] { return source.reads >= 5 && source.readers.Count() > 0; }));
    EXPECT_TRUE(driver->Cleanup());
    EXPECT_EQ(source.readers.Count(), 0) << "a thread that read the source outlived Cleanup";
    driver.reset();
  }
}

// The longest run of frames whose samples are all 0 in a recording's data, after skipFrames.
size_t LongestSilence(const std::string& wav, size_t skipFrames) {
  size_t longest = 0, run = 0;
  for (size_t at = 46 + 4 * skipFrames; at + 4 <= wav.size(); at += 4) {
    const bool zero = wav[at] == 0 && wav[at + 1] == 0 && wav[at + 2] == 0 && wav[at + 3] == 0;
    run = zero ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The whole chain on SDL's dummy device: an emulation thread paced by the host's clock renders
// the beeper's steady level at the end of every 16.66 ms frame, as the program does, while each
// driver in turn plays it. The tap records what the driver played: it must hold the level
// without a gap of 2 ms, and the output must never run dry.
//
// The test's emulation thread stands for the program's, and the host may hold it back: on a
// machine loaded by others it can wake a buffer's length late, and then any output runs dry. So
// it notes how late it ever woke; a recording with a gap while it woke more than a third of the
// buffer late is taken again (the machine, not the output, starved it), and one with a gap while
// it kept its cadence fails at once. The case is also run alone (RUN_SERIAL) so that the suite's
// own busy tests do not starve it.
TEST(SoundOutputThreads, BeeperPlaysWithoutGapsThroughEachDriverOnTheSdlDevice) {
  TempDir dir;
  FakeMachine machine;
  PC8801::WinSound sound;
  PC8801::Beep beep;
  std::recursive_mutex coreLock;
  ASSERT_TRUE(sound.Init(&machine, nullptr));
  ASSERT_TRUE(beep.Init());
  ASSERT_TRUE(beep.Connect(&sound));
  PC8801::Beep::SetLines(&beep, 0x40, 0x80);  // the sing level: a steady non-zero output

  std::atomic<bool> stop = false;
  std::atomic<int64_t> latestWake = 0;  // the longest a wake came late, in 10 us ticks
  std::thread emulation([&] {
    constexpr int64_t kFrameTicks = 1666;
    const auto start = std::chrono::steady_clock::now();
    int64_t ran = 0;  // ticks of 10 us
    while (!stop) {
      const int64_t due = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start).count() / 10;
      while (ran + kFrameTicks <= due + kFrameTicks && !stop) {  // frames begin when due
        std::lock_guard<std::recursive_mutex> core(coreLock);
        machine.Advance(kFrameTicks);
        sound.Update(nullptr);
        ran += kFrameTicks;
      }
      // How much longer than asked the host let it sleep: time the rendering itself takes
      // (a lock held too long by the output, say) does not count.
      const auto asleep = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const int64_t over = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - asleep).count() / 10 - 200;
      if (over > latestWake) latestWake = over;
    }
  });

  struct Case {
    uint32_t flag2;
    int32_t bufferMs;
    Kind kind;
  };
  const Case cases[] = {{0, 200, Kind::DS},
                        {Config::Flag2DSNotify, 100, Kind::DS2},
                        {Config::Flag2WaveOut, 200, Kind::WO}};
  constexpr int32_t kRate = 55467;
  constexpr int kAttempts = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Config config;
    InitConfig(&config);
    config.Sound = kRate;
    config.SoundBuffer = c.bufferMs;  // a change of output each time
    config.Flag2 = static_cast<int32_t>(c.flag2);
    {
      std::lock_guard<std::recursive_mutex> core(coreLock);  // as the settings path holds it
      sound.Configure(config);
    }
    ASSERT_EQ(sound.GetDriverKind(), c.kind);
    for (int attempt = 1;; ++attempt) {
      const std::string file = dir.File("flow.wav");
      const int64_t underrunsBefore = sound.GetUnderruns();
      latestWake = 0;
      ASSERT_TRUE(sound.StartRecording(file));
      EXPECT_TRUE(WaitFor([&] { return sound.GetDumpPipe().GetFramesWritten() > 2 * int32_t{kRate}; }));
      EXPECT_TRUE(sound.StopRecording());
      const int64_t lateMs = latestWake / 100;
      const std::string wav = TempDir::Read(file);
      ASSERT_GT(wav.size(), 46u + 2u * kRate * 4);
      const size_t silence = LongestSilence(wav, kRate / 5);
      const int64_t underruns = sound.GetUnderruns() - underrunsBefore;
      const bool gap = silence >= size_t{kRate} * 2 / 1000 || underruns != 0;
      if (kUnderThreadSanitizer) break;  // the chain runs for its races alone; skipped below
      if (gap && lateMs > c.bufferMs / 3 && attempt < kAttempts) {  // starved by the host
        std::printf("recording %d taken again: a gap while the emulation thread woke %lld ms late\n",
                    attempt, static_cast<long long>(lateMs));
        continue;
      }
      EXPECT_LT(silence, size_t{kRate} * 2 / 1000)
          << "a gap of 2 ms or more; the emulation thread woke at most " << lateMs << " ms late";
      EXPECT_EQ(underruns, 0) << "the emulation thread woke at most " << lateMs << " ms late";
      break;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> core(coreLock);
    sound.Cleanup();
  }
  stop = true;
  emulation.join();
  beep.Connect(nullptr);
  if (kUnderThreadSanitizer) {
    GTEST_SKIP() << "under ThreadSanitizer the host cannot keep real time: the chain ran through "
                    "each driver for data races, but its gaps and underruns were not checked";
  }
}

}  // namespace
