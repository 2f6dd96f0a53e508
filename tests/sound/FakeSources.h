// Small sound sources for the sound tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "framework/Scheduler.h"
#include "sound/SoundSource.h"

// A SoundSourceL at MixingRate whose frame i is gen(i) on both channels (or gen(i), -gen(i)).
class GeneratorL final : public SoundSourceL {
 public:
  explicit GeneratorL(std::function<int32_t(int64_t)> g, bool invertRight = false)
      : gen(std::move(g)), invert(invertRight) {}
  int32_t ReadFrames(SampleL* dest, int32_t frames) override {
    ++calls;
    for (int32_t i = 0; i < frames; ++i, ++produced) {
      const int32_t v = gen(produced);
      dest[2 * i] = v;
      dest[2 * i + 1] = invert ? -v : v;
    }
    return frames;
  }
  uint32_t GetSampleRate() override { return rate; }
  int32_t GetChannelCount() override { return channels; }
  int32_t GetFramesAvailable() override { return 0x7FFFFFFF; }

  std::function<int32_t(int64_t)> gen;
  bool invert;
  uint32_t rate = MixingRate;
  int32_t channels = 2;
  int64_t produced = 0;  // frames handed out so far
  int calls = 0;
};

// A machine for the mixer: a real Scheduler whose CPU runs clocksPerTick clocks per tick, and
// the CPU clock count the mixer reads.
class FakeMachine final : public Scheduler, public ICPUTime {
 public:
  FakeMachine() { Init(); }
  int32_t RunSlice(int32_t ticks) override {
    const int32_t run = ticks > 0 ? ticks : 1;
    clock += static_cast<uint32_t>(run) * static_cast<uint32_t>(clocksPerTick);
    return run;
  }
  void TruncateSlice(int32_t) override {}
  int32_t GetSliceTicks() override { return 0; }
  int32_t GetClockCount() override { return static_cast<int32_t>(clock); }
  int32_t GetClocksPerTick() override { return clocksPerTick; }

  uint32_t clock = 0;
  int32_t clocksPerTick = 40;
  int32_t soundClocksPerTick = 40;
};

// A source that records how many frames it rendered and adds a constant level.
class CountingSourceL final : public ISoundSource {
 public:
  bool Connect(ISoundControl*) override { return true; }
  bool SetSampleRate(uint32_t r) override {
    rate = r;
    ++rateCalls;
    return true;
  }
  void AddSamples(SampleL* dest, int32_t frames) override {
    ++renders;
    rendered += frames;
    if (log != nullptr) log->push_back(this);
    for (int32_t i = 0; i < 2 * frames; ++i) dest[i] += level;
  }
  uint32_t rate = 0;
  int rateCalls = 0;
  int renders = 0;
  int64_t rendered = 0;
  int32_t level = 0;
  std::vector<const ISoundSource*>* log = nullptr;  // appends itself at each render
};
