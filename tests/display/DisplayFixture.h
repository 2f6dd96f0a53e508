// Small fakes for the display devices: a bus, a scheduler with an exact clock, a DMA channel over
// flat memory and a Draw that keeps the frame and the published palette in memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display/Draw.h"
#include "framework/IDMAAccess.h"
#include "framework/IOBus.h"
#include "framework/Scheduler.h"

namespace displaytest {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 400;

class FakeBus final : public IIOAccess {
 public:
  struct Note {
    int32_t time;
    uint32_t data;
  };
  uint32_t In(uint32_t port) override { return port == 0x40 ? systemStatus : 0xFF; }
  void Out(uint32_t port, uint32_t data) override {
    if (port == 0x10B) {  // VRTCNotify
      vrtc.push_back({clock ? *clock : 0, data});
      if (onVRTC) onVRTC(data);
    }
  }
  std::function<void(uint32_t)> onVRTC;
  uint32_t systemStatus = 0xFD;  // port 40h: bit 1 clear, a 24 kHz monitor
  const int32_t* clock = nullptr;
  std::vector<Note> vrtc;
};

// Events fire exactly at their expiry, in time order.
class FakeScheduler final : public IScheduler {
 public:
  EventSlot* ScheduleEvent(int32_t delay, IDevice* dev, EventFunction func, int32_t arg,
                           bool repeat) override {
    for (EventSlot& s : slots) {
      if (!s.device) {
        s = {now + delay, dev, func, arg, repeat ? delay : 0};
        return &s;
      }
    }
    return nullptr;
  }
  void RescheduleEvent(EventSlot* s, int32_t delay, IDevice* dev, EventFunction func, int32_t arg,
                       bool repeat) override {
    *s = {now + delay, dev, func, arg, repeat ? delay : 0};
  }
  bool CancelEvent(EventSlot* s) override {
    if (s) s->device = nullptr;
    return true;
  }
  bool CancelDeviceEvents(IDevice* dev) override {
    for (EventSlot& s : slots) {
      if (s.device == dev) s.device = nullptr;
    }
    return true;
  }
  // Runs every event due up to now + ticks.
  void Advance(int32_t ticks) {
    const int32_t end = now + ticks;
    for (;;) {
      EventSlot* next = nullptr;
      for (EventSlot& s : slots) {
        if (s.device && s.expiry - end <= 0 && (!next || s.expiry - next->expiry < 0)) next = &s;
      }
      if (!next) break;
      now = next->expiry;
      IDevice* dev = next->device;
      if (next->period) {
        next->expiry += next->period;
      } else {
        next->device = nullptr;
      }
      next->func(dev, next->arg);
    }
    now = end;
  }
  int Pending() const {
    int n = 0;
    for (const EventSlot& s : slots) n += s.device != nullptr;
    return n;
  }
  int32_t now = 0;
  std::array<EventSlot, 16> slots{};
};

// Channel 2 reads from flat memory at `address`; at most `limit` bytes are delivered in all.
class FakeDMA final : public IDMAAccess {
 public:
  uint32_t ReadBlock(uint32_t channel, uint8_t* buffer, uint32_t n) override {
    if (channel != 2) return 0;
    uint32_t k = 0;
    for (; k < n && limit > 0; ++k, --limit) buffer[k] = memory[(address++) & 0xFFFF];
    delivered += k;
    return k;
  }
  uint32_t WriteBlock(uint32_t, const uint8_t*, uint32_t) override { return 0; }
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
  uint32_t address = 0;
  int64_t limit = INT64_MAX;
  int64_t delivered = 0;
};

}  // namespace displaytest

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace displaytest {

// A folder of ROM files of this test process alone, removed when the process ends.
inline const std::filesystem::path& RomDir() {
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("tarvolin-display-" + std::to_string(getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Folder folder;
  return folder.path;
}

inline void WriteRom(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen((RomDir() / name).c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);  // an empty file has no data
  std::fclose(f);
}

inline void RemoveRom(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(RomDir() / name, ec);
}

// A font whose every row of character c is the byte c: 00h is blank, FFh a solid block, 80h the
// leftmost dot of each row.
inline std::vector<uint8_t> TestFont() {
  std::vector<uint8_t> font(0x800);
  for (int i = 0; i < 0x800; ++i) font[i] = static_cast<uint8_t>(i / 8);
  return font;
}

}  // namespace displaytest
