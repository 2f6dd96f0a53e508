#include "platform/SdlAudioDevice.h"

#include <SDL.h>

namespace platform {

namespace {

// Frames per pull: the largest power of two not above 10 ms, so a quarter of the shortest buffer
// (50 ms) still spans more than one pull.
uint16_t ChunkFrames(uint32_t rate) {
  uint32_t frames = 64;
  while (frames * 2 <= rate / 100 && frames < 4096) frames *= 2;
  return static_cast<uint16_t>(frames);
}

}  // namespace

SdlAudioDevice::~SdlAudioDevice() { Close(); }

bool SdlAudioDevice::Open(const AudioFormat& format, AudioFeed* f) {
  Close();
  if (format.rate == 0 || format.channels == 0 || format.channels > 8 || f == nullptr) return false;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SetAudioOpenError(SDL_GetError());
    return false;
  }
  subsystem = true;
  feed = f;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format.rate);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<uint8_t>(format.channels);
  want.samples = ChunkFrames(format.rate);
  want.callback = &SdlAudioDevice::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts our format to the hardware's itself.
  device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    SetAudioOpenError(SDL_GetError());
    Close();
    return false;
  }
  SetAudioOpenError("");
  return true;
}

void SdlAudioDevice::SetPaused(bool paused) {
  if (device != 0) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

bool SdlAudioDevice::IsLost() {
  return device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
}

void SdlAudioDevice::Close() {
  if (device != 0) {
    SDL_CloseAudioDevice(device);  // waits for the callback and ends the device's thread
    device = 0;
  }
  if (subsystem) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem = false;
  }
  feed = nullptr;
}

void SdlAudioDevice::Callback(void* user, uint8_t* stream, int length) {
  auto* self = static_cast<SdlAudioDevice*>(user);
  if (length > 0) self->feed->Feed(stream, static_cast<uint32_t>(length));
}

}  // namespace platform
