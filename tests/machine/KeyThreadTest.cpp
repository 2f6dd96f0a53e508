// The keyboard between its two threads: the UI thread's key events, activation and settings
// against the emulation thread's row reads and retraces. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "framework/Config.h"
#include "framework/IOBus.h"
#include "machine/Key.h"
#include "platform/KeyCodes.h"
#include "platform/WindowLink.h"

namespace {

using PC8801::CKey;

// Binds just the three rows that the test reads.
const PortBinding kKeyBinding[] = {
    {0x108, BindOut, CKey::OutReset},
    {0x10B, BindOut, CKey::OutOnVerticalRetrace},
    {0x02, BindIn, CKey::InReadRow},
    {0x08, BindIn, CKey::InReadRow},
    {0x0A, BindIn, CKey::InReadRow},
    {0, BindEnd, 0},
};

// Answers from a host state the UI thread keeps changing.
class ThreadedWindow final : public IWindowLink {
 public:
  void PostMessage(uint32_t, uintptr_t, intptr_t) override {}
  // Copies under the lock, so a toggle falls wholly before or after the snapshot.
  bool RequestKeyState(uint8_t state[256], int) override {
    std::lock_guard<std::mutex> lock(mutex);
    std::memcpy(state, host, 256);
    return true;
  }
  void Toggle(uint8_t vk) {
    std::lock_guard<std::mutex> lock(mutex);
    host[vk] ^= 0x01;
  }

 private:
  std::mutex mutex;
  uint8_t host[256] = {};
};

// The test's main thread plays the emulation thread. Every ASSERT comes before the UI thread
// starts: one failing later would return past a joinable std::thread and end the process.
TEST(KeyThreads, EventsFromTheUIThreadReachRowsWithoutTearing) {
  IOBus bus;
  ASSERT_TRUE(bus.Init(0x111, nullptr));
  ThreadedWindow window;
  CKey key;
  ASSERT_TRUE(key.Init(&window));
  ASSERT_TRUE(bus.Connect(&key, kKeyBinding));
  key.Activate(true);

  std::atomic<bool> stop{false};
  std::thread ui([&] {
    Config config{};
    for (int i = 0; i < 20000; ++i) {
      key.SetUIBusy(true);
      key.KeyDown('A', 0);
      key.KeyUp('A', 0);
      if (i % 100 == 0) {
        key.Activate(false);
        key.Activate(true);
        // At multiples of 100, bit 8 of i is clear for 0 to 200, set for 300 to 500 and clear
        // again for 600 and 700, so the setting keeps changing.
        config.Flags = (i & 0x100) ? int32_t(Config::FlagCursorTenKey) : 0;
        key.Configure(config);
        window.Toggle(PC8801::VK::CAPITAL);
      }
      key.SetUIBusy(false);
    }
    stop = true;
  });

  int frames = 0;
  // Runs at least 100 frames even if the UI thread finishes early.
  while (!stop || frames < 100) {
    bus.Out(0x10B, 1);
    const uint32_t row2 = bus.In(0x02);
    // A is down or up, so no other value may appear.
    EXPECT_TRUE(row2 == 0xFF || row2 == 0xFD) << row2;
    // No event here touches row 8.
    EXPECT_EQ(bus.In(0x08), 0xFFu);
    const uint32_t row10 = bus.In(0x0A);
    EXPECT_TRUE(row10 == 0xFF || row10 == 0x7F) << row10;
    bus.Out(0x10B, 0);
    // Resets while the UI thread may be inside Configure.
    bus.Out(0x108, 0);
    ++frames;
  }
  ui.join();
}

}  // namespace
