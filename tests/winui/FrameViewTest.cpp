// The main window's picture: the largest whole multiple of 640x400 that fits, centred, the rest
// black; a smaller window shrinks it in proportion. Sizes are in device pixels, so the same
// cases hold under QT_SCALE_FACTOR=2 (run as a second test process).
#include "winui/FrameView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QTest>

namespace {

// Every dot a colour of its own, so a shot shows where each one went.
QImage Pattern() {
  QImage image(640, 400, QImage::Format_RGB32);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, 0x40 + (x >> 8) * 0x40 + (y >> 8)));
  return image;
}

TEST(FrameView, KeepsTheAspectAndWholeMultiplesWithBlackAround) {
  const struct {
    QSize area;     // device pixels
    int scale;      // 0: a fractional shrink
    QRect picture;  // device pixels
  } cases[] = {
      {{640, 400}, 1, {0, 0, 640, 400}},
      {{1000, 700}, 1, {180, 150, 640, 400}},    // wider and taller, but not twice
      {{1300, 800}, 2, {10, 0, 1280, 800}},      // wide: bars left and right
      {{1280, 1000}, 2, {0, 100, 1280, 800}},    // tall: bars above and below
      {{2000, 1300}, 3, {40, 50, 1920, 1200}},
      {{320, 400}, 0, {0, 100, 320, 200}},       // smaller than the picture: half, in proportion
  };
  const QImage pattern = Pattern();
  winui::FrameView view;
  view.PresentImage(pattern);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const qreal ratio = view.devicePixelRatioF();
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1x%2 at ratio %3").arg(c.area.width()).arg(c.area.height()).arg(ratio).toStdString());
    view.resize(QSize(qRound(c.area.width() / ratio), qRound(c.area.height() / ratio)));
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), c.area);
    // Black all around the picture, the picture's own dots inside it.
    const QRect p = c.picture;
    const uint32_t black = qRgb(0, 0, 0);
    if (p.left() > 0) {
      EXPECT_EQ(shot.pixel(p.left() - 1, p.center().y()), black);
      EXPECT_EQ(shot.pixel(0, 0), black);
    }
    if (p.right() < c.area.width() - 1) {
      EXPECT_EQ(shot.pixel(p.right() + 1, p.center().y()), black);
    }
    if (p.top() > 0) {
      EXPECT_EQ(shot.pixel(p.center().x(), p.top() - 1), black);
    }
    if (p.bottom() < c.area.height() - 1) {
      EXPECT_EQ(shot.pixel(p.center().x(), p.bottom() + 1), black);
    }
    if (c.scale == 0) {
      EXPECT_NE(shot.pixel(p.topLeft()), black);  // no dot of the pattern is black
      EXPECT_NE(shot.pixel(p.bottomRight()), black);
      continue;
    }
    // Whole multiples: every dot is a scale x scale square of its colour.
    int mismatches = 0;
    for (const QPoint dot : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(333, 217), QPoint(639, 399)})
      for (int j = 0; j < c.scale; ++j)
        for (int i = 0; i < c.scale; ++i)
          mismatches += shot.pixel(p.left() + dot.x() * c.scale + i, p.top() + dot.y() * c.scale + j) !=
                        pattern.pixel(dot);
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
