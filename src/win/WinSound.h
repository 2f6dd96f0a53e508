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
//              recording runs; a rate below 8000 is silence. Otherwise the converter's ring is
//              sized as below; the old driver is stopped and deleted before the
//              mixer is rebuilt, then a new one is started: the block driver with WaveOut, else
//              the notification driver if preferred, else the timer driver. A notification
//              driver that fails gives way to the timer driver, now and for every later request
//              until Configure asks for it again; a driver that fails leaves the machine silent
//              (no ring) and the result true, and GetOutputFailure says why. Only a failure to rebuild the mixer is false, and
//              such a request is not remembered, so the next one is tried afresh.
//   recording  StartRecording / StopRecording around the tap; nothing in the program starts one
//   underruns  the converter's count over every output; Cleanup reports a non-zero count on
//              stderr
//
// The converter's ring, in input frames at MixingRate (55.467 a millisecond), is sized so that
// the reader never runs short while the machine keeps real time. The emulation renders at the
// end of every emulated frame, R = 20 ms at most apart. A driver takes D = bufferMs / 4 + 10 ms
// at one read: the block driver a quarter buffer per block, the notification driver a quarter
// between notifications (the timer driver a fifth, less), each up to one device pull (10 ms)
// more. Host scheduling may delay either side by J = 25 ms. So, with W = one filter window (61
// frames) and a hold band B = 10 ms:
//   lowWater = W + J              the lowest fill after a read that the hold aims for; the
//                                 converter keeps that low-water mark in lowWater + [0, B]
//   steady   = lowWater + B / 2 + R + D
//                                 one render interval and one read above the band's middle: the
//                                 fill to start from, and to refill to after an underrun
//   prime    = steady + bufferMs (the looping drivers) or steady (the block driver)
//                                 the looping drivers fill their whole buffer at once when they
//                                 start; the block driver starts its blocks with silence itself
//   ring     = prime + steady, a multiple of 16
//                                 the highest fill, lowWater + B + R + D + J, fits with room
//                                 for a catch-up burst of late frames
//   period   = max(32768, 4 x D)  at least half a second and four reads per measurement
// At 200 ms: D = 60 ms, steady = 111 ms (6164 frames), ring 23424 frames for the looping
// drivers; the latency is about steady - (R + D) / 2 on top of the driver's buffer, and the hold
// keeps it there.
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

  // The converter's ring and its fill plan for a request (see above); no ring at rate 0.
  struct OutputPlan {
    int32_t ringFrames;
    int32_t steady;  // the fill the hold keeps the ring near, as `steady` above
    SamplingRateConverter::FillPlan fill;
  };
  static OutputPlan PlanOutput(uint32_t rate, int32_t bufferMs, bool waveOut);
  // Underruns of every output since Init.
  int64_t GetUnderruns();

  // Why the last request that asked for sound plays none (no driver could start, in the audio
  // library's words); empty while the output plays or silence was asked for.
  const std::string& GetOutputFailure() const { return outputFailure; }
  DriverKind GetDriverKind() const { return driverKind; }
  const WinSoundDriver::Driver* GetDriver() const { return driver.get(); }
  uint32_t GetDeviceRate() const { return deviceRate; }
  bool PrefersNotify() const { return preferNotify; }
  SoundDumpPipe& GetDumpPipe() { return dumpPipe; }

 private:
  void StopDriver();
  bool StartDriver(DriverKind kind, uint32_t bufferMs);

  std::unique_ptr<WinSoundDriver::Driver> driver;  // null when silent
  DriverKind driverKind = DriverKind::None;
  void* window = nullptr;          // handed to the driver
  bool haveRequest = false;        // a request succeeded since Init: the three below hold it
  uint32_t requestedRate = 0;
  int32_t requestedBufferMs = 0;
  bool useWaveOut = false;
  uint32_t deviceRate = 0;         // rate in use; 0 when silent
  bool preferNotify = true;        // try the notification driver first
  bool underrunsReported = false;
  std::string outputFailure;
  SoundDumpPipe dumpPipe;
};

}  // namespace PC8801
