/*
 * Sizes the output buffer and keeps it filled from a SoundSource. SetFormat has to succeed first,
 * since the fill methods rely on its source, frame size and buffer size.
 */
#include "win/SoundDriver.h"

#include "platform/PlayBuffer.h"

#include <algorithm>
#include <cstring>

namespace WinSoundDriver {

bool Driver::SetFormat(SoundSource* src, uint32_t rate, uint32_t channels, uint32_t ms) {
  if (playing || src == nullptr || channels == 0 || channels > 2) return false;
  // Frames are written straight into the buffer: a source with other frames would overrun it.
  if (src->GetChannelCount() != static_cast<int32_t>(channels)) return false;
  source = src;
  frameShift = channels == 2 ? 2 : 1;
  bufferMs = ms;
  // Computed in 64 bits so that long buffers do not overflow before the cap. 50 ms of mono at
  // 22050 Hz is 2205 bytes, rounded down to 2200.
  const uint64_t bytes = 2ull * ms * rate * channels / 1000;
  bufferBytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0x7FFFFFF8u)) & ~7u;
  return true;
}

void Driver::FillRegion(uint8_t* data, uint32_t bytes) {
  const int32_t frames = static_cast<int32_t>(bytes >> frameShift);
  // The clamp keeps a negative or oversized count from the source out of the byte arithmetic
  // below.
  const int32_t got = std::clamp(source->ReadFrames(reinterpret_cast<Sample*>(data), frames), 0, frames);
  const uint32_t written = static_cast<uint32_t>(got) << frameShift;
  if (written < bytes) std::memset(data + written, 0, bytes - written);
}

uint32_t Driver::FillUpToPlayCursor(platform::PlayBuffer& buffer, uint32_t writePos,
                                    bool restored) {
  const uint32_t play = buffer.GetPlayCursor();
  if (play == writePos && !restored) return writePos;
  // Adding bufferBytes handles a play cursor that has wrapped: with 17640 bytes, writePos 17000
  // and play 400, n is 1040. The mask drops any partial frame.
  uint32_t n = ((play + bufferBytes - writePos) % bufferBytes) & ~((1u << frameShift) - 1);
  if (n == 0 && restored) n = bufferBytes;
  platform::PlayBuffer::Region regions[2];
  if (n == 0 || !buffer.Lock(writePos, n, regions)) return writePos;
  // A stretch that runs past the buffer's end comes back as two regions.
  for (const auto& r : regions) {
    if (r.data != nullptr) FillRegion(r.data, r.bytes);
  }
  buffer.Unlock();
  return (writePos + n) % bufferBytes;
}

}  // namespace WinSoundDriver
