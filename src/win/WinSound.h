// WinSound: the mixer together with the host's sound output.
//
// The pull chain: the output driver reads the WAV tap (SoundDumpPipe), the tap reads the mixer's
// converter, the converter holds what the mixer rendered.
//
//   Init       the mixer live but silent (8000 Hz, no ring), the tap reading the converter
//   Configure  "Sound" (rate), "SoundBuffer" (ms) and Flag2WaveOut choose the output, and
//              Flag2DSNotify whether the notification driver is tried first; then the mixer's
//              update threshold
//   SetOutput  nothing when the request equals the last one that succeeded; refused while a
//              recording runs; a rate below 8000 is silence. Otherwise the ring holds ms x rate /
//              1000 frames, halved for the play-buffer drivers (they keep half of it queued
//              themselves), a multiple of 16; the old driver is stopped and deleted before the
//              mixer is rebuilt, then a new one is started: the block driver with WaveOut, else
//              the notification driver if preferred, else the timer driver. A notification
//              driver that fails gives way to the timer driver, now and for every later request
//              until Configure asks for it again; a driver that fails leaves the machine silent
//              (no ring) and the result true. Only a failure to rebuild the mixer is false, and
//              such a request is not remembered, so the next one is tried afresh.
//   recording  StartRecording / StopRecording around the tap; nothing in the program starts one
//
// Threads: everything here runs on the UI thread (under the core lock, through WinCore); the
// driver's own thread or timer only reads the tap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sound/Sound.h"
#include "win/SoundDriver.h"
#include "win/SoundDumpPipe.h"

struct Config;

namespace PC8801 {

class WinSound final : public Sound {
 public:
  enum class DriverKind { None, DS, DS2, WO };

  WinSound();
  ~WinSound() override;

  bool Init(ICPUTime* cpuTime, IScheduler* scheduler, const int32_t* soundClocksPerTick,
            void* window);
  // The same with the machine (CPC), which is the clock and the scheduler.
  template <typename Core>
  bool Init(Core* core, void* window) {
    return Init(core, core, &core->soundClocksPerTick, window);
  }
  void Configure(const Config& config);
  bool SetOutput(uint32_t rate, int32_t bufferMs, bool waveOut);
  void Cleanup();  // driver stopped and deleted, mixer resources released

  bool StartRecording(const std::string& path);
  bool StopRecording();  // true

  // The converter's ring for a request: ms x rate / 1000 frames, halved unless waveOut, a
  // multiple of 16.
  static int32_t OutputFrames(uint32_t rate, int32_t bufferMs, bool waveOut);

  DriverKind GetDriverKind() const { return driverKind; }
  const WinSoundDriver::Driver* GetDriver() const { return driver.get(); }
  uint32_t GetDeviceRate() const { return deviceRate; }
  bool PrefersNotify() const { return preferNotify; }
  SoundDumpPipe& GetDumpPipe() { return dumpPipe; }

 private:
  static constexpr uint32_t kNoRequest = 100;  // requestedRate until a request succeeds

  void StopDriver();
  bool StartDriver(DriverKind kind, uint32_t bufferMs);

  std::unique_ptr<WinSoundDriver::Driver> driver;  // null when silent
  DriverKind driverKind = DriverKind::None;
  void* window = nullptr;          // handed to the driver
  uint32_t requestedRate = kNoRequest;  // the last request that succeeded
  int32_t requestedBufferMs = 0;
  bool useWaveOut = false;
  uint32_t deviceRate = 0;         // rate in use; 0 when silent
  bool preferNotify = true;        // try the notification driver first
  SoundDumpPipe dumpPipe;
};

}  // namespace PC8801
