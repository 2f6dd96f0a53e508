// Beeper ("BEEP"): two bits of port 40h as sound.
//
//   out 40h  bit 5  2400 Hz square-wave tone on
//            bit 7  "sing": drives the speaker level directly (ignored with FlagNoSing, when
//                   the machine sets enableMask to 0x20 instead of 0xA0)
//
// A sound source of the mixer: before a change of either bit it asks the mixer to render up to
// now, and stamps the change with the mixer's sample remainder, so the edge lands inside the
// right frame: each frame is rendered as 8 sub-samples and a level flips at sub-sample
// stamp / 500. A frame adds 0 to 8192 to each channel.
//
// Saved state: 8 bytes, byte 0 version 1, byte 1 the latch. Not reached by SystemReset.
//
// Threads: SetLines runs on the emulation thread, and so does every render (the mixer renders
// only there); the latch and the stamps are relaxed atomics, written and read whole, and a
// render takes each stamp and clears it in one exchange.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/Device.h"
#include "sound/SoundSource.h"

namespace PC8801 {

class Beep final : public Device, public ISoundSource {
 public:
  enum OutIndex : uint8_t { OutSetLines };  // out 40h

  explicit Beep(uint32_t id = DeviceID("BEEP"));
  ~Beep() override;

  bool Init();
  static void SetLines(IDevice* device, uint32_t port, uint32_t data);

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override { return 8; }
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

  bool Connect(ISoundControl* control) override;
  bool SetSampleRate(uint32_t rate) override;
  void AddSamples(SampleL* dest, int32_t frames) override;

  // The machine's Configure writes these two directly (FlagNoSing).
  std::atomic<int32_t> latch = 0;         // port 40h data AND enableMask, as last applied
  std::atomic<int32_t> enableMask = 0xA0;

 private:
  ISoundControl* control = nullptr;
  std::atomic<uint32_t> beepStamp = 0;    // remainder (1/2000 frame) at the last bit 5 change
  std::atomic<uint32_t> singStamp = 0;    // the same for bit 7
  uint32_t phase = 0;                     // tone phase; bit 16 is the square wave
  uint32_t step = 0;                      // phase increment per sub-sample
};

}  // namespace PC8801
