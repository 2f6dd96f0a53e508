// Sampling-rate converter: the mixer's int32 stereo frames at MixingRate in, int16 stereo frames
// at the host's output rate out.
//
//   filter   polyphase low-pass, Kaiser-windowed sinc (beta 10), 31 taps per phase, up + 1
//            phases; up/down is out/in reduced, with 55467 Hz taken as 166400/3, and both halved
//            (rounding up) while up > 500 and down >= 100
//   ring     input frames between the producer (Refill, from the mixer's Update on the
//            emulation thread) and the reader (ReadFrames, on the output thread); one slot always
//            stays empty; Refill never overwrites unread frames
//   lock     guards the ring and the filter; taken before the mixer's lock
//
// The reader never renders the sources itself: the sources change state on the emulation thread,
// so rendering them from the output thread would race with those changes. When the ring holds
// less than one filter window, the reader pads it with silence and goes on; the frames the
// emulation pushes later follow that silence.
//
// Not done: the "discard unread frames" mode (Refill always keeps unread frames).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sound/SoundSource.h"

class SamplingRateConverter final : public SoundSource {
 public:
  static constexpr int32_t kTaps = 31;                // taps per phase
  static constexpr int32_t kWindow = 2 * kTaps - 1;   // input frames one output frame reads

  SamplingRateConverter();
  ~SamplingRateConverter();

  // Rebuilds the ring (frames input frames, zeroed) and the filter for outputRate. A null source
  // leaves the converter inert and succeeds. Refuses an output rate of 0 and a ring that cannot
  // hold one filter window plus the empty slot.
  bool Init(SoundSourceL* source, int32_t frames, uint32_t outputRate);
  // Pulls up to `frames` frames from the source into the free part of the ring; returns the
  // number stored.
  int32_t Refill(int32_t frames);
  void ReleaseBuffers();

  int32_t ReadFrames(Sample* dest, int32_t frames) override;
  uint32_t GetSampleRate() override;
  int32_t GetChannelCount() override;
  int32_t GetFramesAvailable() override;  // input frames buffered

  static double BesselI0(double x);

 private:
  int32_t Buffered() const { return (writePos - readPos + ringFrames) % ringFrames; }
  int32_t RefillLocked(int32_t frames);
  void PadSilenceLocked();
  bool BuildFilter(uint32_t rate);
  void FilterFrame(Sample* out) const;

  SoundSourceL* source = nullptr;
  std::unique_ptr<int32_t[]> ring;      // ringFrames x channels, interleaved per frame
  int32_t ringFrames = 0;
  int32_t readPos = 0;                  // oldest frame of the current filter window
  int32_t writePos = 0;                 // where the next pulled frame goes
  std::atomic<int32_t> channels = 0;
  static constexpr bool keepUnread = true;
  std::unique_ptr<float[]> filter;      // (up + 1) phases x kTaps: filter[p][j] = h(p + j * up)
  int32_t filterSpan = 0;               // kTaps x up: the Kaiser window's length in up-steps
  int32_t phase = 0;                    // 0..up-1: next output's offset before frame 31, in 1/up
  int32_t up = 0;
  int32_t down = 0;
  std::atomic<uint32_t> outputRate = 0;
  mutable std::recursive_mutex lock;
};
