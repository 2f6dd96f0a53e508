// A simulated audio backend for the sound output tests.
//
// Its devices play only when the test calls Play (the play cursor moves by what the test plays),
// or, when freeRunning is set, on a thread of their own like a real device; its timers fire only
// when the test calls FireTimers, unless realTimers is set. Opens can be made to fail. The
// backend installs itself for its lifetime.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/AudioBackend.h"
#include "platform/TimerThread.h"

class SimulatedAudio;

class SimulatedDevice final : public platform::AudioDevice {
 public:
  explicit SimulatedDevice(SimulatedAudio* owner);
  ~SimulatedDevice() override;

  bool Open(const platform::AudioFormat& format, platform::AudioFeed* feed) override;
  void SetPaused(bool p) override {
    std::lock_guard<std::mutex> hold(mutex);
    paused = p;
  }
  bool IsLost() override { return lost; }
  void Close() override {
    StopThread();
    std::lock_guard<std::mutex> hold(mutex);
    feed = nullptr;
  }

  // Plays bytes: what the device pulls, or zeros while paused, closed or lost.
  std::vector<uint8_t> Play(uint32_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    std::lock_guard<std::mutex> hold(mutex);
    if (feed != nullptr && !paused && !lost) {
      feed->Feed(out.data(), bytes);
      played += bytes;
    }
    return out;
  }
  void Lose() { lost = true; }

  platform::AudioFormat format{};
  std::atomic<int> opens = 0;       // successful opens, the first and every reopen
  std::atomic<bool> lost = false;
  std::atomic<uint64_t> played = 0; // bytes pulled from the feed
  bool IsPaused() {
    std::lock_guard<std::mutex> hold(mutex);
    return paused;
  }

 private:
  void StopThread() {
    running = false;
    if (thread.joinable()) thread.join();
  }

  SimulatedAudio* owner;
  std::mutex mutex;  // held while the feed runs
  platform::AudioFeed* feed = nullptr;
  bool paused = true;
  std::atomic<bool> running = false;
  std::thread thread;
};

class SimulatedAudio final : public platform::AudioBackend {
 public:
  SimulatedAudio() { platform::SetAudioBackend(this); }
  ~SimulatedAudio() { platform::SetAudioBackend(nullptr); }

  std::unique_ptr<platform::AudioDevice> CreateDevice() override {
    auto device = std::make_unique<SimulatedDevice>(this);
    std::lock_guard<std::recursive_mutex> hold(mutex);
    devices.push_back(device.get());
    ++created;
    return device;
  }

  std::unique_ptr<platform::PeriodicTimer> StartTimer(uint32_t periodMs,
                                                      platform::TimerCallback callback,
                                                      void* user) override {
    if (failTimers) return nullptr;
    if (realTimers) return platform::TimerThread::Start(periodMs, callback, user);
    std::lock_guard<std::recursive_mutex> hold(mutex);
    lastPeriodMs = periodMs;
    return std::make_unique<Timer>(this, callback, user);
  }

  // Runs every manual timer's callback once on the calling thread.
  void FireTimers() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    for (Timer* t : timers) t->callback(t->user);
  }

  // The newest device still open (null when none).
  SimulatedDevice* Last() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return devices.empty() ? nullptr : devices.back();
  }
  size_t OpenDevices() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return devices.size();
  }
  size_t Timers() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return timers.size();
  }

  std::atomic<int> failOpens = 0;     // so many next opens fail
  std::atomic<bool> failTimers = false;
  bool realTimers = false;            // timer threads instead of FireTimers
  bool freeRunning = false;           // devices pull on their own thread
  uint32_t chunkBytes = 256;          // per pull of a free-running device
  uint32_t lastPeriodMs = 0;
  int created = 0;

 private:
  friend class SimulatedDevice;

  struct Timer final : platform::PeriodicTimer {
    Timer(SimulatedAudio* o, platform::TimerCallback c, void* u) : owner(o), callback(c), user(u) {
      owner->timers.push_back(this);
    }
    ~Timer() override {
      std::lock_guard<std::recursive_mutex> hold(owner->mutex);  // waits for a FireTimers
      owner->timers.erase(std::find(owner->timers.begin(), owner->timers.end(), this));
    }
    SimulatedAudio* owner;
    platform::TimerCallback callback;
    void* user;
  };

  void Forget(SimulatedDevice* device) {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    devices.erase(std::find(devices.begin(), devices.end(), device));
  }

  std::recursive_mutex mutex;
  std::vector<SimulatedDevice*> devices;
  std::vector<Timer*> timers;
};

inline SimulatedDevice::SimulatedDevice(SimulatedAudio* o) : owner(o) {}

inline SimulatedDevice::~SimulatedDevice() {
  Close();
  owner->Forget(this);
}

inline bool SimulatedDevice::Open(const platform::AudioFormat& f, platform::AudioFeed* fd) {
  Close();
  int fail = owner->failOpens.load();
  while (fail > 0 && !owner->failOpens.compare_exchange_weak(fail, fail - 1)) {
  }
  if (fail > 0) return false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    format = f;
    feed = fd;
    paused = true;
    lost = false;
  }
  ++opens;
  if (owner->freeRunning) {
    running = true;
    const uint32_t chunk = owner->chunkBytes;
    thread = std::thread([this, chunk] {
      while (running) {
        Play(chunk);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  return true;
}
