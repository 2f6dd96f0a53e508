// The mixer: renders every connected sound source at MixingRate (55467 Hz) into the sampling-rate
// converter, which the output side reads as int16 stereo at the output rate.
//
//   towards the sources  ISoundControl: Connect / Disconnect (each source at most once, in
//                        connection order), Update (render up to the current CPU clock),
//                        GetSampleRemainder (the unrendered part of a frame, 1/2000 frame)
//   towards the output   GetOutput(): the converter, a SoundSource at the output rate
//   periodic event       every 5000 ticks; renders when more than 40000 CPU clocks went by
//                        without an Update
//
// Clocks become frames as elapsed x (MixingRate / 50) / soundClocksPerTick in 1/2000 frame,
// rounded to the nearest unit; the part below a frame carries to the next render.
//
// Threads: sources are rendered only on the emulation thread, from Update (the sources' own, and
// the host's at the end of every emulated frame) and the periodic event, where the sources also
// change their state; the output thread only reads frames already in the converter's ring, which
// the host sizes so that the emulation stays ahead of the reader (the converter writes silence
// and counts an underrun when it does not). Settings
// (Configure, ConfigureOutput) come from the UI thread under the core lock, which the emulation
// thread holds while it runs. Locks: the converter's, then the mixer's (it guards the source
// list). No scaling or clipping here: the converter clips its output.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/Device.h"
#include "sound/SamplingRateConverter.h"
#include "sound/SoundSource.h"

class ICPUTime;
class IScheduler;
struct EventSlot;
struct Config;

namespace PC8801 {

class Sound : public Device, public ISoundControl, public SoundSourceL {
 public:
  Sound();
  ~Sound() override;

  // cpuTime gives the running CPU clock, scheduler takes the periodic event, and
  // soundClocksPerTick (at least 1 when read) turns CPU clocks into sample time.
  bool Init(ICPUTime* cpuTime, IScheduler* scheduler, const int32_t* soundClocksPerTick,
            uint32_t outputRate, int32_t bufferFrames);
  // The same with the machine (CPC), which is the clock and the scheduler and holds
  // soundClocksPerTick.
  template <typename Core>
  bool Init(Core* core, uint32_t outputRate, int32_t bufferFrames) {
    return Init(core, core, &core->soundClocksPerTick, outputRate, bufferFrames);
  }
  void Configure(const Config& config);
  // Rebuilds the converter for the rate and a ring of bufferFrames frames (below 1: silent),
  // whose fill the converter holds as the plan says.
  bool ConfigureOutput(uint32_t outputRate, int32_t bufferFrames,
                       const SamplingRateConverter::FillPlan& plan = {});
  void ReleaseResources();
  // Renders the sources straight into int16 frames; emulation thread only.
  int32_t ReadFrames16(Sample* dest, int32_t frames);

  SoundSource* GetOutput() { return &converter; }
  SamplingRateConverter& GetConverter() { return converter; }

  // ISoundControl
  bool Connect(ISoundSource* source) override;
  bool Disconnect(ISoundSource* source) override;
  bool Update(ISoundSource* caller) override;
  int32_t GetSampleRemainder(ISoundSource* caller) override;

  // SoundSourceL: clears the buffer, then every source adds into it.
  int32_t ReadFrames(SampleL* dest, int32_t frames) override;
  uint32_t GetSampleRate() override;
  int32_t GetChannelCount() override;
  int32_t GetFramesAvailable() override;

  static constexpr uint32_t kPeriodTicks = 5000;    // periodic event, 50 ms
  static constexpr uint32_t kPeriodClocks = 40000;  // its render threshold

 private:
  static void OnPeriodicEvent(IDevice* device, int32_t argument);

  uint32_t mixingRate = 0;
  uint32_t outputRate = 0;
  uint32_t unitsPerTick = 0;           // 1/2000-frame units per 10 us tick
  SamplingRateConverter converter;     // reads this mixer
  ICPUTime* cpuTime = nullptr;
  IScheduler* scheduler = nullptr;
  const int32_t* soundClocksPerTick = nullptr;
  EventSlot* periodicEvent = nullptr;
  std::unique_ptr<SampleL[]> mixBuffer;  // 2 x bufferFrames, for ReadFrames16 only
  int32_t bufferFrames = 0;            // the converter's ring; below 1 the mixer is silent
  uint32_t lastClock = 0;              // CPU clock count at the last render
  int32_t sampleRemainder = 0;         // 0..1999
  uint32_t updateThreshold = 16;       // CPU clocks that must pass before Update renders
  bool enabled = false;                // converter and buffers are set up
  std::vector<ISoundSource*> sources;  // connection order
  std::recursive_mutex lock;           // guards sources
};

}  // namespace PC8801
