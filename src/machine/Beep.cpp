#include "machine/Beep.h"

#include <algorithm>

namespace PC8801 {

namespace {

constexpr int32_t kTone = 0x20;            // port 40h bit 5
constexpr int32_t kSing = 0x80;            // port 40h bit 7
constexpr uint32_t kLevel = 0x10000;       // one sub-sample at full level; also the tone bit
constexpr int kSubSamples = 8;
constexpr uint32_t kStampPerSubSample = 500;
constexpr uint8_t kStateVersion = 1;

constexpr OutFunction kOut[] = {
    Beep::SetLines,  // OutSetLines
};
constexpr IDevice::PortTables kPortTables = {nullptr, kOut};

}  // namespace

Beep::Beep(uint32_t id) : Device(id) {}

Beep::~Beep() { Connect(nullptr); }

bool Beep::Init() {
  latch = 0;
  enableMask = kTone | kSing;
  return true;
}

const IDevice::PortTables* Beep::GetPortTables() const { return &kPortTables; }

void Beep::SetLines(IDevice* device, uint32_t, uint32_t data) {
  Beep* self = static_cast<Beep*>(static_cast<Device*>(device));
  const int32_t v = static_cast<int32_t>(data) & self->enableMask.load(std::memory_order_relaxed);
  const int32_t changed = v ^ self->latch.load(std::memory_order_relaxed);
  if ((changed & (kTone | kSing)) == 0) return;
  if (self->control != nullptr) {
    self->control->Update(self);  // render up to now with the old levels
    const uint32_t r = static_cast<uint32_t>(self->control->GetSampleRemainder(self));
    if (changed & kSing) self->singStamp.store(r, std::memory_order_relaxed);
    if (changed & kTone) self->beepStamp.store(r, std::memory_order_relaxed);
  }
  self->latch.store(v, std::memory_order_relaxed);
}

bool Beep::Connect(ISoundControl* c) {
  if (control != nullptr) control->Disconnect(this);
  control = c;
  if (control != nullptr) control->Connect(this);
  return true;
}

bool Beep::SetSampleRate(uint32_t rate) {
  beepStamp.store(0, std::memory_order_relaxed);
  singStamp.store(0, std::memory_order_relaxed);
  phase = 0;
  step = rate != 0 ? static_cast<uint32_t>(2400.0 / rate * 16384) : 0;
  return true;
}

void Beep::AddSamples(SampleL* dest, int32_t frames) {
  if (frames <= 0) return;
  const int32_t l = latch.load(std::memory_order_relaxed);
  // Each level starts as the opposite of the current one and flips once, at its stamp.
  uint32_t s = (l & kSing) ? 0 : kLevel;
  uint32_t b = (l & kTone) ? 0 : kLevel;
  uint32_t ts = singStamp.exchange(0, std::memory_order_relaxed);
  uint32_t tb = beepStamp.exchange(0, std::memory_order_relaxed);

  uint32_t sum = 0;
  for (int i = 0; i < kSubSamples; ++i) {
    if (ts < kStampPerSubSample) s ^= kLevel;  // wraps below zero, then never flips again
    if (tb < kStampPerSubSample) b ^= kLevel;
    sum += (phase & b) | s;
    phase += step;
    ts -= kStampPerSubSample;
    tb -= kStampPerSubSample;
  }
  dest[0] += static_cast<SampleL>(sum >> 6);
  dest[1] += static_cast<SampleL>(sum >> 6);
  if (s == 0 && b == 0) return;  // silent from here on

  // The levels hold for the rest of the call. With sing on every sub-sample is at full level
  // whatever the tone does, and only the phase moves on.
  if (s != 0) {
    for (int32_t f = 1; f < frames; ++f) {
      dest[2 * f] += static_cast<SampleL>((kSubSamples * kLevel) >> 6);
      dest[2 * f + 1] += static_cast<SampleL>((kSubSamples * kLevel) >> 6);
    }
    phase += static_cast<uint32_t>(frames - 1) * kSubSamples * step;
    return;
  }
  // The tone alone: a frame's sum is kLevel for each sub-sample whose phase has bit 16 set. When
  // a frame's sub-samples span less than half a period, at most one edge falls inside it: the
  // frames up to the one that holds it are all high or all low, and that one's count comes from
  // where the edge lies.
  const uint32_t span = (kSubSamples - 1) * step;
  const uint32_t frameStep = kSubSamples * step;
  if (step != 0 && span < kLevel) {
    for (int32_t f = 1; f < frames;) {
      const uint32_t p = phase & (2 * kLevel - 1);  // where the frame starts in the period
      const uint32_t high = p & kLevel;
      const uint32_t edge = high + kLevel;          // where this half of the period ends
      if (p + span < edge) {
        // Frames whose last sub-sample comes before the edge, as many as are left to render.
        const auto left = static_cast<uint32_t>(frames - f);
        const uint32_t run = std::min((edge - span - p + frameStep - 1) / frameStep, left);
        if (high) {
          for (uint32_t i = 0; i < run; ++i, ++f) {
            dest[2 * f] += static_cast<SampleL>((kSubSamples * kLevel) >> 6);
            dest[2 * f + 1] += static_cast<SampleL>((kSubSamples * kLevel) >> 6);
          }
        } else {
          f += static_cast<int32_t>(run);
        }
        phase += run * frameStep;
        continue;
      }
      const uint32_t before = (edge - p + step - 1) / step;  // sub-samples ahead of the edge
      const uint32_t count = high ? before : kSubSamples - before;
      phase += frameStep;
      dest[2 * f] += static_cast<SampleL>((count * kLevel) >> 6);
      dest[2 * f + 1] += static_cast<SampleL>((count * kLevel) >> 6);
      ++f;
    }
    return;
  }
  for (int32_t f = 1; f < frames; ++f) {
    sum = 0;
    for (int k = 0; k < kSubSamples; ++k) sum += ((phase + k * step) & b) | s;
    phase += kSubSamples * step;
    dest[2 * f] += static_cast<SampleL>(sum >> 6);
    dest[2 * f + 1] += static_cast<SampleL>(sum >> 6);
  }
}

bool Beep::StoreState(uint8_t* block) {
  for (uint32_t i = 0; i < GetStateSize(); ++i) block[i] = 0;
  block[0] = kStateVersion;
  block[1] = static_cast<uint8_t>(latch.load(std::memory_order_relaxed));
  return true;
}

bool Beep::RestoreState(const uint8_t* block) {
  if (block[0] != kStateVersion) return false;
  latch.store(block[1], std::memory_order_relaxed);
  return true;
}

}  // namespace PC8801
