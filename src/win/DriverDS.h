// DriverDS: a looping play buffer of bufferMs, refilled from a periodic timer.
//
//   timer      period bufferMs / 5 (40 ms at the default 200 ms); each tick writes what has
//              played since the last fill, from the write position up to the play cursor
//   start      the write position one frame into the buffer; the first pass is written up to
//              the cursor at 0 (all but one frame) on the calling thread, then the buffer plays
//   busy       swapped to 1 for a fill; a tick that finds it set returns at once
//   lost       the buffer is restored at the next tick, refilled from offset 0 up to the play
//              cursor (the whole loop, as a restored buffer starts at 0) and played again; a
//              failed restore skips the tick
//
// Cleanup stops the timer (its thread is joined, so the tick that runs has ended) and waits for
// any other fill before it releases the buffer. The window is not used.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/AudioBackend.h"
#include "platform/PlayBuffer.h"
#include "win/SoundDriver.h"

namespace WinSoundDriver {

class DriverDS final : public Driver {
 public:
  DriverDS() = default;
  ~DriverDS() override;

  bool Init(SoundSource* source, void* window, uint32_t rate, uint32_t channels,
            uint32_t bufferMs) override;
  bool Cleanup() override;

  // The timer's callback; user is the driver.
  static void TimerProc(void* user);

 private:
  void FillBuffer();

  platform::PlayBuffer buffer;
  std::unique_ptr<platform::PeriodicTimer> timer;
  std::atomic<int32_t> busy = 0;  // a fill runs
  uint32_t writePos = 0;          // bytes; touched only by the fill that holds busy
};

}  // namespace WinSoundDriver
