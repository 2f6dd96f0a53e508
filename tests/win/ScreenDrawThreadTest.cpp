// The emulation thread renders and presents while the UI thread repaints, resizes, takes
// screenshots and minimises: every presented image is one whole frame.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
