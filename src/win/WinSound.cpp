/*
 * Turns a request for rate, buffer length and driver type into a running output. The request is
 * first planned as fill levels for the converter's ring; then the old driver is stopped, the mixer
 * rebuilt with that ring, and a new driver started that pulls through the recording tap. The order
 * matters, since a driver reads from the very ring that the rebuild replaces. The last accepted
 * request is kept, so repeated settings do not interrupt the sound.
 */
#include "win/WinSound.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "framework/Config.h"
#include "platform/AudioBackend.h"
#include "win/DriverDS.h"
#include "win/DriverDS2.h"
#include "win/DriverWO.h"

namespace PC8801 {

namespace {

constexpr uint32_t kMinRate = 8000;     // below: no sound
constexpr uint32_t kSilentRate = 100;   // the mixer's rate while silent (no ring, no driver)
constexpr uint32_t kChannels = 2;
constexpr int32_t kRenderMs = 20;       // R: the longest emulated frame
constexpr int32_t kPullMs = 10;         // the device's pull
constexpr int32_t kJitterMs = 25;       // J
constexpr int32_t kBandMs = 10;         // B
constexpr int32_t kMinPeriod = 32768;   // frames per low-water measurement, at least

// Rounds up so that the span is fully covered: 20 ms comes to 1109.34 frames and gives 1110. The
// 64-bit argument is needed for the longest buffer, 100000 ms, whose product does not fit in 32
// bits.
int32_t MixingFrames(int64_t ms) {
  return static_cast<int32_t>((ms * MixingRate + 999) / 1000);
}

}  // namespace

WinSound::WinSound() = default;

WinSound::~WinSound() {
  // Ending the recording first gives its file the final lengths. Cleanup has to run in this body:
  // the tap is declared after the driver, so it is destroyed first, and the driver reads from it.
  StopRecording();
  Cleanup();
}

bool WinSound::Init(ICPUTime* cpuTime, IScheduler* scheduler, const int32_t* soundClocksPerTick,
                    void* win) {
  window = win;
  dumpPipe.SetSource(GetOutput());
  // Forgotten so that the first SetOutput after Init cannot be skipped as a repeat.
  haveRequest = false;
  return Sound::Init(cpuTime, scheduler, soundClocksPerTick, kMinRate, 0);
}

void WinSound::Configure(const Config& config) {
  const uint32_t flag2 = static_cast<uint32_t>(config.Flag2);
  // Must be set before SetOutput, which reads it to choose the driver. It also restores a
  // preference that an earlier failure cleared.
  preferNotify = (flag2 & Config::Flag2DSNotify) != 0;
  SetOutput(static_cast<uint32_t>(config.Sound), config.SoundBuffer,
            (flag2 & Config::Flag2WaveOut) != 0);
  Sound::Configure(config);
}

// The rate only decides between a plan and none; the sizes are in frames at MixingRate. At 200 ms
// a read is 3329, low water 61 + 1387 = 1448 and the band 555, so steady is 1448 + 277 + 1110 +
// 3329 = 6164. A looping driver primes to 6164 + 11094 = 17258 and gets a ring of 23424; the block
// driver primes to 6164 and gets 12336.
WinSound::OutputPlan WinSound::PlanOutput(uint32_t rate, int32_t bufferMs, bool waveOut) {
  OutputPlan p{};
  if (rate == 0) return p;
  const int64_t ms = std::clamp(bufferMs, 0, 100000);
  const int32_t read = MixingFrames(ms / 4 + kPullMs);
  p.fill.lowWater = SamplingRateConverter::kWindow + MixingFrames(kJitterMs);
  p.fill.band = MixingFrames(kBandMs);
  p.steady = p.fill.lowWater + p.fill.band / 2 + MixingFrames(kRenderMs) + read;
  p.fill.resume = p.steady;
  p.fill.prime = p.steady + (waveOut ? 0 : MixingFrames(ms));
  // The second term takes over for buffers somewhat above half a second: at 1000 ms a read is
  // 14422 frames and the period 57688.
  p.fill.period = std::max(kMinPeriod, 4 * read);
  p.ringFrames = (p.fill.prime + p.steady + 15) & ~15;
  return p;
}

int64_t WinSound::GetUnderruns() { return GetConverter().GetUnderruns(); }

bool WinSound::SetOutput(uint32_t rate, int32_t bufferMs, bool waveOut) {
  // Tested before the recording check, so repeating the current request succeeds even while a
  // recording runs.
  if (haveRequest && rate == requestedRate && bufferMs == requestedBufferMs &&
      waveOut == useWaveOut) {
    return true;
  }
  // The WAV header took its rate and channel count when the recording began, so the output must
  // not change under it.
  if (dumpPipe.GetState() != SoundDumpPipe::Idle) return false;

  // The one decision on silence: no device, the mixer at kSilentRate without a ring, no driver.
  const bool silent = rate < kMinRate;
  deviceRate = silent ? 0 : rate;
  const uint32_t mixerRate = silent ? kSilentRate : rate;
  const OutputPlan plan = PlanOutput(deviceRate, bufferMs, waveOut);  // no ring for rate 0
  StopDriver();
  if (!ConfigureOutput(mixerRate, plan.ringFrames, plan.fill)) {
    // Not remembered: the output is broken now, and the same request must be tried again.
    haveRequest = false;
    deviceRate = 0;
    return false;
  }
  // Remembered before a driver is tried: if none starts, the same request returns true at once
  // without another attempt.
  haveRequest = true;
  requestedRate = rate;
  requestedBufferMs = bufferMs;
  useWaveOut = waveOut;
  outputFailure.clear();
  if (silent) return true;

  const uint32_t ms = static_cast<uint32_t>(bufferMs);
  // Cleared so that the reason read below does not come from an earlier request.
  platform::SetAudioOpenError("");
  bool started;
  if (waveOut) {
    started = StartDriver(DriverKind::WO, ms);
  } else if (preferNotify) {
    started = StartDriver(DriverKind::DS2, ms);
    if (!started) {
      preferNotify = false;
      started = StartDriver(DriverKind::DS, ms);
    }
  } else {
    started = StartDriver(DriverKind::DS, ms);
  }
  if (!started) {
    ConfigureOutput(mixerRate, 0);  // no output: the mixer goes silent
    const std::string reason = platform::GetAudioOpenError();
    outputFailure = "no sound device could be opened at " + std::to_string(deviceRate) + " Hz: " +
                    (reason.empty() ? std::string("the output driver did not start") : reason);
  }
  return true;
}

// Expects StopDriver to have run. The new driver becomes the member only after its Init succeeds;
// otherwise it is deleted on return and the member stays null, so SetOutput can try another kind.
bool WinSound::StartDriver(DriverKind kind, uint32_t bufferMs) {
  WinSoundDriver::Driver* d = nullptr;
  switch (kind) {
    case DriverKind::DS: d = new (std::nothrow) WinSoundDriver::DriverDS; break;
    case DriverKind::DS2: d = new (std::nothrow) WinSoundDriver::DriverDS2; break;
    case DriverKind::WO: d = new (std::nothrow) WinSoundDriver::DriverWO; break;
    case DriverKind::None: break;
  }
  std::unique_ptr<WinSoundDriver::Driver> made(d);
  if (!made || !made->Init(&dumpPipe, window, deviceRate, kChannels, bufferMs)) return false;
  driver = std::move(made);
  driverKind = kind;
  return true;
}

void WinSound::StopDriver() {
  if (driver) driver->Cleanup();  // no fill runs once it returns
  driver.reset();
  driverKind = DriverKind::None;
}

void WinSound::Cleanup() {
  StopDriver();
  // Read after the driver has stopped pulling and before the resources go. The flag keeps the
  // destructor's call from printing the count again after an explicit Cleanup.
  const int64_t underruns = GetUnderruns();
  if (underruns > 0 && !underrunsReported) {
    std::fprintf(stderr, "tarvolin: the sound output ran dry %lld times\n",
                 static_cast<long long>(underruns));
    underrunsReported = true;
  }
  ReleaseResources();
}

bool WinSound::StartRecording(const std::string& path) { return dumpPipe.BeginWave(path); }

bool WinSound::StopRecording() { return dumpPipe.EndWave(); }

}  // namespace PC8801
