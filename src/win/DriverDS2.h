// DriverDS2: the looping play buffer of DriverDS, refilled on a thread of its own.
//
//   start      the first pass written up to the cursor at 0 on the calling thread, then the
//              buffer plays and the thread starts
//   notify     the buffer sets one auto-reset event at 0, 1/4, 1/2 and 3/4 of its length; the
//              thread fills what has played, then waits for the event
//   time-out   the wait also ends after bufferMs: a lost device sends no notification, and the
//              fill that follows restores the buffer
//   lost       restored, refilled from the old write position up to the play cursor, played
//              again
//
// Only the thread fills. Cleanup clears playing, wakes the thread and joins it, and only then
// stops and releases the buffer. The window is not used; the thread keeps the normal priority
// (raising it needs privileges that a desktop program does not have).
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/Event.h"
#include "platform/PlayBuffer.h"
#include "win/SoundDriver.h"

namespace WinSoundDriver {

class DriverDS2 final : public Driver {
 public:
  DriverDS2() = default;
  ~DriverDS2() override;

  bool Init(SoundSource* source, void* window, uint32_t rate, uint32_t channels,
            uint32_t bufferMs) override;
  bool Cleanup() override;

 private:
  static constexpr uint32_t kNotifications = 4;

  void ThreadMain();
  void FillBuffer();

  platform::PlayBuffer buffer;
  std::unique_ptr<platform::Event> event;  // made once, kept for a later Init
  std::thread thread;
  uint32_t writePos = 0;  // bytes; the thread's alone once it runs
};

}  // namespace WinSoundDriver
