// The emulation thread renders and presents while the UI thread repaints, resizes, takes
// screenshots and minimises: every presented image is one whole frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ThreadPriority.h"
#include "win/ScreenDraw.h"

namespace {

// Counts presented images that mix two frames.
class CheckingTarget final : public IDrawTarget {
 public:
  void PresentImage(const QImage& image) override {
    const uchar first = image.constBits()[0];
    for (int y = 0; y < image.height(); y += 7) {
      const uchar* row = image.constScanLine(y);
      for (int x = 0; x < image.width(); x += 13)
        if (row[x] != first) ++torn;
    }
    ++presented;
  }
  void ShowCursor(bool) override {}
  int presented = 0;  // written under the draw lock only
  int torn = 0;
};

TEST(ScreenDrawThreads, PresentedFramesAreWholeWhileTheUIUsesTheDrawLock) {
  CheckingTarget target;
  ScreenDraw draw;
  ASSERT_TRUE(draw.AttachWindow(&target));
  draw.Resize(640, 400);
  draw.SetDisplayMode(false, true);
  ASSERT_TRUE(draw.Init(640, 400, 8));

  std::atomic<bool> done{false};
  std::thread machine([&] {
    std::vector<PaletteEntry> colours(144, {1, 2, 3, 0});
    for (int frame = 0; frame < 400; ++frame) {
      draw.GetFlags();
      uint8_t* image = nullptr;
      int32_t pitch = 0;
      if (draw.Lock(&image, &pitch)) {
        for (int y = 0; y < 400; ++y) std::fill_n(image + y * pitch, 640, uint8_t(64 + frame % 144));
        colours[frame % 144].red = uint8_t(frame);
        draw.SetPalette(64, 144, colours.data());
        draw.Unlock();
      }
      if (draw.GetFlags() & Draw::DrawReady) draw.DrawRegion({0, 0, 640, 399});
    }
    done = true;
  });
  std::vector<uint8_t> bmp(ScreenDraw::kBmpSize);
  int round = 0;
  while (!done) {
    draw.Refresh();
    draw.SetShown(round % 3 != 0);
    draw.SetGUIMode(true);
    draw.SetGUIMode(false);
    EXPECT_EQ(draw.CaptureBmp(bmp.data(), uint32_t(bmp.size())), ScreenDraw::kBmpSize);
    draw.Resize(640, 400);  // a new image each time: the machine renders it whole again
    draw.ResetPresentedFrames();
    ++round;
  }
  machine.join();
  draw.SetShown(true);
  draw.Refresh();
  EXPECT_GT(target.presented, 0);
  EXPECT_EQ(target.torn, 0);
}

// Counts presentations, noting the priority of the thread that made each, and lets a test wait
// for a count.
class SignallingTarget final : public IDrawTarget {
 public:
  void PresentImage(const QImage&) override {
    std::lock_guard<std::mutex> hold(mutex);
    ++presented;
    priorityStep = platform::GetThreadPriorityStep(platform::CurrentThreadId());
    changed.notify_all();
  }
  void ShowCursor(bool) override {}

  bool WaitFor(int count, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_until(hold, deadline, [&] { return presented >= count; });
  }
  int Presented() {
    std::lock_guard<std::mutex> hold(mutex);
    return presented;
  }
  int PriorityStep() {
    std::lock_guard<std::mutex> hold(mutex);
    return priorityStep;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int presented = 0;
  int priorityStep = -1;
};

struct ThreadRig {
  ThreadRig() {
    draw.AttachWindow(&target);
    draw.Resize(640, 400);
    draw.SetDisplayMode(false, true);
    draw.Init(640, 400, 8);
  }
  // A frame that waits while the window is hidden, then is left to the draw thread.
  void HandOver() {
    draw.SetShown(false);
    draw.DrawRegion({0, 0, 640, 399});
    draw.SetShown(true);
    draw.WakeDrawThread();
  }
  SignallingTarget target;
  ScreenDraw draw;
};

TEST(ScreenDrawThreads, TheDrawThreadPresentsWhatWaitsEachTimeItIsWoken) {
  ThreadRig rig;
  ASSERT_TRUE(rig.draw.StartDrawThread());
  EXPECT_FALSE(rig.draw.StartDrawThread());  // one at a time
  // The thread also presents once a second unwoken; forty rounds within ten seconds can only be
  // kept by the event.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int round = 1; round <= 40; ++round) {
    const int before = rig.target.Presented();
    rig.HandOver();
    ASSERT_TRUE(rig.target.WaitFor(before + 1, deadline)) << "round " << round;
  }
}

TEST(ScreenDrawThreads, LowPriorityMovesTheDrawThreadAndNormalBringsItBack) {
  ThreadRig rig;
  ASSERT_TRUE(rig.draw.StartDrawThread());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  rig.draw.SetLowPriority(true);
  rig.HandOver();
  ASSERT_TRUE(rig.target.WaitFor(1, deadline));
  EXPECT_EQ(rig.target.PriorityStep(), 1);
  if (geteuid() != 0) GTEST_SKIP() << "raising a thread back to normal needs a privilege";
  rig.draw.SetLowPriority(false);
  rig.HandOver();
  ASSERT_TRUE(rig.target.WaitFor(2, deadline));
  EXPECT_EQ(rig.target.PriorityStep(), 0);
}

// The stop is bounded by the protocol, not by a clock here: Cleanup must return, and leave no
// thread behind, so that another can start.
TEST(ScreenDrawThreads, CleanupStopsTheDrawThreadWhileItWaitsOrPresents) {
  ThreadRig rig;
  for (int cycle = 0; cycle < 20; ++cycle) {
    rig.draw.Init(640, 400, 8);  // clears the stop flag, as the machine's start does
    ASSERT_TRUE(rig.draw.StartDrawThread()) << "cycle " << cycle;
    if (cycle % 2) rig.HandOver();  // stopped while presenting, or while it waits
    rig.draw.SetLowPriority(cycle % 4 == 1);
    EXPECT_TRUE(rig.draw.Cleanup());
    rig.draw.SetDisplayMode(cycle % 2 == 0, true);  // Cleanup dropped the back end
  }
}

}  // namespace
