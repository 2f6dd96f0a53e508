#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "CoreFixture.h"
#include "framework/Error.h"
#include "framework/IOBus.h"
#include "machine/Key.h"
#include "platform/MessageQueue.h"
#include "win/WinCore.h"

namespace {

// The machine runs frames on its thread while this thread, as the UI does, resets and
// reconfigures it, reads ports under the core lock, types keys and answers key-state requests.
TEST(WinCoreThreads, RunsWhileTheUIResetsAndReconfigures) {
  ProgramFolder folder(true);
  MemoryDraw draw;
  platform::MessageQueue queue;
  queue.SetKeyStateSource([](uint8_t state[256]) { std::fill_n(state, 256, uint8_t(0)); });
  PC8801::CKey keyboard;
  ASSERT_TRUE(keyboard.Init(&queue));
  WinCore core;
  ASSERT_TRUE(core.Init(&draw, nullptr, &keyboard, nullptr)) << Error::GetText();

  Config config;
  InitConfig(&config);
  config.Speed = 10000;  // ten times real time: many frames in little time
  core.Configure(&config);
  core.Reset();
  core.GetThread().SetRunning(true);

  auto* io = static_cast<IIOAccess*>(core.FindInterface(ExtensionInterfaceId::IID_MainIOAccess));
  auto* lock = static_cast<ILockCore*>(core.FindInterface(ExtensionInterfaceId::IID_LockCore));
  ASSERT_NE(io, nullptr);
  ASSERT_NE(lock, nullptr);

  // Rounds go on until both sides have done their share, whichever is faster: a round counts
  // only when frames ran since the one before, so the UI's work overlapped the running machine.
  const uint64_t frameClocks = uint64_t(core.GetFrameTicks()) * 80;  // at the higher clock
  uint64_t clocks = 0;
  int overlapped = 0;
  int rounds = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((clocks < 300 * frameClocks || overlapped < 20) &&
         std::chrono::steady_clock::now() < until) {
    config.CPUClock = (rounds & 1) ? 40 : 80;
    core.Configure(&config);
    if (rounds % 4 == 0) core.Reset();
    lock->Lock();
    lock->Lock();  // the lock may be taken again by its holder
    io->In(0x31);
    lock->Unlock();
    lock->Unlock();
    keyboard.KeyDown(0x41, 0);
    queue.Dispatch(nullptr);
    keyboard.KeyUp(0x41, 0);
    const uint32_t ran = core.GetThread().TakeClockCount();
    clocks += ran;
    if (ran != 0) overlapped++;
    rounds++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(clocks, 300 * frameClocks) << "a few hundred frames ran";
  EXPECT_GE(overlapped, 20) << "the UI's rounds ran while frames ran (" << rounds << " rounds)";
  EXPECT_TRUE(core.Cleanup());
  EXPECT_FALSE(core.GetThread().HasThread());
}

}  // namespace
