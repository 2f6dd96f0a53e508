// A looping play buffer over one AudioDevice, in place of a streaming secondary sound buffer.
//
//   Create     bytes of 16-bit PCM in the format, zeroed, stopped, play cursor 0
//   Play/Stop  play looping from the play cursor / hold it; a stopped buffer pulls nothing
//   cursor     GetPlayCursor: the offset of the next byte the device takes; it moves by the
//              device's pull size (about 10 ms)
//   Lock       up to two regions of the memory from an offset, the second when it wraps; the
//              caller writes them, then Unlock; nothing is copied
//   notify     an Event set each time the play cursor reaches or passes one of the positions
//   lost       the device went away: IsLost is true, Lock and Play refuse, and no notification
//              comes any more (a filler that waits for one must also wake on a time-out);
//              Restore reopens the device with the memory zeroed, the buffer stopped and the
//              cursor at 0
//
// Threads: the device's thread copies out of the memory; any one thread calls the rest. The
// caller writes only what has played since its last fill, so writer and device never touch the
// same bytes; the buffer's lock orders the two around the cursor and Unlock. A region that
// reaches all the way round to the cursor (a whole pass) is written while the buffer is
// stopped: the device reads ahead of the cursor within its pull.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioBackend.h"

namespace platform {

class Event;

class PlayBuffer final : private AudioFeed {
 public:
  struct Region {
    uint8_t* data;
    uint32_t bytes;
  };

  PlayBuffer() = default;
  ~PlayBuffer();
  PlayBuffer(const PlayBuffer&) = delete;
  PlayBuffer& operator=(const PlayBuffer&) = delete;

  // Opens a device of the current backend. bytes is rounded down to whole frames.
  bool Create(const AudioFormat& format, uint32_t bytes);
  void Release();  // closes the device first, so no pull runs when the memory goes

  bool Play();
  void Stop();
  bool IsLost();
  bool Restore();
  uint32_t GetPlayCursor();
  uint32_t GetSize() const { return size; }

  // bytes (at most the size) from offset (below the size); false when lost or out of range.
  // A successful Lock must be followed by Unlock on the same thread; the device waits meanwhile.
  bool Lock(uint32_t offset, uint32_t bytes, Region regions[2]);
  void Unlock();

  // Positions must lie below the size; replaces earlier ones. Null event or no positions: none.
  bool SetNotificationPositions(const uint32_t* positions, size_t count, Event* event);

 private:
  void Feed(uint8_t* dest, uint32_t bytes) override;

  std::unique_ptr<AudioDevice> device;
  AudioFormat format{};
  std::unique_ptr<uint8_t[]> memory;
  uint32_t size = 0;              // bytes, whole frames
  std::mutex writeMutex;          // held from Lock to Unlock, and by the device while it reads
  std::mutex mutex;               // guards the fields below
  uint32_t cursor = 0;            // play cursor
  bool playing = false;
  bool lost = false;
  std::vector<uint32_t> notifyPositions;
  Event* notifyEvent = nullptr;
};

}  // namespace platform
