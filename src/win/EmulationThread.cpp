/*
 * Runs the machine pass by pass and holds it to host time. ThreadMain calls RunFrame while running
 * is set, and the sign of the clock chooses between RunPaced and RunUnpaced. Other threads change
 * the settings through atomics, which the passes read without a lock. The core lock is taken
 * around each piece of machine work and is free during sleeps. frameBase, the host time from which
 * the next frame is measured, carries lag from one paced pass to the next.
 */
#include "win/EmulationThread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "win/HostTimer.h"

namespace {

constexpr uint32_t kLateFramesPerDraw = 20;
constexpr int kIdleSleepMs = 20;
constexpr int32_t kBurstTicks = 500;      // 5 ms of emulated time per unpaced burst
constexpr uint32_t kBurstMs = 5;
constexpr uint32_t kUnpacedPassTime = 1000;  // 10 ms of host time per unpaced pass
constexpr uint32_t kMaxAdaptiveClock = 10000;

}  // namespace

// The host's monotonic clock; sleeps wait on the stop request.
class EmulationThread::HostClock final : public IPacingClock {
 public:
  explicit HostClock(EmulationThread& owner) : owner(owner) {}
  uint32_t GetTime() override { return timer.GetTime(); }
  void Sleep(int ms) override {
    std::unique_lock<std::mutex> hold(owner.stopMutex);
    owner.stopChanged.wait_for(hold, std::chrono::milliseconds(ms), [this] { return owner.stop.load(); });
  }

 private:
  EmulationThread& owner;
  HostTimer timer;
};

EmulationThread::EmulationThread(IPacingClock* c) : timer(c) {
  if (!timer) {
    hostClock = new HostClock(*this);
    timer = hostClock;
  }
}

EmulationThread::~EmulationThread() {
  Cleanup();
  delete hostClock;
}

bool EmulationThread::Init(IFrameMachine* m) {
  machine = m;
  running.store(false);
  stop.store(false);
  speed.store(100);
  clockSum.store(0);
  clock.store(1);
  refresh.store(1);
  if (thread.joinable()) return true;
  lastOnTime = false;
  lateFrames = onTimeFrames = 0;
  try {
    thread = std::thread(&EmulationThread::ThreadMain, this);
  } catch (const std::system_error&) {
    return false;  // the system refused a thread
  }
  return true;
}

bool EmulationThread::Cleanup() {
  if (!thread.joinable()) return true;
  {
    // stop changes under the mutex that a sleeper holds while it tests the flag. Without it the
    // notification could fall between that test and the wait, and the sleep would run its full
    // length.
    std::lock_guard<std::mutex> hold(stopMutex);
    stop.store(true);
  }
  stopChanged.notify_all();
  thread.join();
  return true;
}

void EmulationThread::SetRunning(bool run) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  running.store(run);
}

// Reads and clears in one step, so clocks added by the emulation thread meanwhile are not lost.
uint32_t EmulationThread::TakeClockCount() { return clockSum.exchange(0); }

void EmulationThread::ThreadMain() {
  BeginPacing();
  while (!stop.load()) {
    if (running.load()) {
      RunFrame();
    } else {
      timer->Sleep(kIdleSleepMs);
      // Keeps the base current while idle, so that a pause does not count as lag when running
      // resumes.
      frameBase = timer->GetTime();
    }
  }
}

void EmulationThread::BeginPacing() {
  frameBase = timer->GetTime();
  adaptiveClock = 100;
}

void EmulationThread::RunFrame() {
  int32_t clk = clock.load();
  if (clk > 0)
    RunPaced(clk);
  else
    RunUnpaced(clk);
}

void EmulationThread::Render() {
  std::lock_guard<std::recursive_mutex> hold(lock);
  machine->RenderFrame(false);
}

void EmulationThread::RunPaced(int32_t clk) {
  // A speed below 1 % would make the period infinite (and divide by zero).
  int32_t spd = std::max<int32_t>(speed.load(), 1);
  int32_t ticks;
  {
    std::lock_guard<std::recursive_mutex> hold(lock);
    ticks = machine->GetFrameTicks();
    machine->SyncRealChip();
    int32_t n = machine->Run(ticks, clk, static_cast<int32_t>(int64_t{clk} * spd / 100));
    // A tick of 10 us at 0.1 MHz is exactly one clock, so ticks times clk counts CPU clocks: 1600
    // ticks at 80 (8 MHz) are 128000.
    clockSum.fetch_add(static_cast<uint32_t>(n) * static_cast<uint32_t>(clk));
  }
  // At speed 200 a frame of 1600 ticks gets 800 units, or 8 ms of host time.
  int32_t period = static_cast<int32_t>(int64_t{ticks} * 100 / spd);

  int32_t elapsed = static_cast<int32_t>(timer->GetTime() - frameBase);
  if (elapsed < period) {
    // The frame is not counted while lastOnTime is false. With refresh 3, the third counted frame
    // is drawn.
    if (lastOnTime && ++onTimeFrames >= static_cast<uint32_t>(refresh.load())) {
      Render();
      onTimeFrames = 0;
      lateFrames = 0;
    }
    elapsed = static_cast<int32_t>(timer->GetTime() - frameBase);
    if (elapsed > period) {
      lastOnTime = false;  // drawing used up the rest of the period
    } else {
      // Rounds down to whole milliseconds: 250 units left give a sleep of 2 ms. The rest is not
      // lost, as frameBase moves on by the full period and not to the current time.
      int wait = (period - elapsed) / 100;
      if (wait > 0) timer->Sleep(wait);
      lastOnTime = true;
    }
    frameBase += static_cast<uint32_t>(period);
    return;
  }
  frameBase += static_cast<uint32_t>(period);
  if (++lateFrames >= kLateFramesPerDraw) {
    Render();
    lateFrames = 0;
    // Drops the lag that has built up; otherwise the following frames would still be measured
    // against it.
    frameBase = timer->GetTime();
  }
}

void EmulationThread::RunUnpaced(int32_t clk) {
  uint32_t start = timer->GetTime();
  // Leaves a recent base for RunPaced if the clock setting turns positive.
  frameBase = start;
  {
    std::lock_guard<std::recursive_mutex> hold(lock);
    machine->SyncRealChip();
  }
  uint32_t emulated = 0;
  uint32_t elapsed = 0;
  do {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (clk < 0) {
      // A negative clock is a fixed CPU clock with its sign turned: -80 runs at 80. The adaptive
      // clock goes in as the sound clock.
      int32_t n = machine->Run(kBurstTicks, -clk, static_cast<int32_t>(adaptiveClock));
      clockSum.fetch_add(static_cast<uint32_t>(n) * static_cast<uint32_t>(-clk));
    } else {
      int32_t t = speed.load() * kBurstTicks / 100;
      int32_t n = machine->Run(t, static_cast<int32_t>(adaptiveClock),
                               static_cast<int32_t>(adaptiveClock));
      clockSum.fetch_add(static_cast<uint32_t>(n) * adaptiveClock);
    }
    emulated += kBurstMs;
    elapsed = timer->GetTime() - start;
  } while (elapsed < kUnpacedPassTime && !stop.load());
  if (stop.load()) return;
  Render();
  // Scales the clock by emulated time over host time: 50 ms emulated in 1000 units (10 ms) at
  // clock 100 gives 501. The added 1 keeps the result above zero.
  uint64_t reached = uint64_t{std::min(emulated, 1000u)} * adaptiveClock * 100 / elapsed + 1;
  adaptiveClock = static_cast<uint32_t>(std::min<uint64_t>(reached, kMaxAdaptiveClock));
}
