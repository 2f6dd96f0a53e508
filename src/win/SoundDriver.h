// The sound output drivers' common base: plays a SoundSource as 16-bit interleaved PCM.
//
//   DriverDS    a looping play buffer refilled from a periodic timer (period bufferMs / 5)
//   DriverDS2   the same buffer, refilled on a thread of its own that the buffer's position
//               notifications (four per pass) wake
//   DriverWO    four blocks of a quarter of the buffer each, requeued by a thread of its own
//               when the device reports one done
//
// Each keeps about bufferMs of sound queued ahead of the play position and writes into what has
// just been played. A fill pulls whole frames; when the source delivers fewer than asked, the rest
// of the region is zeroed, so nothing stale is played again. A driver serves one Init; Cleanup
// stops it, and once Cleanup returns no fill runs or will run. Cleanup may be called again.
#pragma once

#include <atomic>
#include <cstdint>

#include "sound/SoundSource.h"

namespace platform {
class PlayBuffer;
}

namespace WinSoundDriver {

class Driver {
 public:
  virtual ~Driver() = default;
  // False while playing, and on the first step that fails; Cleanup releases what was made.
  virtual bool Init(SoundSource* source, void* window, uint32_t rate, uint32_t channels,
                    uint32_t bufferMs) = 0;
  virtual bool Cleanup() = 0;

  uint32_t GetBufferBytes() const { return bufferBytes; }
  bool IsPlaying() const { return playing; }

 protected:
  // Takes the source and sizes the buffer: bufferMs of sound, a multiple of 8 bytes. False while
  // playing, for other than 1 or 2 channels, or when the source's frames have another count.
  bool SetFormat(SoundSource* source, uint32_t rate, uint32_t channels, uint32_t bufferMs);
  // Fills bytes with whole frames from the source; what it does not deliver becomes silence.
  void FillRegion(uint8_t* data, uint32_t bytes);
  // The looping buffer's pass: fills from writePos up to the play cursor, or the whole buffer
  // when it was just restored and nothing lies between them. Returns the new write position.
  uint32_t FillUpToPlayCursor(platform::PlayBuffer& buffer, uint32_t writePos, bool restored);

  SoundSource* source = nullptr;  // not owned
  uint32_t bufferBytes = 0;       // the looping buffer, or one block of DriverWO
  uint32_t frameShift = 0;        // bytes per frame = 1 << frameShift
  uint32_t bufferMs = 0;
  std::atomic<bool> playing = false;
};

}  // namespace WinSoundDriver
