// The graphics screen in a fixture: modes, palette publication and the seven plane renderers.
#include "display/Screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DisplayFixture.h"
#include "MemoryDraw.h"
#include "display/CRTC.h"
#include "framework/Config.h"

using namespace displaytest;
using PC8801::CRTC;
using PC8801::Screen;

namespace {

class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteRom("FONT.ROM", TestFont());
    ASSERT_TRUE(crtc.Init(&bus, &sched, &dma, nullptr, RomDir()));
    CRTC::Reset(&crtc, 0x108, 0);
    ASSERT_TRUE(screen.Init(&bus, nullptr, &crtc));
    screen.AttachVRAM(cells.data(), dirty);
    std::memset(dirty, 0, sizeof dirty);
    Configure(0, 0, 0);
  }

  void Configure(int32_t flags, int32_t flag2, int32_t basicMode) {
    Config config{};
    config.Flags = flags;
    config.Flag2 = flag2;
    config.BASICMode = basicMode;
    screen.Configure(config);
    crtc.Configure(config);
  }
  void Out(uint32_t port, uint32_t data) {
    switch (port) {
      case 0x30: Screen::SetTextColumns(&screen, port, data); break;
      case 0x31: Screen::SetDisplayMode(&screen, port, data); break;
      case 0x32: Screen::SetPaletteMode(&screen, port, data); break;
      case 0x33: Screen::SetExtendedMode(&screen, port, data); break;
      case 0x52: Screen::SetBackground(&screen, port, data); break;
      case 0x53: Screen::SetLayerMask(&screen, port, data); break;
      case 0x54: Screen::SetPaletteZero(&screen, port, data); break;
      default: Screen::SetPaletteEntry(&screen, port, data); break;
    }
  }
  void SystemReset() { Screen::Reset(&screen, 0x108, 0); }
  // Mode as the machine's reset leaves it, then 31h.
  void Mode(uint8_t port31) {
    Out(0x30, 1);
    Out(0x31, port31);
    Out(0x32, 0x80);
    Out(0x53, 0);
  }
  void Plane(int plane, int address, uint8_t data) {
    cells[4 * address + plane] = data;
    if (!dirty[address >> 4]) dirty[address >> 4] = 1;
  }
  Region Render(bool force = false) {
    Region region = Region::Empty();
    screen.RenderGraphics(draw.frame.data(), 640, region, force);
    published = screen.PublishPalette(&draw);
    return region;
  }
  const PaletteEntry& Value(int v) const { return draw.palette[v]; }

  FakeBus bus;
  FakeScheduler sched;
  FakeDMA dma;
  CRTC crtc{DeviceID("CRTC")};
  Screen screen{DeviceID("SCRN")};
  std::vector<uint8_t> cells = std::vector<uint8_t>(4 * 0x4000, 0);
  uint8_t dirty[1024];
  MemoryDraw draw;
  bool published = false;
};

// ---------------------------------------------------------------------------------------------
// Palette

TEST_F(ScreenFixture, DefaultEntriesAreTheDigitalColoursWithEitherLevelTable) {
  for (int32_t flags : {0, static_cast<int32_t>(Config::FlagDigitalFullLevel)}) {
    Configure(flags, 0, 0);
    Mode(0x19);  // colour, graphics on
    Render();
    ASSERT_TRUE(published);
    for (int g = 0; g < 8; ++g) {
      const PaletteEntry& e = Value(0x40 + 16 * g);
      EXPECT_TRUE(SameColour(e, (g & 2) ? 255 : 0, (g & 4) ? 255 : 0, (g & 1) ? 255 : 0)) << g;
    }
  }
}

TEST_F(ScreenFixture, BackgroundPortFollowsItsBitRule) {
  Mode(0x01);  // monochrome 200 lines
  Out(0x52, 0x28);  // bits 3 and 5: blue and green
  Render();
  EXPECT_TRUE(SameColour(Value(0x40), 0, 255, 255)) << "bits 3-5 = 101b give cyan";
  Out(0x52, 0x10);
  Render();
  EXPECT_TRUE(SameColour(Value(0x40), 255, 0, 0)) << "bit 4 is red";
  Out(0x32, 0xA0);  // analog: the port is ignored
  Out(0x52, 0x38);
  Render();
  EXPECT_TRUE(SameColour(Value(0x40), 255, 0, 0));
}

TEST_F(ScreenFixture, AnalogWritesReachBackgroundAndEntries) {
  Mode(0x19);
  Out(0x32, 0xA0);
  Out(0x54, 0x80 | 0x3F);  // background: R 7, B 7
  Out(0x54, 0x80 | 0x44);  // background: G 4
  Out(0x55, 0x05);         // entry 1: B 5, R 0
  Out(0x55, 0x42);         // entry 1: G 2
  Out(0x5B, 0x07);         // entry 7: B 7, R 0
  Out(0x5B, 0x40);         // entry 7: G 0
  Render();
  EXPECT_TRUE(SameColour(Value(0x40 + 16), 0, 73, 182));
  EXPECT_TRUE(SameColour(Value(0x40), 0, 0, 0)) << "entry 0 untouched by bit 7 writes";
  EXPECT_TRUE(SameColour(Value(0x40 + 16 * 7), 0, 0, 255));
  Out(0x31, 0x09);  // monochrome: the background shows
  Render();
  EXPECT_TRUE(SameColour(Value(0x40), 255, 146, 255));
}

TEST_F(ScreenFixture, BlendAndPlaneMask) {
  Configure(Config::FlagPaletteBlend, 0, 0);
  Mode(0x19);
  Out(0x54, 0x07);  // entry 0 white
  Out(0x56, 0x07);  // entry 2 white
  Render();
  EXPECT_TRUE(SameColour(Value(0x40), 191, 191, 191));
  EXPECT_TRUE(SameColour(Value(0x40 + 32), 255, 191, 191));

  Configure(0, 1 << 2, 0);  // plane mask 1
  Out(0x54, 0x07);
  Out(0x55, 0x07);
  Out(0x56, 0x07);
  Out(0x57, 0x00);
  Render();
  EXPECT_TRUE(SameColour(Value(0x40), 42, 42, 42)) << "entry 0 darkened to a sixth";
  EXPECT_TRUE(SameColour(Value(0x50), 42, 42, 42)) << "entry 1 darkened";
  EXPECT_TRUE(SameColour(Value(0x60), 255, 255, 255)) << "entry 2 washed out";
  EXPECT_TRUE(SameColour(Value(0x70), 224, 224, 224)) << "black washed out";
}

TEST_F(ScreenFixture, ColourModeTextEntries) {
  Mode(0x19);
  Out(0x55, 0x02);  // entry 1 red
  Render();
  EXPECT_TRUE(SameColour(Value(0x40 + 16 + 0x0C), 0, 255, 0)) << "text green over red graphics";
  EXPECT_TRUE(SameColour(Value(0x40 + 16 + 0x04), 255, 0, 0)) << "no text dot: graphics";
  EXPECT_TRUE(SameColour(Value(0xC0 + 0x0A), 255, 0, 0)) << "a line without graphics, red text";

  Out(0x30, 0x03);  // monochrome text: colours 1-7 show white, 0 stays black
  Render();
  EXPECT_TRUE(SameColour(Value(0x40 + 0x08), 0, 0, 0));
  for (int c = 1; c < 8; ++c) EXPECT_TRUE(SameColour(Value(0x40 + 0x08 + c), 255, 255, 255)) << c;

  Out(0x31, 0x11);  // graphics off
  Out(0x53, 0x01);  // text hidden
  Render();
  for (int v = 0x40; v < 0xD0; ++v) EXPECT_TRUE(SameColour(Value(v), 0, 0, 0)) << v;
}

TEST_F(ScreenFixture, MonochromeEntries) {
  Mode(0x09);  // monochrome 200 lines, graphics on
  Out(0x52, 0x08);  // blue background
  Render();
  struct Case {
    int value;
    int r, g, b;
    const char* what;
  } cases[] = {
      {0x40 + 0x00, 0, 0, 255, "nothing: background"},
      {0x40 + 0x0A, 255, 0, 0, "red text dot"},
      {0x40 + 0x20 + 0x04, 0, 255, 0, "graphics dot in the attribute colour"},
      {0x40 + 0x10 + 0x02, 255, 0, 0, "reversed blank: lit"},
      {0x40 + 0x10 + 0x0A, 0, 0, 255, "reversed dot: background"},
      {0x80 + 0x20 + 0x07, 0, 0, 255, "in-between line: graphics not shown"},
      {0x80 + 0x08 + 0x07, 255, 255, 255, "in-between line: text shown"},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameColour(Value(c.value), c.r, c.g, c.b)) << c.what;
  Configure(Config::FlagMonitor15kHz, 0, 0);
  Render();
  EXPECT_TRUE(SameColour(Value(0x80 + 0x08 + 0x07), 0, 0, 0)) << "15 kHz: in-between lines black";
}

TEST_F(ScreenFixture, PaletteIsPublishedOnlyWhenItChanged) {
  Mode(0x19);
  Render();
  EXPECT_TRUE(published);
  Render();
  EXPECT_FALSE(published);
  Out(0x55, 0x01);
  Render();
  EXPECT_TRUE(published);
  Render(true);
  EXPECT_TRUE(published) << "a forced render publishes again";
}

// ---------------------------------------------------------------------------------------------
// Renderers

TEST_F(ScreenFixture, ColourPlanesAndTheRegionOfOneSegment) {
  Configure(0, 0, 0);  // no full line
  Mode(0x19);
  Render(true);
  // Line 10, segment 2 (address 800 + 32): planes 0, 1, 2 on dots 0, 1, 2; all on dot 3.
  Plane(0, 832, 0x90);
  Plane(1, 832, 0x50);
  Plane(2, 832, 0x30);
  draw.frame[20 * 640 + 256] = 0x4F;  // text bits of the pixel are kept
  const Region region = Render();
  EXPECT_EQ(region.left, 256);
  EXPECT_EQ(region.right, 384);
  EXPECT_EQ(region.top, 20);
  EXPECT_EQ(region.bottom, 21);
  EXPECT_EQ(draw.At(256, 20), 0x40 + 16 * 1 + 0x0F);
  EXPECT_EQ(draw.At(257, 20) & 0xF0, 0x40 + 16 * 2);
  EXPECT_EQ(draw.At(258, 20) & 0xF0, 0x40 + 16 * 4);
  EXPECT_EQ(draw.At(259, 20) & 0xF0, 0x40 + 16 * 7);
  EXPECT_EQ(draw.At(260, 20) & 0xF0, 0x40);
  EXPECT_EQ(draw.At(256, 21) & 0xF0, 0xC0) << "odd line keeps the no-graphics class";
  // Nothing changed: nothing repainted, the Region stays empty.
  EXPECT_TRUE(Render().IsEmpty());
}

TEST_F(ScreenFixture, FullLineCopiesTheGraphicsOfTheEvenLine) {
  Configure(Config::FlagFullLine, 0, 0);
  Mode(0x19);
  Render(true);
  Plane(2, 80 * 199 + 79, 0x01);
  draw.frame[398 * 640 + 639] |= 0x0A;  // text on both lines: the odd one differs (an underline)
  draw.frame[399 * 640 + 639] |= 0x0F;
  const Region region = Render();
  EXPECT_EQ(region.bottom, 399);
  EXPECT_EQ(region.right, 640);
  EXPECT_EQ(draw.At(639, 398), 0x40 + 16 * 4 + 0x0A);
  EXPECT_EQ(draw.At(639, 399), 0x40 + 16 * 4 + 0x0F) << "graphics copied, own text bits kept";
}

TEST_F(ScreenFixture, ScanStartsAtAGroupOfFourFlags) {
  Mode(0x19);
  Render(true);
  Plane(0, 7 * 16, 0xFF);  // flag 7: line 1, segment 2
  const Region region = Render();
  EXPECT_EQ(region.top, 0) << "flag 4 rounds down to line 0";
  EXPECT_EQ(region.bottom, 3);
  EXPECT_EQ(region.left, 256);
  // Flags beyond the 200 lines are neither drawn nor cleared.
  Plane(0, 0x3E80, 0xFF);
  EXPECT_TRUE(Render().IsEmpty());
  EXPECT_EQ(dirty[1000], 1);
}

struct MonoCase {
  const char* what;
  uint8_t port31;
  uint8_t port53;
  int plane;  // plane written at line 3, dot 0 (address 240)
  int x, y;   // frame pixel of that dot
  bool dot;
};

TEST_F(ScreenFixture, MonochromeRenderers) {
  const MonoCase cases[] = {
      {"200 lines, plane 0", 0x09, 0x00, 0, 0, 6, true},
      {"200 lines, plane 2", 0x09, 0x00, 2, 0, 6, true},
      {"200 lines, plane 0 hidden", 0x09, 0x02, 0, 0, 6, false},
      {"200 lines, plane 1 hidden, plane 2 shown", 0x09, 0x04, 2, 0, 6, true},
      {"400 lines: plane 0 upper half", 0x08, 0x00, 0, 0, 3, true},
      {"400 lines: plane 1 lower half", 0x08, 0x00, 1, 0, 203, true},
      {"400 lines: plane 2 unused", 0x08, 0x00, 2, 0, 3, false},
  };
  for (const MonoCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(cells.begin(), cells.end(), 0);
    Mode(c.port31);
    Out(0x53, c.port53);
    Render(true);
    Plane(c.plane, 240, 0x80);
    Render();
    EXPECT_EQ((draw.At(c.x, c.y) & 0x20) != 0, c.dot);
    EXPECT_EQ(draw.At(c.x + 1, c.y) & 0x20, 0);
    const bool lines400 = !(c.port31 & 0x11);
    EXPECT_EQ(draw.At(c.x, c.y) & 0xC0, 0x40) << "drawn line class";
    EXPECT_EQ(draw.At(c.x, c.y + 1) & 0xC0, lines400 ? 0x40 : 0x80);
  }
}

TEST_F(ScreenFixture, LayerMaskRepaintsAtOnce) {
  Mode(0x09);
  Render(true);
  Plane(0, 0, 0xFF);
  Render();
  EXPECT_EQ(draw.At(0, 0) & 0x20, 0x20);
  Out(0x53, 0x02);
  const Region region = Render();
  EXPECT_EQ(draw.At(0, 0) & 0x20, 0) << "plane 0 hidden after the mode change";
  EXPECT_EQ(region.top, 0);
  EXPECT_EQ(region.bottom, 399);
}

// Extended mode (BASICMode bit 1 at reset).
class ExtendedScreen : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    Configure(0, 0, 0x02);
    SystemReset();
    Out(0x30, 1);
  }
};

TEST_F(ExtendedScreen, Plane0Layouts) {
  // 33h bit 7 clear: 31h bit 4 selects 320 dots in four colours, else two colours.
  Out(0x33, 0x00);
  Out(0x31, 0x08);  // two colours from plane 0
  Render(true);
  Plane(0, 0, 0x80);
  Render();
  EXPECT_EQ(draw.At(0, 0) & 0x20, 0x20);
  EXPECT_EQ(draw.At(1, 0) & 0x20, 0);

  Out(0x31, 0x18);  // bit 4: 320 dots, four colours from plane 0
  Render(true);
  Plane(0, 0, 0xB4);  // dot pairs 10, 11, 01, 00
  Render();
  EXPECT_EQ(draw.At(0, 0) & 0xF0, 0x60);
  EXPECT_EQ(draw.At(1, 0) & 0xF0, 0x60);
  EXPECT_EQ(draw.At(2, 0) & 0xF0, 0x70);
  EXPECT_EQ(draw.At(4, 0) & 0xF0, 0x50);
  EXPECT_EQ(draw.At(6, 0) & 0xF0, 0x40);
}

TEST_F(ExtendedScreen, TwoPageLayouts) {
  Out(0x33, 0x80);
  Out(0x31, 0x1C);  // colour, 320 dots
  Out(0x53, 0x00);
  Render(true);
  // Page 0 address 45 (address line 0, segment 2, second display line, byte 5): plane 1 dots.
  Plane(1, 45, 0xC0);
  // Page 1 address 0: plane 2 under it, plane 0 elsewhere.
  Plane(2, 0x2000 + 45, 0xF0);
  Region region = Render();
  EXPECT_EQ(region.top, 0);
  EXPECT_EQ(region.bottom, 3);
  EXPECT_EQ(region.left, 0);
  EXPECT_EQ(region.right, 640) << "segment 2 straddles both display lines";
  const int x = 16 * 5, y = 2;  // display line 1 is frame line 2
  EXPECT_EQ(draw.At(x, y) & 0xF0, 0x40 + 0x20) << "front page 0: red";
  EXPECT_EQ(draw.At(x + 3, y) & 0xF0, 0x40 + 0x20);
  EXPECT_EQ(draw.At(x + 4, y) & 0xF0, 0x80) << "page 0 empty there: back page green";
  EXPECT_EQ(draw.At(x + 8, y) & 0xF0, 0x40);

  Out(0x33, 0x84);  // page swap: page 1 in front
  region = Render();
  EXPECT_EQ(draw.At(x, y) & 0xF0, 0x80);
  Out(0x53, 0x04);  // hide page 1
  Render();
  EXPECT_EQ(draw.At(x, y) & 0xF0, 0x60);
  EXPECT_EQ(draw.At(x + 4, y) & 0xF0, 0x40);

  Out(0x31, 0x0C);  // monochrome two pages
  Out(0x53, 0x00);
  Render();
  EXPECT_EQ(draw.At(x, y) & 0x20, 0x20);
  EXPECT_EQ(draw.At(x + 4, y) & 0x20, 0x20) << "page 1 ORed in";
  EXPECT_EQ(draw.At(x + 8, y) & 0x20, 0);
  Out(0x53, 0x04 | 0x40);  // page 0 plane 1 and page 1 plane 2 masked
  Render();
  EXPECT_EQ(draw.At(x, y) & 0x20, 0);
  EXPECT_EQ(draw.At(x + 4, y) & 0x20, 0);
}

TEST_F(ExtendedScreen, DisplayModePortSetsTheEntries) {
  // 33h bit 7 clear, 320 dots (31h bit 4) with bit 2: entries 0-3 blue, magenta, cyan and the
  // colour of bits 5-7 (here red), repeated in 4-7.
  Out(0x33, 0x00);
  Out(0x31, 0x10 | 0x08 | 0x04 | 0x40);
  Render();
  const int expected[8][3] = {{0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 0, 0},
                              {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 0, 0}};
  for (int g = 0; g < 8; ++g) {
    EXPECT_TRUE(SameColour(Value(0x40 + 16 * g), expected[g][0], expected[g][1], expected[g][2]))
        << g;
  }
  EXPECT_TRUE(SameColour(Value(0xC0), 0, 0, 0)) << "lines without graphics are black";
  // 640 dots, monochrome: entries 1-7 and the background take the colour of bits 5-7 (green).
  Out(0x32, 0x20);  // analog: the entries colour the dots
  Out(0x31, 0x08 | 0x80);
  Render();
  EXPECT_TRUE(SameColour(Value(0x40), 0, 255, 0)) << "background";
  EXPECT_TRUE(SameColour(Value(0x40 + 0x20 + 0x07), 0, 255, 0)) << "a dot in entry 7";
  EXPECT_TRUE(SameColour(Value(0x40 + 0x08 + 0x00), 0, 0, 0)) << "a text dot in entry 0: black";
}

TEST_F(ScreenFixture, SystemResetRepaintsEverything) {
  Mode(0x19);
  Render(true);
  EXPECT_TRUE(Render().IsEmpty());
  SystemReset();
  const Region region = Render();
  EXPECT_TRUE(published);
  EXPECT_EQ(region.left, 0);
  EXPECT_EQ(region.top, 0);
  EXPECT_EQ(region.right, 640);
  EXPECT_EQ(region.bottom, 399);
  EXPECT_EQ(draw.At(0, 1) & 0xF0, 0xC0) << "colour kept from port 31h: odd lines without graphics";
}

// ---------------------------------------------------------------------------------------------
// Saved state

TEST_F(ScreenFixture, StateRoundTripMaskedLevelsAndRefusedVersion) {
  Mode(0x19);
  Out(0x32, 0xA0);
  Out(0x57, 0x2D);
  std::vector<uint8_t> block(screen.GetStateSize(), 0xEE);
  ASSERT_EQ(block.size(), 48u);
  ASSERT_TRUE(screen.StoreState(block.data()));
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[45], 0);
  EXPECT_EQ(block[46], 0);
  EXPECT_EQ(block[47], 0);
  EXPECT_EQ(block[7], 0) << "pad bytes written as 0";

  Screen twin(DeviceID("SCRN"));
  ASSERT_TRUE(twin.Init(&bus, nullptr, &crtc));
  ASSERT_TRUE(twin.RestoreState(block.data()));
  std::vector<uint8_t> again(48);
  twin.StoreState(again.data());
  EXPECT_EQ(again, block);

  std::vector<uint8_t> bad = block;
  bad[0] = 2;
  EXPECT_FALSE(twin.RestoreState(bad.data()));

  std::vector<uint8_t> hostile = block;
  for (int i = 4; i < 40; ++i) hostile[i] = 0xFF;
  ASSERT_TRUE(twin.RestoreState(hostile.data()));
  twin.StoreState(again.data());
  EXPECT_EQ(again[4 + 4 * 3], 7) << "levels keep three bits";
  MemoryDraw other;
  EXPECT_TRUE(twin.PublishPalette(&other));
  EXPECT_TRUE(SameColour(other.palette[0x40], 255, 255, 255));
}

}  // namespace
