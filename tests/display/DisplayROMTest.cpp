// The display test ROMs on the whole machine: pixel classes and published colours at chosen
// points, the Region presented and the frame period. Each test leaves its frame as an image
// under the build tree (frames/<rom>.bmp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayROMFixture.h"

using namespace displaytest;

namespace {

constexpr int kLevels[8] = {0, 36, 73, 109, 146, 182, 219, 255};

// The fixed text colours: red bit 1, green bit 2, blue bit 0.
bool Fixed(const PaletteEntry& e, int c) {
  return SameColour(e, (c & 2) ? 255 : 0, (c & 4) ? 255 : 0, (c & 1) ? 255 : 0);
}

TEST_F(DisplayROM, ColourTextAttributesAndCursor) {
  ASSERT_TRUE(Boot("disptext.rom"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(pc.GetFrameTicks(), (25 + 3) * 64);
  EXPECT_EQ(presented.left, 0);
  EXPECT_EQ(presented.top, 0);
  EXPECT_EQ(presented.right, 640);
  EXPECT_GE(presented.bottom, 399);

  // Row 2: blocks in the colours 1-7 at columns 0, 10, ... 60.
  for (int c = 1; c < 8; ++c) {
    const int x = 8 * 10 * (c - 1) + 3, y = 2 * 16 + 5;
    EXPECT_EQ(Text(x, y), 0x08 | c) << "colour " << c;
    EXPECT_TRUE(Fixed(draw.ColourAt(x, y), c)) << "colour " << c;
  }
  EXPECT_TRUE(Colour(8 * 5, 2 * 16 + 5, 0, 0, 0)) << "unlit text shows the (absent) graphics";

  // Row 4: the attributes, white.
  const int y4 = 4 * 16;
  struct Point {
    int x, y;
    bool lit;
    const char* what;
  } points[] = {
      {8 * 0 + 3, y4 + 7, true, "normal block"},
      {8 * 10 + 3, y4 + 7, false, "reversed block"},
      {8 * 12 + 3, y4 + 7, true, "reversed space"},
      {8 * 22 + 3, y4 + 15, true, "underline on the last line"},
      {8 * 22 + 3, y4 + 14, false, "no underline above"},
      {8 * 32 + 3, y4 + 0, true, "upper line"},
      {8 * 32 + 3, y4 + 1, false, "no upper line below"},
      {8 * 50 + 3, y4 + 7, false, "secret block"},
      {8 * 60 + 3, y4 + 7, true, "plain block"},
      {8 * 70 + 3, y4 + 7, false, "attributes end with the row's pairs: row 5 blank"},
  };
  for (const Point& p : points) {
    EXPECT_EQ(Lit(p.x, p.y), p.lit) << p.what;
    EXPECT_TRUE(Colour(p.x, p.y, p.lit ? 255 : 0, p.lit ? 255 : 0, p.lit ? 255 : 0)) << p.what;
  }
  // Row 10: semigraphic FFh (all), 0Fh (left half), F0h (right half) in green.
  EXPECT_EQ(Text(8 * 0 + 6, 10 * 16 + 9), 0x0C);
  EXPECT_EQ(Text(8 * 1 + 1, 10 * 16 + 9), 0x0C);
  EXPECT_EQ(Text(8 * 1 + 6, 10 * 16 + 9), 0x04);
  EXPECT_EQ(Text(8 * 2 + 1, 10 * 16 + 9), 0x04);
  EXPECT_EQ(Text(8 * 2 + 6, 10 * 16 + 9), 0x0C);
  WriteImage(draw, "disptext");

  // Blink and cursor phases over ten blink cycles (97 frames each): the blinking block hides
  // while frameCount < 24; the blinking reverse cursor shows only while 24 < f < 48 or f > 72.
  constexpr int kFrames = 970;
  int hidden = 0, shown = 0, both = 0, cursorOnly = 0, quietFrames = 0;
  for (int i = 0; i < kFrames; ++i) {
    const int before = draw.presented;
    Frame();
    ASSERT_EQ(draw.presented, before + 1);
    const bool blinkVisible = DotsInCell(40, 4) > 0;
    const bool cursor = DotsInCell(10, 6) > 0;
    hidden += !blinkVisible;
    shown += cursor;
    both += !blinkVisible && cursor;
    cursorOnly += blinkVisible && cursor;
    const Region& r = draw.lastRegion;
    if (r.IsEmpty()) {
      ++quietFrames;
    } else {
      // Only the blinking cells and the cursor change.
      EXPECT_GE(r.left, 8 * 10);
      EXPECT_LE(r.right, 8 * 50);  // the whole BLINK section blinks
      EXPECT_GE(r.top, 4 * 16);
      EXPECT_LE(r.bottom, 7 * 16 - 1);
    }
  }
  EXPECT_EQ(both, 0) << "the cursor never shows while blinking characters hide";
  EXPECT_NEAR(hidden, kFrames * 24 / 97.0, 25);
  EXPECT_NEAR(shown, kFrames * 47 / 97.0, 25);
  EXPECT_GT(cursorOnly, 0);
  EXPECT_GT(quietFrames, kFrames / 2) << "frames without a change present an empty Region";
}

TEST_F(DisplayROM, MonochromeTextAttributes) {
  ASSERT_TRUE(Boot("dispmono.rom"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(pc.GetFrameTicks(), (25 + 3) * 64);
  EXPECT_EQ(presented.right, 640);
  EXPECT_GE(presented.bottom, 399);
  WriteImage(draw, "dispmono");
  const int y = 2 * 16;
  struct Point {
    int x, y;
    int text;  // low five bits: reverse, dot, colour
    bool lit;
    const char* what;
  } points[] = {
      {8 * 0 + 3, y + 7, 0x0F, true, "normal block"},
      {8 * 10 + 3, y + 7, 0x1F, false, "reversed block"},
      {8 * 12 + 3, y + 7, 0x17, true, "reversed space"},
      {8 * 22 + 3, y + 15, 0x0F, true, "underline"},
      {8 * 22 + 3, y + 14, 0x07, false, "no underline above"},
      {8 * 32 + 3, y + 0, 0x0F, true, "upper line"},
      {8 * 50 + 3, y + 7, 0x07, false, "secret"},
      {8 * 60 + 1, y + 7, 0x0F, true, "semigraphic 0Fh: left half"},
      {8 * 60 + 5, y + 7, 0x07, false, "semigraphic 0Fh: right half"},
      {8 * 70 + 3, y + 7, 0x0F, true, "plain block"},
      {8 * 25 + 3, 12 * 16 + 7, 0x17, true, "row 12 reversed: a space is lit"},
  };
  for (const Point& p : points) {
    EXPECT_EQ(draw.At(p.x, p.y) & 0x1F, p.text) << p.what;
    EXPECT_EQ(draw.At(p.x, p.y) & 0xE0, 0x40) << p.what << ": a drawn line, no graphics";
    EXPECT_TRUE(Colour(p.x, p.y, p.lit ? 255 : 0, p.lit ? 255 : 0, p.lit ? 255 : 0)) << p.what;
  }
}

TEST_F(DisplayROM, FortyColumns) {
  ASSERT_TRUE(Boot("disp40.rom"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(pc.GetFrameTicks(), (25 + 3) * 64);
  WriteImage(draw, "disp40");
  // Row 2: blocks at bytes 0, 4 (red, green); the odd bytes' blocks never show.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(Text(x, 2 * 16 + 4), 0x0A) << x;
  for (int x = 16; x < 32; ++x) EXPECT_EQ(Text(x, 2 * 16 + 4), 0x02) << x;
  for (int x = 32; x < 48; ++x) EXPECT_EQ(Text(x, 2 * 16 + 4), 0x0C) << x;
  // Rows 1 and 3 hold blocks in every odd byte only: nothing lit.
  for (int x = 0; x < 640; ++x) ASSERT_FALSE(Lit(x, 3 * 16 + 4)) << x;
  ExpectQuiet();
}

TEST_F(DisplayROM, ProgrammableCharacters) {
  ASSERT_TRUE(Boot("disppcg.rom", Config::FlagPCG));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(pc.GetFrameTicks(), (25 + 3) * 64);
  WriteImage(draw, "disppcg");
  const int y = 2 * 16;
  // 80h: a checkerboard, each glyph row on two lines.
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < 8; ++x) {
      const bool expected = ((x + r) & 1) == 0;
      EXPECT_EQ(Lit(x, y + 2 * r), expected) << x << "," << r;
      EXPECT_EQ(Lit(x, y + 2 * r + 1), expected) << x << "," << r;
    }
  }
  // 81h: a box.
  for (int x = 0; x < 8; ++x) EXPECT_TRUE(Lit(8 + x, y));
  EXPECT_TRUE(Lit(8, y + 7));
  EXPECT_FALSE(Lit(8 + 3, y + 7));
  EXPECT_TRUE(Lit(8 + 7, y + 7));
  EXPECT_TRUE(Colour(8, y, 255, 255, 255));
  ExpectQuiet();
}

TEST_F(DisplayROM, ProgrammableCharactersNeedTheSetting) {
  ASSERT_TRUE(Boot("disppcg.rom"));
  ASSERT_TRUE(Settle());
  // Without FlagPCG, 80h is the ROM's glyph (blank in the test font).
  EXPECT_EQ(DotsInCell(0, 2), 0);
}

TEST_F(DisplayROM, ColourGraphics200Lines) {
  ASSERT_TRUE(Boot("dispgfx.rom"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(pc.GetFrameTicks(), (25 + 3) * 64);
  WriteImage(draw, "dispgfx");
  EXPECT_EQ(presented.right, 640);
  EXPECT_GE(presented.bottom, 399);
  for (int bar = 0; bar < 8; ++bar) {
    for (int y : {40, 41, 200, 399}) {
      const int x = 80 * bar + 40;
      EXPECT_EQ(draw.At(x, y) & 0xF0, 0x40 + 16 * bar) << "bar " << bar << " line " << y;
      EXPECT_TRUE(Fixed(draw.ColourAt(x, y), bar)) << "bar " << bar << " line " << y;
    }
  }
  // The text stays on top of the graphics: the lit dots of the title's 'C' are white.
  int dots = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (!Lit(x, y)) continue;
      ++dots;
      EXPECT_EQ(Text(x, y), 0x0F);
      EXPECT_TRUE(Colour(x, y, 255, 255, 255));
    }
  }
  EXPECT_GT(dots, 10);
  // Once drawn, nothing changes: the next frames present an empty Region.
  Frame();
  EXPECT_TRUE(draw.lastRegion.IsEmpty());
}

TEST_F(DisplayROM, MonochromeGraphics400Lines) {
  ASSERT_TRUE(Boot("dispgfx400.rom"));
  ASSERT_TRUE(Settle());
  WriteImage(draw, "dispgfx400");
  // Upper half from plane 0: lines 8-15 of every 16 lit; lower half from plane 1: 16 dots lit,
  // 16 dark; plane 2 never shows.
  struct Point {
    int x, y;
    bool dot;
  } points[] = {
      {100, 20, false}, {100, 25, true}, {400, 190, true}, {400, 199, false},
      {0, 300, true},   {15, 300, true}, {16, 300, false}, {31, 399, false}, {32, 399, true},
  };
  for (const Point& p : points) {
    EXPECT_EQ((draw.At(p.x, p.y) & 0x20) != 0, p.dot) << p.x << "," << p.y;
    EXPECT_EQ(draw.At(p.x, p.y) & 0xC0, 0x40) << "every line is a drawn line";
    if (!Lit(p.x, p.y)) {
      EXPECT_TRUE(Colour(p.x, p.y, p.dot ? 255 : 0, p.dot ? 255 : 0, p.dot ? 255 : 0));
    }
  }
  EXPECT_EQ(pc.GetFrameTicks(), 1792);
  ExpectQuiet();
}

TEST_F(DisplayROM, AnalogPalette) {
  ASSERT_TRUE(Boot("disppal.rom"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(pc.GetFrameTicks(), (25 + 3) * 64);
  WriteImage(draw, "disppal");
  for (int n = 0; n < 8; ++n) {
    const int x = 80 * n + 40, y = 100;
    EXPECT_EQ(draw.At(x, y) & 0xF0, 0x40 + 16 * n);
    EXPECT_TRUE(Colour(x, y, kLevels[7 - n], kLevels[(2 * n) & 7], kLevels[n])) << "entry " << n;
  }
  // The palette was published once for the whole change, not once per frame.
  const int writes = draw.paletteWrites;
  Frame();
  Frame();
  EXPECT_EQ(draw.paletteWrites, writes);
  ExpectQuiet();
}

}  // namespace

namespace {

TEST_F(DisplayROM, FifteenKilohertzMonitorDoublesTheRows) {
  ASSERT_TRUE(Boot("disptext.rom", Config::FlagMonitor15kHz));
  ASSERT_TRUE(Settle());
  // 16 lines per row become 32 frame lines; a row takes 6408 x 16 / 1024 = 100 ticks.
  EXPECT_EQ(pc.GetFrameTicks(), (25 + 3) * 100);
  // Row 2's blue block: glyph rows on lines 64-79, the text colour alone on lines 80-95.
  EXPECT_EQ(Text(3, 2 * 32 + 5), 0x09);
  EXPECT_EQ(Text(3, 2 * 32 + 20), 0x01);
  WriteImage(draw, "disptext15k");
}

}  // namespace
