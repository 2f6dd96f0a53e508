// The text layer: attributes, cursor, blink, 40 columns, PCG, line heights, format limits, state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TextFixture.h"

using namespace displaytest;

namespace {

class TextLayer : public TextFixture {
 protected:
  void SetUp() override {
    TextFixture::SetUp();
    for (int r = 0; r < 25; ++r) {
      std::memset(Row(r), 0, 80);
      SetPairs(r, {});
    }
  }
  void Show() {
    RunFrame();
    RunFrame();
  }
};

TEST_F(TextLayer, ColourAttributesDecodeIntoTextNibbles) {
  Program80x25(true);
  uint8_t* row = Row(2);
  row[0] = 0xFF;   // red solid block
  row[10] = 0x00;  // reverse: blank inverted to lit
  row[20] = 0x00;  // underline
  row[30] = 0x00;  // upper line
  row[40] = 0xFF;  // secret: no dots
  row[50] = 0x0F;  // green semigraphic: left half lit
  row[60] = 0x80;  // green, not semigraphic: leftmost dot
  row[70] = 0xFF;  // a colour byte keeps the other attribute bits: still secret
  SetPairs(2, {{0, 0x48}, {10, 0x04}, {20, 0x20}, {30, 0x10}, {40, 0x01}, {45, 0x00}, {50, 0x98},
               {60, 0x88}, {65, 0x01}, {70, 0x28}});
  Show();
  const int y = 32;
  struct Point {
    int x, y, text;
    const char* what;
  } points[] = {
      {3, y + 5, 0x0A, "red dot"},
      {83, y + 5, 0x0A, "reverse lights a blank cell"},
      {163, y + 15, 0x0A, "underline on the last line"},
      {163, y + 14, 0x02, "no dot above the underline"},
      {243, y + 0, 0x0A, "upper line on the first line"},
      {243, y + 1, 0x02, "no dot below the upper line"},
      {323, y + 5, 0x02, "secret hides the character"},
      {401, y + 7, 0x0C, "semigraphic left half, green"},
      {405, y + 7, 0x04, "semigraphic right half dark"},
      {480, y + 9, 0x0C, "leftmost dot of 80h"},
      {481, y + 9, 0x04, "the rest of 80h dark"},
      {563, y + 9, 0x01, "blue, secret kept across a colour byte"},
      {3, 5, 0x07, "an unattributed row is colour 7"},
  };
  for (const Point& p : points) EXPECT_EQ(Text(p.x, p.y), p.text) << p.what;
}

TEST_F(TextLayer, PairsAreTakenInStoredOrderAtTheMarks) {
  // (0, red), (100, green), (10, blue): position 100 is never reached, so column 10 is green.
  Program80x25(true);
  Row(0)[10] = 0xFF;
  SetPairs(0, {{0, 0x48}, {100, 0x88}, {10, 0x28}});
  Show();
  EXPECT_EQ(Text(0, 3), 0x02);
  EXPECT_EQ(Text(80, 3), 0x0C);
}

TEST_F(TextLayer, WithoutAttributePairsEveryCellIsColour7AndNoCursor) {
  // Attribute mode 1: rows of 80 characters and nothing else.
  Program({0x00, 0x4E, 0x18, 0x0F, 0x40, 0x20});
  Command(0x81);  // cursor on at (0, 0), style 0 (underline)
  Param(0);
  Param(0);
  for (int r = 0; r < 25; ++r) std::memset(&dma.memory[textBase + 80 * r], 0, 80);
  dma.memory[textBase + 1] = 0xFF;
  dma.memory[textBase + 80 * 24 + 79] = 0xFF;  // the last cell of the 80-byte rows
  Show();
  EXPECT_EQ(Text(8 + 3, 5), 0x0F);
  EXPECT_EQ(Text(8 * 79 + 3, 24 * 16 + 5), 0x0F) << "rows are 80 bytes apart";
  EXPECT_EQ(Text(3, 15), 0x07) << "no cursor";
}

TEST_F(TextLayer, MonochromeModeMarksReverseInBit4) {
  Program80x25(false);
  crtc.SetTextColor(false);
  Row(0)[0] = 0xFF;
  Row(0)[1] = 0x00;
  SetPairs(0, {{0, 0x04}});  // reverse, colour 7
  Show();
  EXPECT_EQ(Pixel(3, 4) & 0x1F, 0x1F) << "dot kept, reverse bit set";
  EXPECT_EQ(Pixel(11, 4) & 0x1F, 0x17) << "blank reversed cell: reverse bit, no dot";
  EXPECT_EQ(Pixel(3, 4) & 0xE0, 0x40) << "screen bits kept";
}

TEST_F(TextLayer, CursorBlinkPhasesFollowTheBlinkingCharacters) {
  Program80x25(false, 1);  // style 1: blinking underline
  Command(0x81);
  Param(5);
  Param(0);
  Row(0)[0] = 0xFF;
  SetPairs(0, {{0, 0x02}});  // blinking character: hidden while frameCount < 8
  std::vector<bool> blink, cursor;
  for (int f = 0; f < 70; ++f) {
    sched.Advance(1728);
    Region region = {0x7FFF, 0x7FFF, -1, -1};
    crtc.RenderText(frame.data(), kWidth, region, false);
    blink.push_back(DotsInCell(0, 0) > 0);
    cursor.push_back(Text(42, 15) == 0x0F);
  }
  int f8 = -1;  // first frame with frameCount 8
  for (int i = 1; i < 70 && f8 < 0; ++i) {
    if (!blink[i - 1] && blink[i]) f8 = i;
  }
  ASSERT_GE(f8, 0);
  ASSERT_LT(f8 + 33, 70);
  // Shown while 8 < f < 16 or f > 24 (f up to 32).
  for (int f = 8; f <= 40; ++f) {
    const int count = f % 33;
    const bool expected = (8 < count && count < 16) || count > 24;
    EXPECT_EQ(cursor[f8 + f - 8], expected) << "frameCount " << count;
  }
}

TEST_F(TextLayer, FortyColumnsPaintsEvenCellsSixteenDotsWide) {
  Program80x25(true);
  crtc.SetWideText(true);
  Row(0)[0] = 0xFF;
  Row(0)[1] = 0x00;
  Row(0)[2] = 0x00;
  Row(0)[3] = 0xFF;  // odd: never painted
  Row(0)[4] = 0x80;
  SetPairs(0, {{0, 0xE8}});
  RunFrame();
  const Region region = RunFrame(true);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(Text(x, 2), 0x0F) << x;
  for (int x = 16; x < 32; ++x) EXPECT_EQ(Text(x, 2), 0x07) << x;
  EXPECT_EQ(Text(32, 2), 0x0F);
  EXPECT_EQ(Text(33, 2), 0x0F) << "each dot doubled";
  EXPECT_EQ(Text(34, 2), 0x07);
  EXPECT_EQ(region.left, 0);
  EXPECT_EQ(region.right, 8 * 79 + 8);  // last painted column 78, 16 dots wide
}

TEST_F(TextLayer, PCGWritesAndROMCopies) {
  Program80x25(true);
  Row(0)[0] = 0x81;
  SetPairs(0, {{0, 0xE8}});
  Show();
  EXPECT_EQ(Text(0, 0), 0x0F) << "ROM glyph 81h: 10000001";
  EXPECT_EQ(Text(1, 0), 0x07);
  // PCG byte 8 is row 0 of character 81h.
  CRTC::WritePCG(&crtc, 0x00, 0xAA);
  CRTC::WritePCG(&crtc, 0x01, 0x08);
  CRTC::WritePCG(&crtc, 0x02, 0x10);  // write strobe
  CRTC::WritePCG(&crtc, 0x02, 0x00);
  Show();
  const int expected[8] = {0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x07};
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(Text(x, 0), expected[x]) << x;
    EXPECT_EQ(Text(x, 1), expected[x]) << x;
  }
  EXPECT_EQ(Text(1, 2), 0x07) << "row 1 of the glyph unchanged";
  EXPECT_EQ(Text(7, 2), 0x0F);
  // Copy from ROM restores the row.
  CRTC::WritePCG(&crtc, 0x02, 0x30);
  CRTC::WritePCG(&crtc, 0x02, 0x00);
  Show();
  EXPECT_EQ(Text(1, 0), 0x07);
  EXPECT_EQ(Text(7, 0), 0x0F);
  // With the PCG off the ROM glyph returns even for a changed PCG byte.
  CRTC::WritePCG(&crtc, 0x00, 0xFF);
  CRTC::WritePCG(&crtc, 0x02, 0x10);
  CRTC::WritePCG(&crtc, 0x02, 0x00);
  crtc.SetPCG(false);
  Show();
  EXPECT_EQ(Text(1, 0), 0x07);
}

struct LineCase {
  uint8_t param3;
  int lineHeight;
  int underlineLine;  // -1: none
};

TEST_F(TextLayer, LineHeightsAndUnderline) {
  const LineCase cases[] = {
      {0x0D, 14, -1},  // 14 lines: no underline
      {0x0E, 15, 14},  // 15: on the last line
      {0x13, 20, 19},  // 20: glyph on 0-15, 16-19 colour only
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.lineHeight);
    CRTC::Reset(&crtc, 0x108, 0);
    Program({0x00, 0x4E, 0x13, c.param3, 0x40, 0x53});
    Row(0)[0] = 0xFF;
    Row(0)[1] = 0x00;
    SetPairs(0, {{0, 0xE8}, {1, 0x20}});  // white; column 1 underlined
    Show();
    for (int y = 0; y < c.lineHeight; ++y) {
      const bool glyphLine = y < std::min(c.lineHeight, 16) + (std::min(c.lineHeight, 16) & 1);
      EXPECT_EQ(Text(0, y), glyphLine ? 0x0F : 0x07) << "line " << y;
      EXPECT_EQ(Text(8, y), y == c.underlineLine ? 0x0F : 0x07) << "line " << y;
    }
    // Below the 20 text rows the frame carries the text dot with colour 0 (an odd glyph line
    // count paints one line more, into the first line below).
    if (20 * c.lineHeight < kHeight) {
      EXPECT_EQ(Text(0, 20 * c.lineHeight + 1), 0x08);
      EXPECT_EQ(Text(639, 399), 0x08);
    }
  }
}

TEST_F(TextLayer, WideFormatsStayInsideTheFrameAndTheBuffers) {
  // 88 columns and 32 pairs: 152 bytes per row, columns beyond 80 are not in the frame.
  textBase = 0x8000;
  auto program = [&](uint8_t rowsParam, uint8_t param3) {
    CRTC::Reset(&crtc, 0x108, 0);
    Program({0x00, 0x56, rowsParam, param3, 0x40, 0x5F});
    for (int r = 0; r < 64; ++r) {
      uint8_t* p = &dma.memory[textBase + 152 * r];
      std::memset(p, 0, 152);
      for (int j = 80; j < 88; ++j) p[j] = 0xFF;  // only beyond the frame
      for (int i = 0; i < 32; ++i) p[88 + 2 * i] = 0x7F, p[89 + 2 * i] = 0xE8;
      p[88] = 0x00;
    }
  };
  program(0x18, 0x0F);  // 25 rows of 16 lines: the last row ends at frame line 399
  Show();
  RunFrame(true);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(Pixel(x, y) & 0x08, 0) << x << "," << y;
  }
  EXPECT_TRUE(GuardIntact());

  program(0x3F, 0x05);  // 64 rows of 6 lines: 9728 bytes fetched per frame
  uint8_t* last = &dma.memory[textBase + 152 * 63];
  last[5] = 0xFF;
  Show();
  EXPECT_EQ(Text(5 * 8 + 3, 63 * 6 + 2), 0x0F) << "the 64th row arrives and is drawn";
  EXPECT_EQ(Text(4 * 8 + 3, 63 * 6 + 2), 0x07);
  EXPECT_TRUE(GuardIntact());
}

TEST_F(TextLayer, StateRoundTripRefusedVersionAndClampedCounts) {
  Program80x25(true, 2);
  Command(0x81);
  Param(7);
  Param(3);
  Show();
  std::vector<uint8_t> block(crtc.GetStateSize());
  ASSERT_EQ(block.size(), 21u);
  ASSERT_TRUE(crtc.StoreState(block.data()));

  FakeBus bus2;
  FakeScheduler sched2;
  FakeDMA dma2;
  CRTC twin(0x43545243);
  ASSERT_TRUE(twin.Init(&bus2, &sched2, &dma2, nullptr, RomDir()));
  CRTC::Reset(&twin, 0x108, 0);
  ASSERT_TRUE(twin.RestoreState(block.data()));
  std::vector<uint8_t> again(21);
  twin.StoreState(again.data());
  block[15] |= 0x80;  // the restore asks for a full redraw
  block[16] |= 0x40;  // a restored state reads status bit 6
  EXPECT_EQ(again, block);
  EXPECT_EQ(twin.GetFrameTicks(), crtc.GetFrameTicks());
  EXPECT_EQ(sched2.Pending(), 1);

  std::vector<uint8_t> bad = block;
  bad[0] = 3;
  EXPECT_FALSE(twin.RestoreState(bad.data()));
  twin.StoreState(again.data());
  EXPECT_EQ(again, block) << "a refused block changes nothing";

  // Hostile counts: 200 reset bytes, row 250, a retrace after 250 rows.
  std::vector<uint8_t> hostile = block;
  hostile[3] = 200;
  hostile[17] = 250;
  hostile[19] = 251;
  ASSERT_TRUE(crtc.RestoreState(hostile.data()));
  std::vector<uint8_t> stored(21);
  crtc.StoreState(stored.data());
  EXPECT_LE(stored[3], 6);
  EXPECT_LE(stored[17], 25);
  for (int f = 0; f < 4; ++f) RunFrame();
  EXPECT_TRUE(GuardIntact());
  bus.vrtc.clear();
  sched.Advance(2 * 1792);
  EXPECT_GE(bus.vrtc.size(), 2u) << "the timing runs on";
}

}  // namespace
