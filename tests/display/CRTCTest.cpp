// The text CRTC in a fixture: fake bus, exact scheduler, DMA over flat memory, a bare frame.
#include "display/CRTC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "TextFixture.h"

using namespace displaytest;
using PC8801::CRTC;

namespace {

class Crtc : public TextFixture {};

// ---------------------------------------------------------------------------------------------
// Timing: reset parameters, retrace, underrun, end-of-screen codes.

struct TimingCase {
  const char* what;
  bool monitor15kHz;
  std::vector<uint8_t> reset;  // empty: the defaults of SystemReset
  int64_t dmaLimit;            // bytes the DMA channel delivers in all
  int endCodeRow;              // row whose last attribute pair is an end code, -1 none
  uint8_t endCode;
  int32_t frameTicks;       // GetFrameTicks
  int32_t vrtcPeriod;       // between two retrace starts: (rows - 1 + retrace) x rowTicks
  int32_t retraceTicks;     // retrace start to its end
  uint32_t status;          // port 50h after a few frames
  int rowsFetched;          // rows moved by DMA in the last full frame
  int blankFrom;            // first row that renders blank, -1 none
};

const TimingCase kTimingCases[] = {
    {"defaults, 24 kHz", false, {}, INT64_MAX, -1, 0, 1792, 1728, 192, 0x00, 0, -1},
    {"defaults, 15 kHz", true, {}, INT64_MAX, -1, 0, 1600, 1550, 350, 0x00, 0, -1},
    {"80x25, 16 lines at 24 kHz", false, {0x00, 0x4E, 0x18, 0x0F, 0x40, 0x53}, INT64_MAX, -1, 0,
     1792, 1728, 192, 0x10, 25, -1},
    {"80x20, 8 lines doubled at 15 kHz", true, {0x00, 0x4E, 0x13, 0x07, 0xC0, 0x53}, INT64_MAX, -1,
     0, 1350, 1300, 350, 0x10, 20, -1},
    {"20 lines per row: 80 ticks", false, {0x00, 0x4E, 0x13, 0x13, 0x40, 0x53}, INT64_MAX, -1, 0,
     1840, 1760, 240, 0x10, 20, -1},
    {"underrun on row 3 turns the display off", false, {0x00, 0x4E, 0x18, 0x0F, 0x40, 0x53},
     3 * 120 + 50, -1, 0, 1792, 1728, 192, 0x08, 0, -1},
    {"end code 1 on row 5 skips the rest", false, {0x00, 0x4E, 0x18, 0x0F, 0x40, 0x53}, INT64_MAX,
     5, 0x01, 1792, 1728, 192, 0x10, 6, 6},
    {"end code 2 on row 5 blanks the rest", false, {0x00, 0x4E, 0x18, 0x0F, 0x40, 0x53}, INT64_MAX,
     5, 0x02, 1792, 1728, 192, 0x10, 25, 6},
    {"end code on the last row has no effect", false, {0x00, 0x4E, 0x18, 0x0F, 0x40, 0x53},
     INT64_MAX, 24, 0x03, 1792, 1728, 192, 0x10, 25, -1},
    {"92 columns + 32 pairs cannot start", false, {0x00, 0x5A, 0x18, 0x0F, 0x40, 0x5F},
     INT64_MAX, -1, 0, 1792, 1728, 192, 0x00, 0, -1},
};

TEST_F(Crtc, TimingCases) {
  for (const TimingCase& c : kTimingCases) {
    SCOPED_TRACE(c.what);
    sched = FakeScheduler();
    bus.vrtc.clear();
    bus.systemStatus = c.monitor15kHz ? 0xFF : 0xFD;
    dma.limit = c.dmaLimit;
    dma.delivered = 0;
    for (int r = 0; r < 25; ++r) {
      std::memset(Row(r), 0xFF, 80);  // solid blocks everywhere
      SetPairs(r, {{0, 0xE8}});
    }
    if (c.endCodeRow >= 0) Row(c.endCodeRow)[118] = 0x60, Row(c.endCodeRow)[119] = c.endCode;
    CRTC::Reset(&crtc, 0x108, 0);
    if (!c.reset.empty()) Program(c.reset);
    EXPECT_EQ(crtc.GetFrameTicks(), c.frameTicks);

    for (int f = 0; f < 4; ++f) RunFrame();
    bus.vrtc.clear();
    const int64_t before = dma.delivered;
    sched.Advance(2 * c.vrtcPeriod + 10);
    // Retrace starts and ends alternate; measure from the first start seen.
    std::vector<int32_t> starts, ends;
    for (const auto& n : bus.vrtc) (n.data ? starts : ends).push_back(n.time);
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[1] - starts[0], c.vrtcPeriod);
    const auto end = std::find_if(ends.begin(), ends.end(), [&](int32_t t) { return t > starts[0]; });
    ASSERT_NE(end, ends.end());
    EXPECT_EQ(*end - starts[0], c.retraceTicks);
    EXPECT_EQ(Status(), c.status);
    const int rowLength = c.reset.empty() ? 0 : 120;
    if (rowLength) {
      // Two retrace starts span one full fetch cycle.
      const int64_t perCycle = (dma.delivered - before) / 2;
      EXPECT_NEAR(static_cast<double>(perCycle), c.rowsFetched * rowLength, rowLength);
    }
    if (c.status & 0x10) {
      RunFrame(true);
      const int cell = (c.reset[3] & 0x1F) + 1;
      const int lineHeight = c.monitor15kHz ? 2 * cell : cell;
      for (int r = 0; r < (c.reset[2] & 0x3F) + 1; ++r) {
        const bool blank = c.blankFrom >= 0 && r >= c.blankFrom;
        EXPECT_EQ(DotsInCell(10, r, lineHeight) == 0, blank) << "row " << r;
      }
    }
  }
}

TEST_F(Crtc, DeletedCRTCGivesItsEventBack) {
  const int before = sched.Pending();
  auto* twin = new CRTC(DeviceID("CRTC"));
  target = twin;
  Boot();
  EXPECT_EQ(sched.Pending(), before + 1) << "one timing event from the reset on";
  RunFrame();
  EXPECT_EQ(sched.Pending(), before + 1);
  delete twin;
  target = &crtc;
  EXPECT_EQ(sched.Pending(), before);
  bus.vrtc.clear();
  sched.Advance(2 * 1792);
  const auto starts = std::count_if(bus.vrtc.begin(), bus.vrtc.end(),
                                    [](const FakeBus::Note& n) { return n.data == 1; });
  EXPECT_GE(starts, 2);
  EXPECT_LE(starts, 3) << "only the fixture's CRTC still announces its retrace";
}

TEST_F(Crtc, UnderrunHappensOnTheRowAndRefusesRestartUntilANewReset) {
  Program80x25(true);
  RunFrame();
  RunFrame();
  // Next frame: rows 0-2 arrive, row 3 comes short.
  dma.limit = 3 * 120 + 10;
  const int32_t frameStart = [&] {
    bus.vrtc.clear();
    while (bus.vrtc.empty() || bus.vrtc.back().data != 0) sched.Advance(1);
    return sched.now;
  }();
  sched.Advance(2 * 64);
  EXPECT_EQ(Status(), 0x10u) << "rows 0-2 fetched";
  sched.Advance(3 * 64 - (sched.now - frameStart));
  EXPECT_EQ(Status(), 0x08u) << "row 3 at " << sched.now - frameStart;

  dma.limit = INT64_MAX;
  Command(0x20);
  EXPECT_EQ(Status() & 0x10, 0u) << "start display refused after an underrun";
  Program80x25(true);
  EXPECT_EQ(Status() & 0x10, 0x10u);
}

TEST_F(Crtc, StartWhileOnKeepsTheFramePhase) {
  Program80x25(true);
  for (int f = 0; f < 3; ++f) RunFrame();
  bus.vrtc.clear();
  sched.Advance(1728);
  int32_t t0 = -1;
  for (const auto& n : bus.vrtc) {
    if (n.data) t0 = n.time;
  }
  ASSERT_GE(t0, 0);
  sched.Advance(100);
  Command(0x21);  // display already on: only the reverse bit, row length and start byte change
  bus.vrtc.clear();
  sched.Advance(4000);
  int starts = 0;
  for (const auto& n : bus.vrtc) {
    if (!n.data) continue;
    ++starts;
    EXPECT_EQ((n.time - t0) % 1728, 0) << "retrace start at " << n.time;
  }
  EXPECT_GE(starts, 2);
}

TEST_F(Crtc, ReadOfPort51ActsAsParameterZero) {
  // After load cursor, two reads set the column and then the row to 0.
  Program80x25(true);
  Command(0x81);
  CRTC::ReadParameter(&crtc, 0x51);
  CRTC::ReadParameter(&crtc, 0x51);
  std::memset(Row(0), 0, 80);
  SetPairs(0, {{0, 0xE8}});
  RunFrame();
  RunFrame();
  EXPECT_EQ(CRTC::ReadParameter(&crtc, 0x51), 0xFFu);
  // Cursor style 0 (underline) at column 0, row 0: its line is the cell's last line.
  EXPECT_EQ(Text(0, 15), 0x0F);
  EXPECT_EQ(Text(8, 15), 0x07);

  // Command 2 with bit 0 set does nothing, but a read passes data 0 through it and stops.
  Command(0x41);
  EXPECT_EQ(Status(), 0x10u);
  CRTC::ReadParameter(&crtc, 0x51);
  EXPECT_EQ(Status(), 0u);
  // After a reset command a read feeds 0 into the parameter sequence: 0 as parameter 1 is 2 columns.
  Command(0x00);
  CRTC::ReadParameter(&crtc, 0x51);  // parameter 1 := 0: 2 columns
  Param(0x18);
  Param(0x0F);
  Param(0x40);
  Param(0x53);
  Command(0x20);
  std::memset(Row(0), 0xFF, 120);
  RunFrame();
  RunFrame();
  EXPECT_GT(DotsInCell(1, 0), 0);
  EXPECT_EQ(DotsInCell(2, 0), 0) << "only two columns";
}

TEST_F(Crtc, FrameCountCyclesOverBlinkPeriodPlusOne) {
  // A blinking character is hidden while frameCount < P / 4; the cycle is P + 1 frames.
  Program80x25(false);
  std::memset(Row(0), 0, 80);
  Row(0)[0] = 0xFF;
  SetPairs(0, {{0, 0x02}});  // blink
  std::vector<bool> shown;
  for (int f = 0; f < 3 * 33; ++f) {
    sched.Advance(1728);  // exactly one CRTC cycle: one frameCount step per render
    Region region = {0x7FFF, 0x7FFF, -1, -1};
    crtc.RenderText(frame.data(), kWidth, region, false);
    shown.push_back(DotsInCell(0, 0) > 0);
  }
  // Find the period of the pattern.
  int period = 0;
  for (int p = 1; p < 60 && !period; ++p) {
    bool same = true;
    for (size_t i = p; i < shown.size(); ++i) same &= shown[i] == shown[i - p];
    if (same) period = p;
  }
  EXPECT_EQ(period, 33);
  int hidden = 0;
  for (int i = 0; i < 33; ++i) hidden += !shown[i];
  EXPECT_EQ(hidden, 8);
}

}  // namespace
