// Small sound sources for the sound tests.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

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
