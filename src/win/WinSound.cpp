#include "win/WinSound.h"

#include <algorithm>
#include <new>

#include "win/Config.h"
#include "win/DriverDS.h"
#include "win/DriverDS2.h"
#include "win/DriverWO.h"

namespace PC8801 {

namespace {

constexpr uint32_t kMinRate = 8000;     // below: no sound
constexpr uint32_t kSilentRate = 100;   // the mixer's rate while silent
constexpr uint32_t kChannels = 2;

}  // namespace

WinSound::WinSound() = default;

WinSound::~WinSound() {
  StopRecording();
  Cleanup();
}

bool WinSound::Init(ICPUTime* cpuTime, IScheduler* scheduler, const int32_t* soundClocksPerTick,
                    void* win) {
  window = win;
  dumpPipe.SetSource(GetOutput());
  requestedRate = kNoRequest;
  requestedBufferMs = 0;
  return Sound::Init(cpuTime, scheduler, soundClocksPerTick, kMinRate, 0);
}

void WinSound::Configure(const Config& config) {
  const uint32_t flag2 = static_cast<uint32_t>(config.Flag2);
  preferNotify = (flag2 & Config::Flag2DSNotify) != 0;
  SetOutput(static_cast<uint32_t>(config.Sound), config.SoundBuffer,
            (flag2 & Config::Flag2WaveOut) != 0);
  Sound::Configure(config);
}

int32_t WinSound::OutputFrames(uint32_t rate, int32_t bufferMs, bool waveOut) {
  const uint64_t frames = static_cast<uint64_t>(std::max(bufferMs, 0)) * rate / 1000;
  uint64_t n = waveOut ? frames : frames / 2;
  n = std::min<uint64_t>(n, 0x7FFFFFF0u);
  return static_cast<int32_t>(n & ~uint64_t{15});
}

bool WinSound::SetOutput(uint32_t rate, int32_t bufferMs, bool waveOut) {
  if (rate == requestedRate && bufferMs == requestedBufferMs && waveOut == useWaveOut) return true;
  if (dumpPipe.GetState() != SoundDumpPipe::Idle) return false;

  deviceRate = rate;
  uint32_t mixerRate = rate;
  if (rate < kMinRate) {
    deviceRate = 0;
    mixerRate = kSilentRate;
  }
  int32_t frames = OutputFrames(deviceRate, bufferMs, waveOut);
  StopDriver();
  if (mixerRate < 1000) frames = 0;
  if (!ConfigureOutput(mixerRate, frames)) {
    // Not remembered: the output is broken now, and the same request must be tried again.
    requestedRate = kNoRequest;
    requestedBufferMs = 0;
    deviceRate = 0;
    return false;
  }
  requestedRate = rate;
  requestedBufferMs = bufferMs;
  useWaveOut = waveOut;
  if (frames <= 0) return true;  // silent: no driver

  const uint32_t ms = static_cast<uint32_t>(bufferMs);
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
  if (!started) ConfigureOutput(mixerRate, 0);  // no output: the mixer goes silent
  return true;
}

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
  ReleaseResources();
}

bool WinSound::StartRecording(const std::string& path) { return dumpPipe.BeginWave(path); }

bool WinSound::StopRecording() { return dumpPipe.EndWave(); }

}  // namespace PC8801
