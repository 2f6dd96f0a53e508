// The FM register monitor as a sound source: it joins the mixer while its dialog exists and
// draws the frames it is handed as an oscilloscope trace.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <cmath>
#include <vector>

#include "winui/OPNMonitor.h"

namespace {

// A mixer that records who joins and leaves.
class RecordingMixer final : public ISoundControl {
 public:
  bool Connect(ISoundSource* s) override {
    listed = s;
    return true;
  }
  bool Disconnect(ISoundSource* s) override {
    if (listed != s) return false;
    listed = nullptr;
    return true;
  }
  bool Update(ISoundSource*) override { return true; }
  int32_t GetSampleRemainder(ISoundSource*) override { return 0; }
  ISoundSource* listed = nullptr;
};

// The rows in column x drawn in the trace's colour.
std::vector<int> TraceRows(const QImage& image, int x, QRgb colour) {
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) rows.push_back(y);
  }
  return rows;
}

TEST(OPNMonitor, TraceFollowsTheMixedToneFromItsFallingZeroCrossing) {
  RecordingMixer mixer;
  OPNMonitor monitor;  // no board: the window shows the trace alone
  ASSERT_TRUE(monitor.Init(nullptr, &mixer, nullptr, nullptr));
  monitor.Show();
  ASSERT_EQ(mixer.listed, &monitor) << "joins the mixer with its dialog";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor.GetDialog()));
  monitor.GetDialog()->resize(400, 400);
  ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.GetSpan() == monitor.GetClientWidth() + 128; }, 2000));

  // A sine of 64 samples a period, 100 pixels high, as the mixer hands it: left and right
  // averaged (the right side carries nothing).
  std::vector<SampleL> frames;
  for (int i = 0; i < monitor.GetSpan() + 500; ++i) {
    frames.push_back(int32_t(std::lround(2 * 25600 * std::sin(2 * M_PI * i / 64))));
    frames.push_back(0);
  }
  monitor.AddSamples(frames.data(), int32_t(frames.size() / 2));
  monitor.Redraw();  // shows the empty buffer, then swaps in the full one
  monitor.Redraw();
  const QImage& image = monitor.GetBackBuffer();
  const int middle = monitor.GetClientHeight() / 2;
  const int level = monitor.GetLevel();
  const QRgb pen = qRgb((16 - level) * 0x0F, (16 - level) * 0x0F, 0);
  // The trace starts at the crossing: a quarter period on it is at its highest (negative
  // samples lie higher), three quarters on at its lowest, once every 64 columns.
  int checked = 0;
  for (int x = 18; x + 32 < monitor.GetClientWidth(); x += 64, ++checked) {
    const std::vector<int> top = TraceRows(image, x, pen);
    const std::vector<int> bottom = TraceRows(image, x + 32, pen);
    ASSERT_FALSE(top.empty()) << x;
    ASSERT_FALSE(bottom.empty()) << x + 32;
    EXPECT_NEAR(top.front(), middle - 100, 1) << x;
    EXPECT_NEAR(bottom.back(), middle + 100, 1) << x + 32;
  }
  EXPECT_GE(checked, 4);
  const std::vector<int> start = TraceRows(image, 1, pen);
  ASSERT_FALSE(start.empty());
  EXPECT_NEAR(start.front(), middle, 2) << "the trace begins on the zero line";

  monitor.Hide();
  EXPECT_EQ(mixer.listed, nullptr) << "leaves the mixer when hidden";
}

}  // namespace
