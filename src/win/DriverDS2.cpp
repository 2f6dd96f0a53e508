#include "win/DriverDS2.h"

#include <new>
#include <system_error>

namespace WinSoundDriver {

DriverDS2::~DriverDS2() { Cleanup(); }

bool DriverDS2::Init(SoundSource* src, void*, uint32_t rate, uint32_t channels, uint32_t ms) {
  if (!SetFormat(src, rate, channels, ms)) return false;
  if (!buffer.Create(platform::AudioFormat{rate, channels}, bufferBytes)) return false;
  if (!event) {
    event.reset(new (std::nothrow) platform::Event(platform::Event::Mode::AutoReset));
    if (!event) return false;
  }
  uint32_t positions[kNotifications];
  for (uint32_t i = 0; i < kNotifications; ++i) positions[i] = bufferBytes * i / kNotifications;
  if (!buffer.SetNotificationPositions(positions, kNotifications, event.get())) return false;
  playing = true;
  writePos = 1u << frameShift;
  // The first pass is written before the buffer starts (written while it plays, it would reach
  // round to the play cursor, where the device is reading), and the buffer plays before the
  // thread starts, so that from then on only the thread touches it.
  FillBuffer();
  if (!buffer.Play()) {
    playing = false;
    return false;
  }
  if (!thread.joinable()) {
    try {
      thread = std::thread(&DriverDS2::ThreadMain, this);
    } catch (const std::system_error&) {
      playing = false;
      return false;
    }
  }
  return true;
}

bool DriverDS2::Cleanup() {
  playing = false;
  if (thread.joinable()) {
    event->Set();
    thread.join();  // the thread notices playing at its next wake-up, which the event brings now
  }
  buffer.Stop();
  buffer.Release();
  return true;
}

void DriverDS2::ThreadMain() {
  while (playing) {
    FillBuffer();
    event->Wait(static_cast<int>(bufferMs));
  }
}

void DriverDS2::FillBuffer() {
  bool restored = false;
  if (buffer.IsLost()) {
    if (!buffer.Restore()) return;  // tried again at the next wake-up
    restored = true;
  }
  writePos = FillUpToPlayCursor(buffer, writePos, restored);
  if (restored) buffer.Play();
}

}  // namespace WinSoundDriver
