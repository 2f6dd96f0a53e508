#include "sound/SamplingRateConverter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace {

constexpr double kKaiserBeta = 10.0;
constexpr int32_t kMaxUp = 500;        // halve the factors while up is above this ...
constexpr int32_t kMinDown = 100;      // ... and down is at least this

uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

SamplingRateConverter::SamplingRateConverter() = default;

SamplingRateConverter::~SamplingRateConverter() { ReleaseBuffers(); }

bool SamplingRateConverter::Init(SoundSourceL* src, int32_t frames, uint32_t rate) {
  return Init(src, frames, rate, FillPlan{});
}

bool SamplingRateConverter::Init(SoundSourceL* src, int32_t frames, uint32_t rate,
                                 const FillPlan& fillPlan) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  ring.reset();
  pulled.reset();
  filter.reset();
  stereoTaps.reset();
  source = nullptr;
  channels = 0;
  outputRate = 0;
  if (src == nullptr) return true;

  ringFrames = frames;
  readPos = writePos = 0;
  const int32_t ch = src->GetChannelCount();
  // The reader takes every ring frame as a stereo pair and needs a whole window buffered; a rate
  // of 0 would leave up at 0 and the reader stepping its phase forever.
  if (ch != 2 || frames <= kWindow || rate == 0 || src->GetSampleRate() == 0) {
    ringFrames = 0;
    return false;
  }
  ring.reset(new (std::nothrow) float[static_cast<size_t>(frames + kMirror) * ch]());
  pulled.reset(new (std::nothrow) SampleL[static_cast<size_t>(frames) * ch]);
  if (!ring || !pulled) {
    ring.reset();
    pulled.reset();
    ringFrames = 0;
    return false;
  }
  source = src;
  if (!BuildFilter(rate)) {
    ring.reset();
    ringFrames = 0;
    source = nullptr;
    return false;
  }
  channels = ch;
  outputRate = rate;
  plan = fillPlan;
  // Without a plan all but one window counts as silence already buffered.
  plan.prime = plan.prime > 0 ? std::min(plan.prime, frames - 1) : frames - kWindow;
  plan.resume = plan.resume > 0 ? std::clamp(plan.resume, kWindow, frames - 1)
                                : fillPlan.prime > 0 ? plan.prime : kWindow;
  if (plan.period <= 0) plan.band = 0;
  readPos = (frames - plan.prime) % frames;
  starving = false;
  starveCounted = false;
  renderedSincePrime = false;
  lowest = INT32_MAX;
  periodRead = 0;
  holdPending = holdEvery = holdCountdown = 0;
  return true;
}

bool SamplingRateConverter::BuildFilter(uint32_t rate) {
  uint32_t in = source->GetSampleRate();
  uint32_t out = rate;
  if (in == MixingRate) {  // 55467 Hz is really 166400/3 Hz
    in = 166400;
    out = 3 * out;
  }
  const uint32_t g = Gcd(out, in);
  int64_t u = out / g;
  int64_t d = in / g;
  while (u > kMaxUp && d >= kMinDown) {
    u = (u + 1) / 2;
    d = (d + 1) / 2;
  }
  if (u > INT32_MAX / kTaps - 1) return false;
  up = static_cast<int32_t>(u);
  down = static_cast<int32_t>(d);

  const double wc = 0.95 * std::numbers::pi / std::max(up, down);
  const double gain = wc * up / std::numbers::pi;
  filterSpan = kTaps * up;
  const size_t size = static_cast<size_t>(up + 1) * kTaps;
  filter.reset(new (std::nothrow) float[size]);
  if (!filter) return false;
  const double i0beta = BesselI0(kKaiserBeta);
  for (int32_t p = 0; p <= up; ++p) {
    for (int32_t j = 0; j < kTaps; ++j) {
      const int32_t k = p + j * up;
      double h = gain;
      if (k != 0) {
        const double x = k * wc;
        const double r = static_cast<double>(k) / filterSpan;
        h = gain * (std::sin(x) / x) * BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0beta;
      }
      filter[static_cast<size_t>(p) * kTaps + j] = static_cast<float>(h);
    }
  }
  // At phase p frame j of the window takes filter[up - p][30 - j] (j < 31) or filter[p][j - 31].
  stereoTaps.reset(new (std::nothrow) float[static_cast<size_t>(up) * kLaneTaps]());
  if (!stereoTaps) return false;
  for (int32_t p = 0; p < up; ++p) {
    const float* older = &filter[static_cast<size_t>(up - p) * kTaps];
    const float* newer = &filter[static_cast<size_t>(p) * kTaps];
    float* lanes = &stereoTaps[static_cast<size_t>(p) * kLaneTaps];
    for (int32_t j = 0; j < kWindow; ++j) {
      const float tap = j < kTaps ? older[kTaps - 1 - j] : newer[j - kTaps];
      lanes[2 * j] = lanes[2 * j + 1] = tap;
    }
  }
  phase = 0;
  return true;
}

double SamplingRateConverter::BesselI0(double x) {
  double t = x / 2;
  double sum = 1;
  int i = 1;
  if (t <= 1e-10) return 1;
  do {
    ++i;
    sum += t * t;
    t = t * (x / 2) / i;
  } while (t > 1e-10);
  return sum;
}

void SamplingRateConverter::ReleaseBuffers() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  ring.reset();
  pulled.reset();
  filter.reset();
  stereoTaps.reset();
}

int32_t SamplingRateConverter::Refill(int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (source == nullptr || !ring) return 0;
  return RefillLocked(frames);
}

int32_t SamplingRateConverter::RefillLocked(int32_t frames) {
  const int32_t space = ringFrames - Buffered() - 1;
  const int32_t n = std::min(frames, space);
  if (n <= 0) return 0;
  const int32_t first = std::min(n, ringFrames - writePos);
  Store(writePos, first);
  if (n > first) Store(0, n - first);
  writePos = (writePos + n) % ringFrames;
  renderedSincePrime = true;
  return n;
}

// Renders frames from the source into ring frames at.., as floats; the frames below kMirror go
// past the end once more.
void SamplingRateConverter::Store(int32_t at, int32_t frames) {
  source->ReadFrames(pulled.get(), frames);
  float* to = &ring[static_cast<size_t>(at) * 2];
  for (int32_t i = 0; i < 2 * frames; ++i) to[i] = static_cast<float>(pulled[i]);
  if (at < kMirror) {
    const int32_t mirrored = std::min(frames, kMirror - at);
    std::memcpy(&ring[static_cast<size_t>(ringFrames + at) * 2], to,
                static_cast<size_t>(mirrored) * 2 * sizeof(float));
  }
}

namespace {

// Eight floats: two 128-bit vectors on the baseline (SSE2 on x86-64), one 256-bit vector where
// the processor has AVX2 and the function is cloned for it; loads by memcpy, so unaligned.
typedef float Lanes __attribute__((vector_size(32)));
typedef float Pair __attribute__((vector_size(16)));      // left, right and two spare lanes
typedef int32_t PairInt __attribute__((vector_size(16)));

// Always inlined, so no 256-bit value crosses a call: the warning that its passing differs with
// and without AVX does not apply (here and in FilterRun's AVX2 build).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
__attribute__((always_inline)) inline Lanes Load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

__attribute__((always_inline)) inline void SamplingRateConverter::FilterFrame(Sample* out) const {
  // The window's 61 frames, padded to 64 with taps of 0, as 16 groups of four frames.
  static_assert(kLaneTaps == 128, "four rounds of 32 floats");
  const float* x = &ring[static_cast<size_t>(readPos) * 2];
  const float* t = &stereoTaps[static_cast<size_t>(phase) * kLaneTaps];
  Lanes a0 = Load(x) * Load(t);
  Lanes a1 = Load(x + 8) * Load(t + 8);
  Lanes a2 = Load(x + 16) * Load(t + 16);
  Lanes a3 = Load(x + 24) * Load(t + 24);
  for (int32_t k = 32; k < kLaneTaps; k += 32) {
    a0 += Load(x + k) * Load(t + k);
    a1 += Load(x + k + 8) * Load(t + k + 8);
    a2 += Load(x + k + 16) * Load(t + k + 16);
    a3 += Load(x + k + 24) * Load(t + k + 24);
  }
  const Lanes sum = (a0 + a1) + (a2 + a3);  // left, right, left, right, ...
  // Both channels clipped at once, then truncated toward zero (clipping first gives the same).
  Pair lr = {(sum[0] + sum[2]) + (sum[4] + sum[6]), (sum[1] + sum[3]) + (sum[5] + sum[7]), 0, 0};
  const Pair lo = {-32768.0f, -32768.0f, -32768.0f, -32768.0f};
  const Pair hi = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
  lr = lr > lo ? lr : lo;
  lr = lr < hi ? lr : hi;
  const PairInt v = __builtin_convertvector(lr, PairInt);
  out[0] = static_cast<Sample>(v[0]);
  out[1] = static_cast<Sample>(v[1]);
}
// One input frame on; the hold skips one more or stays put (repeating it) when it is due.
__attribute__((always_inline)) inline void SamplingRateConverter::AdvanceInput() {
  ++periodRead;
  if (holdPending != 0 && --holdCountdown <= 0) {
    holdCountdown = holdEvery;
    if (holdPending < 0) {
      ++holdPending;
      ++repeatedFrames;
      return;
    }
    if (Buffered() > 1) {
      if (++readPos == ringFrames) readPos = 0;
      --holdPending;
      ++skippedFrames;
    }
  }
  if (++readPos == ringFrames) readPos = 0;
}

// Makes up to n output frames while a whole window is buffered; returns how many.
__attribute__((always_inline)) inline int32_t SamplingRateConverter::FilterRunBody(Sample* dest,
                                                                                  int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (Buffered() < kWindow) return i;
    FilterFrame(&dest[2 * i]);
    phase -= down;
    while (phase < 0) {
      AdvanceInput();
      phase += up;
    }
  }
  return n;
}

#if TARVOLIN_HAVE_AVX2_BUILD
TARVOLIN_AVX2 int32_t SamplingRateConverter::FilterRunAVX2(Sample* dest, int32_t n) {
  return FilterRunBody(dest, n);
}
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

int32_t SamplingRateConverter::FilterRun(Sample* dest, int32_t n) {
#if TARVOLIN_HAVE_AVX2_BUILD
  if (cpu::UseAVX2()) return FilterRunAVX2(dest, n);
#endif
  return FilterRunBody(dest, n);
}

int32_t SamplingRateConverter::ReadFrames(Sample* dest, int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!ring || !filter) return 0;
  if (frames <= 0) return 0;
  int32_t made = 0;
  while (made < frames) {
    if (starving) {
      if (Buffered() < plan.resume) break;
      starving = false;
    }
    made += FilterRun(&dest[2 * made], frames - made);
    if (made < frames) {
      // Run dry. The window is kept as it is: the frames in it are heard after the gap.
      starving = true;
      starveCounted = renderedSincePrime;  // not while nothing was rendered yet (machine idle)
      if (starveCounted) ++underruns;
      renderedSincePrime = false;
      lowest = INT32_MAX;
      periodRead = 0;
      holdPending = 0;
      break;
    }
  }
  if (made < frames) {
    std::memset(&dest[2 * made], 0, static_cast<size_t>(frames - made) * 2 * sizeof(Sample));
    if (starveCounted) paddedFrames += frames - made;
  } else {
    NoteFillAfterRead();
  }
  return frames;
}

// After a whole read the fill is at its lowest until the next render: that is what the hold
// measures. At the end of each period it plans the correction for the next one.
void SamplingRateConverter::NoteFillAfterRead() {
  if (plan.band <= 0) return;
  lowest = std::min(lowest, Buffered());
  if (periodRead < plan.period) return;
  int32_t correction = 0;
  if (lowest < plan.lowWater || lowest > plan.lowWater + plan.band) {
    correction = lowest - (plan.lowWater + plan.band / 2);
  }
  const int32_t most = std::max(plan.period / kHoldSpacing, 1);
  correction = std::clamp(correction, -most, most);
  holdPending = correction;
  holdEvery = correction != 0 ? plan.period / std::abs(correction) : 0;
  holdCountdown = holdEvery;
  lowest = INT32_MAX;
  periodRead = 0;
}

uint32_t SamplingRateConverter::GetSampleRate() { return outputRate; }

int32_t SamplingRateConverter::GetChannelCount() { return channels; }

int32_t SamplingRateConverter::GetFramesAvailable() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return ring ? Buffered() : 0;
}

int64_t SamplingRateConverter::GetUnderruns() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return underruns;
}

int64_t SamplingRateConverter::GetPaddedFrames() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return paddedFrames;
}

int64_t SamplingRateConverter::GetSkippedFrames() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return skippedFrames;
}

int64_t SamplingRateConverter::GetRepeatedFrames() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return repeatedFrames;
}
