// An SDL2 audio device as an AudioDevice.
//
// SDL pulls from its own thread in chunks of about 10 ms; SDL converts the 16-bit format to
// whatever the hardware takes. With SDL_AUDIODRIVER=dummy SDL plays into nothing at the real rate,
// so the pull goes on without a sound card. The audio subsystem is initialised per open device
// (SDL counts the users) and shut down with the last one.
#pragma once

#include <cstdint>

#include "platform/AudioBackend.h"

namespace platform {

class SdlAudioDevice final : public AudioDevice {
 public:
  SdlAudioDevice() = default;
  ~SdlAudioDevice() override;
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  bool Open(const AudioFormat& format, AudioFeed* feed) override;
  void SetPaused(bool paused) override;
  bool IsLost() override;
  void Close() override;

 private:
  static void Callback(void* user, uint8_t* stream, int length);

  uint32_t device = 0;   // SDL device id; 0 while closed
  bool subsystem = false;
  AudioFeed* feed = nullptr;
};

}  // namespace platform
