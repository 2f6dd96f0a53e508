// The emulation thread changes the sources and renders them; the output thread only reads the
// converter. Run under ThreadSanitizer this shows that the two never touch the same state
// unguarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeSources.h"
#include "framework/Config.h"
#include "machine/Beep.h"
#include "sound/Sound.h"

namespace {

// A source with plain state, changed by the emulation thread the way a chip's registers are.
class PlainSource final : public ISoundSource {
 public:
  bool Connect(ISoundControl*) override { return true; }
  bool SetSampleRate(uint32_t) override { return true; }
  void AddSamples(SampleL* dest, int32_t frames) override {
    if (std::this_thread::get_id() != renderThread) ++foreignRenders;
    ++renders;
    for (int32_t i = 0; i < 2 * frames; ++i) dest[i] += level;
  }
  int32_t level = 0;
  std::thread::id renderThread;
  int renders = 0;
  std::atomic<int> foreignRenders = 0;
};

TEST(SoundThreads, OutputThreadNeverRendersTheSources) {
  FakeMachine machine;
  PC8801::Sound mixer;
  PC8801::Beep beep;
  PlainSource chip;
  std::recursive_mutex coreLock;

  ASSERT_TRUE(mixer.Init(&machine, 44100, 2048));
  mixer.Configure(Config{});
  ASSERT_TRUE(beep.Init());
  beep.Connect(&mixer);
  ASSERT_TRUE(mixer.Connect(&chip));
  SoundSource* output = mixer.GetOutput();

  std::atomic<bool> done = false;
  std::atomic<int> loudest = 0;
  std::thread out([&] {
    std::vector<Sample> buffer(2 * 256);
    while (!done || output->GetFramesAvailable() > SamplingRateConverter::kWindow + 1) {
      EXPECT_EQ(output->ReadFrames(buffer.data(), 256), 256);
      for (Sample v : buffer) loudest = std::max<int>(loudest, v);
      std::this_thread::yield();
    }
  });
  std::thread emulation([&] {
    chip.renderThread = std::this_thread::get_id();
    // At least 3 emulated seconds, and on until the output has heard the sound (the ring
    // takes pushed frames only as fast as the reader frees it).
    for (int i = 0; i < 3000 || (loudest <= 8000 && i < 1000000); ++i) {
      {
        std::lock_guard<std::recursive_mutex> core(coreLock);
        machine.Advance(100);  // 1 ms at 4 MHz
        if (i % 20 == 0) {
          const bool on = (i / 20) % 2 == 1;
          mixer.Update(&chip);
          chip.level = on ? 3000 : 0;
          PC8801::Beep::SetLines(&beep, 0x40, on ? 0x80 : 0x00);
        }
      }
      std::this_thread::yield();
    }
  });
  emulation.join();
  done = true;
  out.join();

  EXPECT_EQ(chip.foreignRenders, 0);
  EXPECT_GT(chip.renders, 0);
  EXPECT_GT(loudest, 8000);  // the sing level and the chip together reached the output
  beep.Connect(nullptr);
}

}  // namespace
