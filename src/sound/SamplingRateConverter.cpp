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

int32_t ClipSample(float sum) {
  const int32_t v = static_cast<int32_t>(std::clamp(sum, -2.0e9f, 2.0e9f));  // toward zero
  return std::clamp(v, -32768, 32767);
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
  filter.reset();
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
  ring.reset(new (std::nothrow) int32_t[static_cast<size_t>(frames) * ch]());
  if (!ring) {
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
  filter.reset();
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
  source->ReadFrames(&ring[static_cast<size_t>(writePos) * 2], first);
  if (n > first) source->ReadFrames(&ring[0], n - first);
  writePos = (writePos + n) % ringFrames;
  renderedSincePrime = true;
  return n;
}

void SamplingRateConverter::FilterFrame(Sample* out) const {
  const float* older = &filter[static_cast<size_t>(up - phase) * kTaps];  // frames 0..30
  const float* newer = &filter[static_cast<size_t>(phase) * kTaps];       // frames 31..60
  float left = 0;
  float right = 0;
  if (readPos + kWindow <= ringFrames) {
    const int32_t* x = &ring[static_cast<size_t>(readPos) * 2];
    for (int32_t j = 0; j < kTaps; ++j) {
      left += static_cast<float>(x[2 * j]) * older[kTaps - 1 - j];
      right += static_cast<float>(x[2 * j + 1]) * older[kTaps - 1 - j];
    }
    x += 2 * kTaps;
    for (int32_t j = 0; j < kTaps - 1; ++j) {
      left += static_cast<float>(x[2 * j]) * newer[j];
      right += static_cast<float>(x[2 * j + 1]) * newer[j];
    }
  } else {
    int32_t pos = readPos;
    for (int32_t j = 0; j < kWindow; ++j) {
      const float tap = j < kTaps ? older[kTaps - 1 - j] : newer[j - kTaps];
      left += static_cast<float>(ring[static_cast<size_t>(pos) * 2]) * tap;
      right += static_cast<float>(ring[static_cast<size_t>(pos) * 2 + 1]) * tap;
      if (++pos == ringFrames) pos = 0;
    }
  }
  out[0] = static_cast<Sample>(ClipSample(left));
  out[1] = static_cast<Sample>(ClipSample(right));
}

int32_t SamplingRateConverter::ReadFrames(Sample* dest, int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!ring || !filter) return 0;
  if (frames <= 0) return 0;
  int32_t made = 0;
  for (; made < frames; ++made) {
    if (starving) {
      if (Buffered() < plan.resume) break;
      starving = false;
    }
    if (Buffered() < kWindow) {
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
    FilterFrame(&dest[2 * made]);
    phase -= down;
    while (phase < 0) {
      AdvanceInput();
      phase += up;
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

// One input frame on; the hold skips one more or stays put (repeating it) when it is due.
void SamplingRateConverter::AdvanceInput() {
  ++periodRead;
  if (holdPending != 0 && --holdCountdown <= 0) {
    holdCountdown = holdEvery;
    if (holdPending < 0) {
      ++holdPending;
      ++repeatedFrames;
      return;
    }
    if (Buffered() > 1) {
      readPos = (readPos + 1) % ringFrames;
      --holdPending;
      ++skippedFrames;
    }
  }
  readPos = (readPos + 1) % ringFrames;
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
