#include "win/ScreenDraw.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeDrawTarget.h"
#include "win/CDgi.h"

namespace {

// The front end as the main window sets it up: attached, sized, windowed, initialised.
class ScreenDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(draw.AttachWindow(&target));
    draw.Resize(640, 400);
    EXPECT_FALSE(draw.SetDisplayMode(false, true));
    ASSERT_TRUE(draw.Init(640, 400, 8));
  }
  // One frame as the machine renders it: lock, write, palette, unlock.
  void Render(uint8_t index, const std::vector<PaletteEntry>& colours = {}) {
    uint8_t* image = nullptr;
    int32_t pitch = 0;
    ASSERT_TRUE(draw.Lock(&image, &pitch));
    for (int y = 0; y < 400; ++y) std::fill_n(image + y * pitch, 640, index);
    if (!colours.empty()) draw.SetPalette(64, unsigned(colours.size()), colours.data());
    EXPECT_TRUE(draw.Unlock());
  }

  FakeDrawTarget target;
  ScreenDraw draw;
};

TEST_F(ScreenDrawTest, RefreshDueAfterADisplaySwitchUntilAFrameIsUnlocked) {
  // A frame unlocked before the machine read the request began before it: still due.
  Render(0x40);
  EXPECT_EQ(draw.GetFlags(), uint32_t(Draw::DrawReady | Draw::DrawRefreshDue));
  Render(0x40);
  EXPECT_EQ(draw.GetFlags(), uint32_t(Draw::DrawReady));
}

TEST_F(ScreenDrawTest, SecondLockIsRefusedAndLeavesTheFirstIntact) {
  uint8_t* image = nullptr;
  int32_t pitch = 0;
  ASSERT_TRUE(draw.Lock(&image, &pitch));
  EXPECT_EQ(pitch, 640);
  uint8_t* other = nullptr;
  EXPECT_FALSE(draw.Lock(&other, &pitch));
  EXPECT_EQ(other, nullptr);
  image[0] = 0x41;  // still ours
  EXPECT_TRUE(draw.Unlock());
  EXPECT_FALSE(draw.Unlock());  // nothing lent any more
}

TEST_F(ScreenDrawTest, PresentsTheRegionWithTheNewPaletteAndCountsFrames) {
  Render(0x41, std::vector<PaletteEntry>(144, {10, 20, 30, 0}));
  draw.DrawRegion({0, 0, 640, 399});  // a full redraw: bottom is inclusive
  ASSERT_EQ(target.presented, 1);
  EXPECT_EQ(target.last.size(), QSize(640, 400));
  EXPECT_EQ(target.last.pixelIndex(639, 399), 0x41);
  EXPECT_EQ(target.last.color(0x41), qRgb(10, 20, 30));
  EXPECT_EQ(target.last.color(0x40 + 144), qRgb(0, 0, 0));  // beyond what was published
  EXPECT_EQ(draw.GetPresentedFrames(), 1u);
  draw.ResetPresentedFrames();
  EXPECT_EQ(draw.GetPresentedFrames(), 0u);
}

TEST_F(ScreenDrawTest, EmptyRegionPresentsOnlyWhenThePaletteChanged) {
  Render(0x40);
  draw.DrawRegion({0, 0, 640, 399});  // the first presentation after the switch
  const int before = target.presented;
  draw.DrawRegion(Region::Empty());
  EXPECT_EQ(target.presented, before);  // nothing changed, nothing shown
  EXPECT_EQ(draw.GetPresentedFrames(), 1u);

  Render(0x40, std::vector<PaletteEntry>(144, {1, 2, 3, 0}));
  draw.DrawRegion(Region::Empty());
  EXPECT_EQ(target.presented, before + 1);
  EXPECT_EQ(target.last.color(64), qRgb(1, 2, 3));
  EXPECT_EQ(target.last.color(207), qRgb(1, 2, 3));
  EXPECT_EQ(draw.GetPresentedFrames(), 1u);  // an empty rectangle is not a frame
}

TEST_F(ScreenDrawTest, MinimisedPresentationsWaitForTheRepaint) {
  Render(0x40);
  draw.DrawRegion({0, 0, 640, 399});
  const int before = target.presented;
  draw.SetShown(false);
  Render(0x42, std::vector<PaletteEntry>(144, {9, 9, 9, 0}));
  draw.DrawRegion({0, 0, 640, 399});
  EXPECT_TRUE(draw.IsPending());
  EXPECT_FALSE(draw.GetFlags() & Draw::DrawReady);
  draw.DrawRegion({0, 0, 10, 9});  // ignored while one is pending
  EXPECT_EQ(target.presented, before);

  draw.SetShown(true);
  draw.Refresh();
  EXPECT_EQ(target.presented, before + 1);
  EXPECT_EQ(target.last.pixelIndex(320, 200), 0x42);
  EXPECT_EQ(target.last.color(0x42), qRgb(9, 9, 9));
  EXPECT_TRUE(draw.GetFlags() & Draw::DrawReady);
}

TEST_F(ScreenDrawTest, PaletteRangesPastTheTableAreClamped) {
  std::vector<PaletteEntry> colours(300, {7, 7, 7, 0});
  uint8_t* image = nullptr;
  int32_t pitch = 0;
  ASSERT_TRUE(draw.Lock(&image, &pitch));
  draw.SetPalette(200, 300, colours.data());  // would run 244 entries past the end
  draw.SetPalette(256, 1, colours.data());    // starts past the end: nothing
  draw.SetPalette(1000, 0xFFFFFFFFu, colours.data());
  draw.Unlock();
  draw.Refresh();
  EXPECT_EQ(target.last.color(199), qRgb(0, 0, 0));
  EXPECT_EQ(target.last.color(200), qRgb(7, 7, 7));
  EXPECT_EQ(target.last.color(255), qRgb(7, 7, 7));
}

TEST_F(ScreenDrawTest, SecondWindowedSwitchChangesNothing) {
  Render(0x40);
  const uint32_t flags = draw.GetFlags();
  EXPECT_FALSE(draw.SetDisplayMode(false, false));
  EXPECT_EQ(draw.GetFlags(), flags);  // no new back end, no refresh due
  uint8_t* image = nullptr;
  int32_t pitch = 0;
  ASSERT_TRUE(draw.Lock(&image, &pitch));
  EXPECT_EQ(image[0], 0x40);  // the same image as before
  draw.Unlock();
}

TEST_F(ScreenDrawTest, GUIModeNestsAndShowsTheCursorOnce) {
  draw.SetGUIMode(true);
  draw.SetGUIMode(true);
  draw.SetGUIMode(false);
  EXPECT_EQ(draw.GetGUIModeCount(), 1);
  EXPECT_EQ(target.cursorCount, 1);  // shown once on the first entry
  draw.SetGUIMode(false);
  EXPECT_EQ(draw.GetGUIModeCount(), 0);
  EXPECT_EQ(target.cursorCount, 0);
  draw.SetGUIMode(false);  // an unmatched leave does not go below 0
  EXPECT_EQ(draw.GetGUIModeCount(), 0);
  EXPECT_EQ(target.cursorCount, 0);
}

TEST(ScreenDrawBare, WithoutABackEndNothingIsLentOrPresented) {
  FakeDrawTarget target;
  ScreenDraw draw;
  ASSERT_TRUE(draw.AttachWindow(&target));
  ASSERT_TRUE(draw.Init(640, 400, 8));
  uint8_t* image = nullptr;
  int32_t pitch = 0;
  EXPECT_FALSE(draw.Lock(&image, &pitch));
  EXPECT_FALSE(draw.Unlock());
  EXPECT_EQ(draw.GetFlags(), 0u);
  draw.Refresh();
  EXPECT_EQ(target.presented, 0);
  std::vector<uint8_t> bmp(ScreenDraw::kBmpSize);
  EXPECT_EQ(draw.CaptureBmp(bmp.data(), uint32_t(bmp.size())), 0u);
}

// The back end alone.
TEST(CDgi, NewImageIsFilledAndAsksForAFullRender) {
  FakeDrawTarget target;
  CDgi dgi;
  ASSERT_TRUE(dgi.Init(&target, 640, 400, nullptr));
  EXPECT_EQ(dgi.GetFlags(), WinDrawSub::kImageReplaced);
  uint8_t* image = nullptr;
  int32_t pitch = 0;
  ASSERT_TRUE(dgi.Lock(&image, &pitch));
  EXPECT_EQ(pitch, 640);
  EXPECT_EQ(std::count(image, image + 640 * 400, uint8_t(0x40)), 640 * 400);
  EXPECT_EQ(dgi.GetFlags(), WinDrawSub::kImageReplaced);  // until Unlock
  EXPECT_TRUE(dgi.Unlock());
  EXPECT_EQ(dgi.GetFlags(), 0u);
}

TEST(CDgi, PresentsWhenAskedForOrWhenSomethingChanged) {
  FakeDrawTarget target;
  CDgi dgi;
  ASSERT_TRUE(dgi.Init(&target, 640, 400, nullptr));
  const struct {
    PresentRect rect;
    bool full;
    bool setPalette;
    bool shown;
  } cases[] = {
      {{0, 0, 0, 0}, false, false, false},    // empty, clean palette: nothing
      {{0, 0, 640, 400}, false, false, true}, // a changed rectangle
      {{5, 5, 5, 9}, false, false, false},    // no columns
      {{0, 0, 0, 0}, true, false, true},      // full
      {{0, 0, 0, 0}, false, true, true},      // the colour table changed
      {{0, 0, 0, 0}, false, false, false},    // and was handed over
  };
  for (const auto& c : cases) {
    const int before = target.presented;
    if (c.setPalette) {
      const PaletteEntry red = {255, 0, 0, 0};
      dgi.SetPalette(&red, 64, 1);
    }
    dgi.Present(c.rect, c.full);
    EXPECT_EQ(target.presented - before, c.shown ? 1 : 0)
        << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
  }
  EXPECT_EQ(target.last.color(64), qRgb(255, 0, 0));
}

TEST(CDgi, RefusesOtherSizesAndKeepsItsImage) {
  FakeDrawTarget target;
  CDgi dgi;
  EXPECT_FALSE(dgi.Init(&target, 800, 600, nullptr));  // no image at all
  uint8_t* image = nullptr;
  int32_t pitch = 0;
  EXPECT_FALSE(dgi.Lock(&image, &pitch));
  dgi.Present({0, 0, 640, 400}, true);
  EXPECT_EQ(target.presented, 0);

  ASSERT_TRUE(dgi.Resize(640, 400));
  ASSERT_TRUE(dgi.Lock(&image, &pitch));
  image[0] = 0x55;
  dgi.Unlock();
  EXPECT_FALSE(dgi.Resize(1280, 800));
  uint8_t* again = nullptr;
  ASSERT_TRUE(dgi.Lock(&again, &pitch));
  EXPECT_EQ(again[0], 0x55);  // the accepted image is untouched
  dgi.Unlock();
  dgi.Present({0, 0, 640, 400}, false);
  EXPECT_EQ(target.last.size(), QSize(640, 400));
}

}  // namespace
