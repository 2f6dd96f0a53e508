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
// The fast path: the ring holds floats, converted once as frames arrive, with the first 64
// frames mirrored past its end so that every window is one contiguous run of floats; each phase
// has its 61 taps laid out once more in window order, each tap twice (left, right) and padded
// with zeros to 64, so one output frame is 16 products of eight floats summed in four
// independent accumulators (two SSE2 vectors each on baseline x86-64, one AVX2 vector where
// cpu::UseAVX2 says so). The sums differ from a serial sum only by float rounding.
//
// The reader never renders the sources itself: the sources change state on the emulation thread,
// so rendering them from the output thread would race with those changes. The emulation keeps
// the ring filled ahead of the reader instead, and the converter holds the fill steady:
//
//   prime      after Init the ring counts `prime` frames of silence as buffered, so the first
//              renders arrive behind that much latency
//   underrun   when less than one filter window is left, the reader writes silence for the rest
//              of the call and leaves the ring alone (nothing is ever padded into it, so frames
//              already rendered keep their place); it reads again once `resume` frames are
//              buffered, so the latency after an underrun is the planned one again. An underrun
//              after frames were rendered is counted (GetUnderruns), and every frame written as
//              silence for it too (GetPaddedFrames).
//   hold       the emulated clock and the output device's clock drift apart, and the reduced
//              ratio is not exactly the two rates (44100 Hz consumes 55425 frames a second of
//              the 55467 made). The reader notes the lowest fill after its reads over each
//              `period` input frames; when that low-water mark leaves [lowWater, lowWater +
//              band], it steers it back to the band's middle over the next period by skipping
//              or repeating single input frames, at most one in kHoldSpacing (0.8 %), which is
//              inaudible. Without a plan the ring primes with all but one window, resumes
//              after an underrun as soon as it holds one, and nothing is held.
//
// Not done: the "discard unread frames" mode (Refill always keeps unread frames).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/CpuPaths.h"
#include "sound/SoundSource.h"

class SamplingRateConverter final : public SoundSource {
 public:
  static constexpr int32_t kTaps = 31;                // taps per phase
  static constexpr int32_t kWindow = 2 * kTaps - 1;   // input frames one output frame reads

  static constexpr int32_t kMirror = kWindow + 3;     // frames mirrored past the ring's end
  static constexpr int32_t kLaneTaps = 2 * kMirror;   // floats per phase in stereoTaps
  static constexpr int32_t kHoldSpacing = 128;       // input frames per skipped or repeated one

  // How the ring's fill is held, in input frames (see above).
  struct FillPlan {
    int32_t prime = 0;     // silence counted as buffered after Init
    int32_t resume = 0;    // buffered before reading resumes after an underrun (0: prime,
                           // or one window without a plan)
    int32_t lowWater = 0;  // the lowest fill after a read that the hold aims for
    int32_t band = 0;      // the hold acts when the low-water mark leaves lowWater + [0, band]
    int32_t period = 0;    // input frames read per measurement of the low-water mark
  };

  SamplingRateConverter();
  ~SamplingRateConverter();

  // Rebuilds the ring (frames input frames, zeroed) and the filter for outputRate. A null source
  // leaves the converter inert and succeeds. Refuses an output rate of 0 and a ring that cannot
  // hold one filter window plus the empty slot. A plan whose prime does not fit is cut to the
  // ring.
  bool Init(SoundSourceL* source, int32_t frames, uint32_t outputRate, const FillPlan& plan);
  bool Init(SoundSourceL* source, int32_t frames, uint32_t outputRate);  // without a plan
  // Pulls up to `frames` frames from the source into the free part of the ring; returns the
  // number stored.
  int32_t Refill(int32_t frames);
  void ReleaseBuffers();

  int32_t ReadFrames(Sample* dest, int32_t frames) override;
  uint32_t GetSampleRate() override;
  int32_t GetChannelCount() override;
  int32_t GetFramesAvailable() override;  // input frames buffered

  // Counts since construction, over every Init: underruns after rendering began, output frames written as silence for
  // them, and input frames skipped and repeated by the hold.
  int64_t GetUnderruns();
  int64_t GetPaddedFrames();
  int64_t GetSkippedFrames();
  int64_t GetRepeatedFrames();

  static double BesselI0(double x);

 private:
  int32_t Buffered() const {
    const int32_t n = writePos - readPos;
    return n < 0 ? n + ringFrames : n;
  }
  int32_t RefillLocked(int32_t frames);
  void Store(int32_t at, int32_t frames);
  bool BuildFilter(uint32_t rate);
  void FilterFrame(Sample* out) const;
  void AdvanceInput();
  int32_t FilterRun(Sample* dest, int32_t frames);  // the build cpu::UseAVX2 picks
  int32_t FilterRunBody(Sample* dest, int32_t frames);
#if TARVOLIN_HAVE_AVX2_BUILD
  TARVOLIN_AVX2 int32_t FilterRunAVX2(Sample* dest, int32_t frames);
#endif
  void NoteFillAfterRead();

  SoundSourceL* source = nullptr;
  std::unique_ptr<float[]> ring;        // (ringFrames + kMirror) x 2, interleaved per frame;
                                        // frame ringFrames + i repeats frame i
  std::unique_ptr<SampleL[]> pulled;    // ringFrames x 2: what the source renders, before
                                        // it is converted into the ring
  std::unique_ptr<float[]> stereoTaps;  // up x kLaneTaps: phase p's taps in window order,
                                        // each twice
  int32_t ringFrames = 0;
  int32_t readPos = 0;                  // oldest frame of the current filter window
  int32_t writePos = 0;                 // where the next pulled frame goes
  std::atomic<int32_t> channels = 0;
  std::unique_ptr<float[]> filter;      // (up + 1) phases x kTaps: filter[p][j] = h(p + j * up)
  int32_t filterSpan = 0;               // kTaps x up: the Kaiser window's length in up-steps
  int32_t phase = 0;                    // 0..up-1: next output's offset before frame 31, in 1/up
  int32_t up = 0;
  int32_t down = 0;
  std::atomic<uint32_t> outputRate = 0;

  FillPlan plan;
  bool starving = false;         // waiting for plan.resume frames after an underrun
  bool starveCounted = false;     // this underrun came after rendering began
  bool renderedSincePrime = false;
  int32_t lowest = 0;            // lowest fill after a read in this period
  int32_t periodRead = 0;        // input frames read in this period
  int32_t holdPending = 0;       // > 0 frames to skip, < 0 frames to repeat
  int32_t holdEvery = 0;         // input frames between two of them
  int32_t holdCountdown = 0;
  int64_t underruns = 0;
  int64_t paddedFrames = 0;
  int64_t skippedFrames = 0;
  int64_t repeatedFrames = 0;
  mutable std::recursive_mutex lock;
};
