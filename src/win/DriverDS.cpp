#include "win/DriverDS.h"

#include "platform/Sleep.h"

namespace WinSoundDriver {

DriverDS::~DriverDS() { Cleanup(); }

bool DriverDS::Init(SoundSource* src, void*, uint32_t rate, uint32_t channels, uint32_t ms) {
  if (!SetFormat(src, rate, channels, ms)) return false;
  if (!buffer.Create(platform::AudioFormat{rate, channels}, bufferBytes)) return false;
  writePos = 1u << frameShift;
  playing = true;
  // The first pass is written before the buffer starts: written while it plays, it would reach
  // round to the play cursor, where the device is reading.
  FillBuffer();
  if (!buffer.Play()) {
    playing = false;
    return false;
  }
  timer = platform::GetAudioBackend().StartTimer(bufferMs / 5, &DriverDS::TimerProc, this);
  if (!timer) {
    playing = false;
    return false;
  }
  return true;
}

bool DriverDS::Cleanup() {
  playing = false;
  timer.reset();  // joins the timer's thread
  // A fill from elsewhere may still run; it ends without waiting for anything of ours.
  while (busy.load() != 0) platform::SleepMilliseconds(10);
  buffer.Stop();
  buffer.Release();
  return true;
}

void DriverDS::TimerProc(void* user) {
  if (user != nullptr) static_cast<DriverDS*>(user)->FillBuffer();
}

void DriverDS::FillBuffer() {
  if (!playing) return;
  if (busy.exchange(1) != 0) return;  // the fill that runs covers this tick too
  bool restored = false;
  if (buffer.IsLost()) {
    if (!buffer.Restore()) {
      busy = 0;
      return;
    }
    writePos = 0;
    restored = true;
  }
  // A restored buffer starts again at 0, where the write position now is: all of it is due.
  writePos = FillUpToPlayCursor(buffer, writePos, restored);
  // Played again whatever the fill did: a restored buffer that stays stopped never moves its
  // cursor, and no later tick would find anything to do.
  if (restored) buffer.Play();
  busy = 0;
}

}  // namespace WinSoundDriver
