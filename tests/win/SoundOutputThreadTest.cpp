// The output drivers' threads against the rest: under ThreadSanitizer these show that no pull
// runs after Cleanup and that the emulation thread, the settings path and the driver never touch
// the same state unguarded. No Qt here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "../platform/SimulatedAudio.h"
#include "../platform/TempDir.h"
#include "../sound/FakeSources.h"
#include "SoundTestSources.h"
#include "machine/Beep.h"
#include "win/Config.h"
#include "win/DriverDS.h"
#include "win/DriverDS2.h"
#include "win/DriverWO.h"
#include "win/WinSound.h"

namespace {

using Kind = PC8801::WinSound::DriverKind;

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
// with a sound card, and the test only stops them.
TEST(SoundOutputThreads, NoPullAfterCleanup) {
  for (Kind kind : {Kind::DS, Kind::DS2, Kind::WO}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SimulatedAudio audio;
    audio.freeRunning = true;
    audio.realTimers = true;
    CounterSource source;
    std::unique_ptr<WinSoundDriver::Driver> driver = Make(kind);
    ASSERT_TRUE(driver->Init(&source, nullptr, 8000, 2, 50));
    ASSERT_TRUE(WaitFor([&] { return source.reads >= 5; }));
    EXPECT_TRUE(driver->Cleanup());
    source.afterCleanup = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // more than a timer period
    EXPECT_EQ(source.readsAfterCleanup, 0);
    driver.reset();
  }
}

// The whole chain on SDL's dummy device: an emulation thread renders the beeper into the mixer
// while each driver in turn plays it; the tap shows that samples flow.
TEST(SoundOutputThreads, BeeperFlowsThroughEachDriverOnTheSdlDevice) {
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
  std::thread emulation([&] {
    while (!stop) {
      {
        std::lock_guard<std::recursive_mutex> core(coreLock);
        machine.Advance(100);  // 1 ms
        sound.Update(nullptr);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  struct Case {
    uint32_t flag2;
    Kind kind;
  };
  const Case cases[] = {{0, Kind::DS}, {Config::Flag2DSNotify, Kind::DS2}, {Config::Flag2WaveOut, Kind::WO}};
  int rate = 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Config config;
    InitConfig(&config);
    config.Sound = rate++;  // a change of output each time
    config.SoundBuffer = 100;
    config.Flag2 = static_cast<int32_t>(c.flag2);
    {
      std::lock_guard<std::recursive_mutex> core(coreLock);  // as the settings path holds it
      sound.Configure(config);
    }
    ASSERT_EQ(sound.GetDriverKind(), c.kind);
    const std::string file = dir.File("flow.wav");
    ASSERT_TRUE(sound.StartRecording(file));
    EXPECT_TRUE(WaitFor([&] { return sound.GetDumpPipe().GetFramesWritten() > 4410; }));
    EXPECT_TRUE(sound.StopRecording());
    EXPECT_GT(TempDir::Read(file).size(), 46u + 4410 * 4);
  }
  {
    std::lock_guard<std::recursive_mutex> core(coreLock);
    sound.Cleanup();
  }
  stop = true;
  emulation.join();
  beep.Connect(nullptr);
}

}  // namespace
