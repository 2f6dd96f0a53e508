// The audio services the sound drivers stand on: an output device that pulls bytes as it plays,
// and a periodic timer on a thread of its own.
//
//   AudioDevice     plays 16-bit interleaved PCM; asks its AudioFeed for each stretch of bytes
//                   just before playing it, on the device's own thread; opens paused
//   PeriodicTimer   calls a function every period on a thread of its own; destroying it stops
//                   the calls and waits for one that runs
//   AudioBackend    makes both; the default one is an SDL2 audio device and a timer thread
//
// The play buffer and the block queue (PlayBuffer, BlockQueue) sit on one AudioDevice each. Tests
// install a backend of their own (SetAudioBackend) whose devices play only when the test says so
// and whose timers fire when the test fires them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct AudioFormat {
  uint32_t rate;      // frames per second
  uint32_t channels;  // 16-bit samples, interleaved
};

// What a device plays: fills dest with the next bytes (whole frames).
class AudioFeed {
 public:
  virtual void Feed(uint8_t* dest, uint32_t bytes) = 0;

 protected:
  ~AudioFeed() = default;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Opens the output for the format, paused; feed is called only while it plays. A failure
  // leaves its reason for GetAudioOpenError.
  virtual bool Open(const AudioFormat& format, AudioFeed* feed) = 0;
  virtual void SetPaused(bool paused) = 0;
  // The output went away (unplugged, server gone) and no longer pulls.
  virtual bool IsLost() = 0;
  // Closes the output; no feed call runs or starts after it returns. May be called again.
  virtual void Close() = 0;
};

using TimerCallback = void (*)(void* user);

class PeriodicTimer {
 public:
  // Stops the timer: no callback runs or starts after the destructor returns.
  virtual ~PeriodicTimer() = default;
};

class AudioBackend {
 public:
  virtual std::unique_ptr<AudioDevice> CreateDevice() = 0;
  // Calls callback(user) every periodMs; null when no timer can be started.
  virtual std::unique_ptr<PeriodicTimer> StartTimer(uint32_t periodMs, TimerCallback callback,
                                                    void* user) = 0;

 protected:
  ~AudioBackend() = default;
};

// The backend in use: the one set last, or the default (SDL2 and timer threads).
AudioBackend& GetAudioBackend();
// Replaces the backend (null restores the default); only while no driver is open.
void SetAudioBackend(AudioBackend* backend);

// Why the last device that failed to open could not be opened, in the audio library's words;
// a device sets it when Open fails and clears it when Open succeeds.
std::string GetAudioOpenError();
void SetAudioOpenError(const std::string& reason);

}  // namespace platform
