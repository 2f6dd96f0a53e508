/*
 * Hands out the audio backend in use and keeps the text of the last open error. Both are
 * process-wide: the backend pointer is atomic and the text has a mutex, so threads may reach
 * either.
 */
#include "platform/AudioBackend.h"

#include <atomic>
#include <mutex>
#include <new>

#include "platform/SdlAudioDevice.h"
#include "platform/TimerThread.h"

namespace platform {

namespace {

class DefaultBackend final : public AudioBackend {
 public:
  std::unique_ptr<AudioDevice> CreateDevice() override {
    // A failed allocation gives a null pointer instead of an exception, so callers must test the
    // result.
    return std::unique_ptr<AudioDevice>(new (std::nothrow) SdlAudioDevice);
  }
  std::unique_ptr<PeriodicTimer> StartTimer(uint32_t periodMs, TimerCallback callback,
                                            void* user) override {
    return TimerThread::Start(periodMs, callback, user);
  }
};

DefaultBackend defaultBackend;
// Not owned: an installed backend must outlive its use. Null stands for defaultBackend.
std::atomic<AudioBackend*> current{nullptr};
std::mutex errorMutex;
std::string openError;

}  // namespace

AudioBackend& GetAudioBackend() {
  AudioBackend* backend = current.load();
  return backend != nullptr ? *backend : defaultBackend;
}

void SetAudioBackend(AudioBackend* backend) { current.store(backend); }

std::string GetAudioOpenError() {
  std::lock_guard<std::mutex> hold(errorMutex);
  return openError;
}

void SetAudioOpenError(const std::string& reason) {
  std::lock_guard<std::mutex> hold(errorMutex);
  openError = reason;
}

}  // namespace platform
