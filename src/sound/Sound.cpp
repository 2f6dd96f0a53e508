#include "sound/Sound.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "framework/Config.h"
#include "framework/Scheduler.h"

namespace PC8801 {

namespace {

constexpr int32_t kUnitsPerFrame = 2000;  // sampleRemainder counts 1/2000 of a frame

}  // namespace

Sound::Sound() : Device(0) {}

Sound::~Sound() {
  if (scheduler != nullptr) scheduler->CancelEvent(periodicEvent, this);
  ReleaseResources();
}

bool Sound::Init(ICPUTime* time, IScheduler* sched, const int32_t* clocksPerTick,
                 uint32_t rate, int32_t frames) {
  assert(time != nullptr && sched != nullptr && clocksPerTick != nullptr);
  if (scheduler != nullptr) scheduler->CancelEvent(periodicEvent, this);
  periodicEvent = nullptr;
  cpuTime = time;
  scheduler = sched;
  soundClocksPerTick = clocksPerTick;
  lastClock = static_cast<uint32_t>(cpuTime->GetClockCount());
  enabled = false;
  updateThreshold = 16;
  if (!ConfigureOutput(rate, frames)) return false;
  periodicEvent = scheduler->ScheduleEvent(kPeriodTicks, this, OnPeriodicEvent, 0, true);
  return true;
}

void Sound::Configure(const Config& config) {
  updateThreshold = (static_cast<uint32_t>(config.Flags) & Config::FlagSoundInterval30) ? 100 : 2000;
}

bool Sound::ConfigureOutput(uint32_t rate, int32_t frames,
                            const SamplingRateConverter::FillPlan& plan) {
  mixingRate = MixingRate;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (ISoundSource* s : sources) s->SetSampleRate(mixingRate);
  }
  enabled = false;
  converter.ReleaseBuffers();
  mixBuffer.reset();
  outputRate = rate;
  bufferFrames = frames;
  if (frames < 1) return true;
  if (!converter.Init(this, frames, rate, plan)) return false;
  mixBuffer.reset(new (std::nothrow) SampleL[static_cast<size_t>(frames) * 2]);
  if (!mixBuffer) return false;
  sampleRemainder = 0;
  unitsPerTick = mixingRate / 50;
  // Clocks that went by while the mixer was disabled are not sound still owed: counting them
  // would make the first render after a long silence try to catch up hours of frames.
  if (cpuTime != nullptr) lastClock = static_cast<uint32_t>(cpuTime->GetClockCount());
  enabled = true;
  return true;
}

void Sound::ReleaseResources() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    sources.clear();
  }
  enabled = false;
  converter.ReleaseBuffers();
  mixBuffer.reset();
}

bool Sound::Connect(ISoundSource* source) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (source == nullptr) return false;
  if (std::find(sources.begin(), sources.end(), source) != sources.end()) return false;
  try {
    sources.push_back(source);
  } catch (const std::bad_alloc&) {
    return false;
  }
  source->SetSampleRate(mixingRate);
  return true;
}

bool Sound::Disconnect(ISoundSource* source) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto it = std::find(sources.begin(), sources.end(), source);
  if (it == sources.end()) return false;
  sources.erase(it);
  return true;
}

bool Sound::Update(ISoundSource*) {
  if (!enabled || cpuTime == nullptr) return true;  // a source may join before Init
  const uint32_t now = static_cast<uint32_t>(cpuTime->GetClockCount());
  const uint32_t elapsed = now - lastClock;  // the clock count may wrap
  if (elapsed <= updateThreshold) return true;
  lastClock = now;

  // elapsed x unitsPerTick fits in 64 bits for any elapsed; rounded to nearest like MulDiv,
  // but never the -1 of an overflowing MulDiv.
  const uint64_t clocksPerTick = static_cast<uint64_t>(std::max(*soundClocksPerTick, 1));
  const uint64_t units = (static_cast<uint64_t>(elapsed) * unitsPerTick + clocksPerTick / 2) /
                         clocksPerTick;
  const uint64_t total = units + static_cast<uint64_t>(sampleRemainder);
  const uint64_t frames = total / kUnitsPerFrame;
  sampleRemainder = static_cast<int32_t>(total - frames * kUnitsPerFrame);
  // More than the ring holds cannot be stored anyway.
  converter.Refill(static_cast<int32_t>(std::min<uint64_t>(frames, bufferFrames)));
  return true;
}

int32_t Sound::GetSampleRemainder(ISoundSource*) { return sampleRemainder; }

void Sound::OnPeriodicEvent(IDevice* device, int32_t) {
  Sound* self = static_cast<Sound*>(static_cast<Device*>(device));
  const uint32_t now = static_cast<uint32_t>(self->cpuTime->GetClockCount());
  if (now - self->lastClock > kPeriodClocks) self->Update(nullptr);
}

int32_t Sound::ReadFrames(SampleL* dest, int32_t frames) {
  if (frames <= 0) return frames;
  std::memset(dest, 0, static_cast<size_t>(frames) * 2 * sizeof(SampleL));
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (ISoundSource* s : sources) s->AddSamples(dest, frames);
  return frames;
}

uint32_t Sound::GetSampleRate() { return mixingRate; }

int32_t Sound::GetChannelCount() { return 2; }

int32_t Sound::GetFramesAvailable() { return 0x7FFFFFFF; }

int32_t Sound::ReadFrames16(Sample* dest, int32_t frames) {
  // Without a mix buffer (silent, or a failed ConfigureOutput) there is nothing to mix into.
  const int32_t m = mixBuffer ? std::min(frames, bufferFrames) : 0;
  if (m <= 0) return m;
  ReadFrames(mixBuffer.get(), m);
  for (int32_t i = 0; i < 2 * m; ++i) {
    dest[i] = static_cast<Sample>(std::clamp<SampleL>(mixBuffer[i], -32768, 32767));
  }
  return m;
}

}  // namespace PC8801
