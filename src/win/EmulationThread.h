// The emulation thread: the one thread that advances the machine.
//
// While running, each pass runs one emulated frame under the core lock and paces it against host
// time: the frame period is the machine's frame ticks scaled by the speed, and the thread sleeps
// for what is left of it. Frames are drawn only while the machine keeps up: every refresh-th
// on-time frame that follows an on-time frame, and once after every 20 late frames, when the time
// base restarts at the current time. With clock 0 or below the thread runs unpaced: bursts of 5 ms
// of emulated time until 10 ms of host time have passed, one draw, and with clock 0 an adaptive
// CPU clock scaled by the speed reached (at most 10000, i.e. 1000 MHz).
//
// The core lock is held around everything that touches the machine (frame run, real-chip sync and
// rendering), so the UI thread may reset or reconfigure the machine between any two of them.
// Sleeps end early on a stop request; Cleanup stops and joins the thread, never kills it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// What the thread needs of the machine.
class IFrameMachine {
 public:
  virtual int32_t GetFrameTicks() = 0;  // ticks of 10 us per emulated frame
  virtual void SyncRealChip() = 0;
  virtual int32_t Run(int32_t ticks, int32_t clock, int32_t soundClock) = 0;  // ticks run
  virtual void RenderFrame(bool force) = 0;

 protected:
  ~IFrameMachine() = default;
};

// Host time as the pacing sees it.
class IPacingClock {
 public:
  virtual uint32_t GetTime() = 0;  // units of 10 us, wrapping at 32 bits
  virtual void Sleep(int ms) = 0;

 protected:
  ~IPacingClock() = default;
};

class EmulationThread final {
 public:
  // clock: the time source and sleeper; null uses the host's monotonic clock with sleeps that end
  // on a stop request.
  explicit EmulationThread(IPacingClock* clock = nullptr);
  ~EmulationThread();
  EmulationThread(const EmulationThread&) = delete;
  EmulationThread& operator=(const EmulationThread&) = delete;

  // Binds the machine and resets the settings (clock 1, speed 100, refresh 1, not running);
  // starts the thread unless one exists. False when no thread exists afterwards.
  bool Init(IFrameMachine* machine);
  bool Cleanup();  // stops and joins the thread; true

  void SetRunning(bool run);
  uint32_t TakeClockCount();  // CPU clocks run since the last call

  // Read by the thread at the start of each pass.
  void SetClock(int32_t clock) { this->clock.store(clock); }      // 0.1 MHz units; <= 0 unpaced
  void SetSpeed(int32_t percent) { speed.store(percent); }
  void SetRefresh(int32_t everyNth) { refresh.store(everyNth); }
  int32_t GetClock() const { return clock.load(); }
  int32_t GetSpeed() const { return speed.load(); }
  int32_t GetRefresh() const { return refresh.load(); }
  bool IsRunning() const { return running.load(); }
  bool HasThread() const { return thread.joinable(); }

  std::recursive_mutex& CoreLock() { return lock; }

  // One pass of the running loop and the restart of the time base that precedes the first; the
  // thread calls them, tests step them by hand over their own clock after binding a machine
  // without a thread.
  void Attach(IFrameMachine* m) { machine = m; }
  void BeginPacing();
  void RunFrame();

 private:
  class HostClock;

  void ThreadMain();
  void RunPaced(int32_t clk);
  void RunUnpaced(int32_t clk);
  void Render();

  std::recursive_mutex lock;  // the core lock
  IFrameMachine* machine = nullptr;
  HostClock* hostClock = nullptr;  // owned; set when no clock was given
  IPacingClock* timer;
  std::thread thread;

  std::atomic<int32_t> clock{1};
  std::atomic<int32_t> speed{100};
  std::atomic<int32_t> refresh{1};
  std::atomic<uint32_t> clockSum{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::mutex stopMutex;  // with stopChanged, lets a sleep end on a stop request
  std::condition_variable stopChanged;

  // Used only by the thread that runs the passes.
  uint32_t adaptiveClock = 100;
  uint32_t frameBase = 0;
  uint32_t lateFrames = 0;
  uint32_t onTimeFrames = 0;
  bool lastOnTime = false;
};
