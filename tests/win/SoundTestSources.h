// Sources and helpers for the sound output tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "../platform/LiveThreads.h"
#include "sound/SoundSource.h"

// Frame k is {v, -v} with v = k % 30000 + 1: never silent, and every frame tells its number.
class CounterSource final : public SoundSource {
 public:
  static Sample Value(int64_t k) { return static_cast<Sample>(k % 30000 + 1); }

  int32_t ReadFrames(Sample* dest, int32_t frames) override {
    ++reads;
    readers.Note();
    if (onRead) onRead();
    const int32_t n = std::min(frames, limit.load());
    for (int32_t i = 0; i < n; ++i) {
      const Sample v = Value(next + i);
      dest[2 * i] = v;
      dest[2 * i + 1] = static_cast<Sample>(-v);
    }
    next += n;
    asked += frames;
    return n;
  }
  uint32_t GetSampleRate() override { return 8000; }
  int32_t GetChannelCount() override { return channels; }
  int32_t GetFramesAvailable() override { return 0x7FFFFFFF; }

  std::atomic<int> reads = 0;
  std::atomic<int64_t> next = 0;       // number of the next frame handed out
  std::atomic<int64_t> asked = 0;      // frames asked for
  std::atomic<int32_t> limit = 0x7FFFFFFF;  // at most so many frames per read
  LiveThreads readers;                 // threads other than the test's that read
  int32_t channels = 2;
  std::function<void()> onRead;        // runs at the start of every read
};

// Stereo frames of played bytes.
inline std::vector<std::pair<Sample, Sample>> FramesOf(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<Sample, Sample>> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    std::memcpy(&out[i].first, &bytes[4 * i], 2);
    std::memcpy(&out[i].second, &bytes[4 * i + 2], 2);
  }
  return out;
}

// Checks that frames are CounterSource frames first, first + 1, ...
inline ::testing::AssertionResult Counts(const std::vector<std::pair<Sample, Sample>>& frames,
                                         int64_t first) {
  for (size_t i = 0; i < frames.size(); ++i) {
    const Sample v = CounterSource::Value(first + static_cast<int64_t>(i));
    if (frames[i].first != v || frames[i].second != -v) {
      return ::testing::AssertionFailure()
             << "frame " << i << " is {" << frames[i].first << ", " << frames[i].second
             << "}, not frame " << first + static_cast<int64_t>(i) << " {" << v << ", " << -v << "}";
    }
  }
  return ::testing::AssertionSuccess();
}

inline bool Silent(const std::vector<std::pair<Sample, Sample>>& frames) {
  return std::all_of(frames.begin(), frames.end(),
                     [](const auto& f) { return f.first == 0 && f.second == 0; });
}

template <typename Pred>
bool WaitFor(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
