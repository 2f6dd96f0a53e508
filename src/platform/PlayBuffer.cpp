/*
 * Keeps a ring of PCM bytes that a caller fills between Lock and Unlock while the device pulls
 * from it through Feed, which advances the cursor and sets the event. One mutex covers the samples
 * while they are written or copied, the other the cursor and state flags. Where both are needed
 * the sample mutex is taken first, so the two threads cannot deadlock on them.
 */
#include "platform/PlayBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Event.h"

namespace platform {

PlayBuffer::~PlayBuffer() { Release(); }

bool PlayBuffer::Create(const AudioFormat& f, uint32_t bytes) {
  // This also drops the notification positions, so they must be set after Create; Restore keeps
  // them.
  Release();
  if (f.channels == 0 || f.rate == 0) return false;
  const uint32_t frameBytes = 2 * f.channels;
  // With 2 channels a frame is 4 bytes, so 1003 becomes 1000.
  bytes -= bytes % frameBytes;
  if (bytes == 0) return false;
  memory.reset(new (std::nothrow) uint8_t[bytes]());
  if (!memory) return false;
  device = GetAudioBackend().CreateDevice();
  if (!device || !device->Open(f, this)) {
    Release();
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex);
  format = f;
  // Until size is set here, a pull from the newly opened device finds 0 and gets silence.
  size = bytes;
  cursor = 0;
  playing = false;
  lost = false;
  return true;
}

void PlayBuffer::Release() {
  if (device) device->Close();
  device.reset();
  std::lock_guard<std::mutex> hold(mutex);
  memory.reset();
  size = 0;
  cursor = 0;
  playing = false;
  lost = false;
  notifyPositions.clear();
  notifyEvent = nullptr;
}

bool PlayBuffer::Play() {
  // IsLost locks the mutex itself, so it must run before the block below takes it.
  if (!device || IsLost()) return false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    playing = true;
  }
  device->SetPaused(false);  // outside our lock: the device's thread holds its own while it pulls
  return true;
}

void PlayBuffer::Stop() {
  if (device) device->SetPaused(true);
  std::lock_guard<std::mutex> hold(mutex);
  playing = false;
}

bool PlayBuffer::IsLost() {
  const bool gone = device && device->IsLost();
  std::lock_guard<std::mutex> hold(mutex);
  if (gone) lost = true;
  return lost;
}

bool PlayBuffer::Restore() {
  if (!device) return false;
  if (!IsLost()) return true;
  device->Close();
  if (!device->Open(format, this)) return false;
  std::lock_guard<std::mutex> hold(mutex);
  std::memset(memory.get(), 0, size);
  cursor = 0;
  playing = false;
  lost = false;
  return true;
}

uint32_t PlayBuffer::GetPlayCursor() {
  std::lock_guard<std::mutex> hold(mutex);
  return cursor;
}

bool PlayBuffer::Lock(uint32_t offset, uint32_t bytes, Region regions[2]) {
  // Held until Unlock: the device never reads bytes while a caller writes them, even when it
  // has played past what the caller had filled.
  writeMutex.lock();
  std::lock_guard<std::mutex> hold(mutex);
  regions[0] = regions[1] = Region{nullptr, 0};
  if (!memory || lost || offset >= size || bytes > size || bytes == 0) {
    writeMutex.unlock();
    return false;
  }
  // With size 100, offset 80 and bytes 30, the regions are 20 bytes at 80 and 10 at 0.
  const uint32_t first = std::min(bytes, size - offset);
  regions[0] = Region{memory.get() + offset, first};
  if (bytes > first) regions[1] = Region{memory.get(), bytes - first};
  return true;
}

void PlayBuffer::Unlock() { writeMutex.unlock(); }

bool PlayBuffer::SetNotificationPositions(const uint32_t* positions, size_t count, Event* event) {
  std::lock_guard<std::mutex> hold(mutex);
  if (!memory) return false;
  for (size_t i = 0; i < count; ++i) {
    if (positions[i] >= size) return false;
  }
  notifyPositions.assign(positions, positions + count);
  notifyEvent = count > 0 ? event : nullptr;
  return true;
}

void PlayBuffer::Feed(uint8_t* dest, uint32_t bytes) {
  std::lock_guard<std::mutex> writing(writeMutex);
  std::lock_guard<std::mutex> hold(mutex);
  if (!playing || lost || size == 0) {
    std::memset(dest, 0, bytes);
    return;
  }
  const uint32_t from = cursor;
  for (uint32_t done = 0; done < bytes;) {
    // Each copy stops at the end of the memory, so a pull longer than the buffer loops over it.
    const uint32_t n = std::min(bytes - done, size - cursor);
    std::memcpy(dest + done, memory.get() + cursor, n);
    done += n;
    cursor = (cursor + n) % size;
  }
  if (notifyEvent == nullptr) return;
  for (uint32_t p : notifyPositions) {
    // Reached when p lies in (from, from + bytes], modulo the size.
    const uint32_t ahead = (p + size - from) % size;
    // With size 100, from 90 and 20 bytes pulled, position 5 is 15 ahead and signals. Position 90
    // is 0 ahead: the previous pull already reached it, so only a pull of a whole pass counts it
    // again.
    if (bytes >= size || (ahead != 0 && ahead <= bytes)) {
      notifyEvent->Set();
      break;  // one auto-reset event: once is enough
    }
  }
}

}  // namespace platform
