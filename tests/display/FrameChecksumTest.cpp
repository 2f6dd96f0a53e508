// Whole frames of the text layer and the graphics screen over long varied runs, reduced to one
// checksum per run. The expected values were taken from the first, plain renderers (one cell at
// a time, four pixels per store, every text row expanded and compared each frame); every faster
// path since must give the same frames, regions and palettes bit for bit.
//
// A run programs the CRTC and the screen, then for each frame changes a little of everything that
// a guest can change (text bytes, attribute pairs, graphics cells, palette, modes, cursor, PCG,
// columns, display on/off) from a fixed pseudo-random sequence, runs the CRTC for one frame and
// draws it, except on the frames that the host skips. When a checksum differs,
// TARVOLIN_PRINT_FRAMES=1 prints the checksum of every frame, to be set beside the same print
// from the code before the change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DisplayFixture.h"
#include "MemoryDraw.h"
#include "display/CRTC.h"
#include "display/Screen.h"
#include "framework/Config.h"

using namespace displaytest;
using PC8801::CRTC;
using PC8801::Screen;

namespace {

constexpr uint16_t kTextVRAM = 0xF300;
constexpr int kRowBytes = 120;  // 80 characters and 20 attribute pairs

class Rig {
 public:
  Rig(int32_t flags, int32_t basicMode) {
    WriteRom("FONT.ROM", Font());
    ok = crtc.Init(&bus, &sched, &dma, nullptr, RomDir());
    if (!ok) return;
    Config config{};
    config.Flags = flags;
    config.BASICMode = basicMode;
    crtc.Configure(config);
    CRTC::Reset(&crtc, 0x108, 0);
    screen.Init(&bus, nullptr, &crtc);
    screen.Configure(config);
    screen.AttachVRAM(cells.data(), dirty);
    Screen::Reset(&screen, 0x108, 0);
    std::memset(dirty, 1, sizeof dirty);
    bus.onVRTC = [this](uint32_t data) {
      if (data == 0) dma.address = kTextVRAM;
    };
    for (int i = 0; i < 25 * kRowBytes; ++i) dma.memory[kTextVRAM + i] = Next8();
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = Next8();
  }

  // Glyph rows with every kind of dot pattern, so that a wrong glyph row or column shows.
  static std::vector<uint8_t> Font() {
    std::vector<uint8_t> font(0x800);
    uint32_t s = 12345;
    for (auto& b : font) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
    for (int r = 0; r < 8; ++r) font[0x20 * 8 + r] = 0;  // a blank space
    return font;
  }

  uint32_t Next() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  }
  uint8_t Next8() { return static_cast<uint8_t>(Next() >> 8); }

  void Command(uint8_t command, std::initializer_list<uint8_t> params) {
    CRTC::Write(&crtc, 0x51, command);
    for (uint8_t p : params) CRTC::Write(&crtc, 0x50, p);
  }
  // Reset with five parameters, then start display (bit 0 of start: reverse screen).
  void Format(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t start = 0x20) {
    Command(0x00, {p1, p2, p3, p4, p5});
    Command(start, {});
  }
  void Cursor(uint8_t x, uint8_t y) { Command(0x81, {x, y}); }

  void Out(uint32_t port, uint32_t data) {
    switch (port) {
      case 0x00: case 0x01: case 0x02: CRTC::WritePCG(&crtc, port, data); break;
      case 0x30: Screen::SetTextColumns(&screen, port, data); break;
      case 0x31: Screen::SetDisplayMode(&screen, port, data); break;
      case 0x32: Screen::SetPaletteMode(&screen, port, data); break;
      case 0x33:
        Screen::SetExtendedMode(&screen, port, data);
        CRTC::SelectFontBank(&crtc, port, data);
        break;
      case 0x52: Screen::SetBackground(&screen, port, data); break;
      case 0x53: Screen::SetLayerMask(&screen, port, data); break;
      case 0x54: Screen::SetPaletteZero(&screen, port, data); break;
      default: Screen::SetPaletteEntry(&screen, port, data); break;
    }
  }

  // A few text bytes: characters, attribute positions and attribute bytes.
  void TouchText(int count) {
    for (int i = 0; i < count; ++i) {
      const int r = static_cast<int>(Next() % 25);
      const int j = static_cast<int>(Next() % kRowBytes);
      uint8_t v = Next8();
      if (j >= 80 && !(j & 1)) v = static_cast<uint8_t>(v % 84);  // a position, mostly on screen
      dma.memory[kTextVRAM + r * kRowBytes + j] = v;
    }
  }
  // A few graphics cells, marked dirty the way the memory's write handlers mark them.
  void TouchGraphics(int count) {
    for (int i = 0; i < count; ++i) {
      const int a = static_cast<int>(Next() % 0x4000);
      cells[4 * a + Next() % 3] = Next8();
      dirty[a >> 4] = 1;
    }
  }
  void TouchAllGraphics() {
    for (int a = 0; a < 0x4000; a += 16) cells[4 * a + (a & 3) % 3] ^= 0x5A;
    std::memset(dirty, 1, sizeof dirty);
  }

  // Runs the CRTC for one frame and, unless skipped, draws it; returns its checksum.
  uint64_t Frame(bool draw_ = true, bool force = false) {
    sched.Advance(crtc.GetFrameTicks());
    if (!draw_) return 0;
    Region region = Region::Empty();
    crtc.RenderText(draw.frame.data(), 640, region, force);
    screen.RenderGraphics(draw.frame.data(), 640, region, force);
    const bool published = screen.PublishPalette(&draw);
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
      const auto* p = static_cast<const uint8_t*>(data);
      for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(draw.frame.data(), draw.frame.size());
    // An empty region has only one meaning, whatever its edges say.
    if (region.top > region.bottom) region = Region::Empty();
    const int32_t edges[4] = {region.left, region.top, region.right, region.bottom};
    mix(edges, sizeof edges);
    mix(&published, 1);
    for (int v = 64; v < 208; ++v) mix(&draw.palette[v], sizeof(PaletteEntry));
    return h;
  }

  FakeBus bus;
  FakeScheduler sched;
  FakeDMA dma;
  CRTC crtc{DeviceID("CRTC")};
  Screen screen{DeviceID("SCRN")};
  std::vector<uint8_t> cells = std::vector<uint8_t>(4 * 0x4000);
  uint8_t dirty[1024];
  MemoryDraw draw;
  uint32_t seed = 2463534242u;
  bool ok = false;
};

struct DisplayRun {
  const char* name;
  int32_t flags;
  int32_t basicMode;
  uint64_t expected;
  std::function<void(Rig&)> setup;
  std::function<void(Rig&, int)> step;  // changes before frame n
  int frames = 120;
};

// Frames that the host does not draw, and frames that it redraws whole.
bool Skipped(int n) { return n % 11 == 5; }
bool Forced(int n) { return n % 29 == 28; }

const DisplayRun kRuns[] = {
    {"ColourTextOnColourGraphicsFullLine", Config::FlagFullLine | Config::FlagPCG, 0,
     0x7e172905061ce32dull,
     [](Rig& r) {
       r.Out(0x30, 1);
       r.Out(0x31, 0x19);
       r.Out(0x32, 0x80);
       r.Format(0x4E, 0x18, 0x6F, 0x40, 0x53);  // 80 x 25, 16 lines, blinking cursor, colour
       r.Cursor(10, 3);
     },
     [](Rig& r, int n) {
       r.TouchText(n % 4 == 0 ? 0 : 12);
       r.TouchGraphics(n % 3 == 0 ? 0 : 200);
       if (n % 17 == 0) r.TouchAllGraphics();
       if (n == 30) r.Out(0x30, 0);  // 40 columns
       if (n == 50) r.Out(0x30, 1);
       if (n % 13 == 0) r.Out(0x55 + n % 7, r.Next8());
       if (n == 40) r.Cursor(79, 24);
       if (n == 70) r.Command(0x80, {});  // cursor off
       if (n == 60 || n == 61) {  // programmable characters
         for (int i = 0; i < 40; ++i) {
           r.Out(0x00, r.Next8());
           r.Out(0x01, r.Next8());
           r.Out(0x02, 0x10 | (r.Next8() & 3));
         }
       }
       if (n == 80) r.Out(0x31, 0x11);  // graphics off
       if (n == 90) r.Out(0x31, 0x19);
     }},
    {"ColourReverseScreenHalfLines", 0, 0, 0x4df66d86c3e934beull,
     [](Rig& r) {
       r.Out(0x30, 1);
       r.Out(0x31, 0x19);
       r.Format(0x4E, 0x58, 0x2F, 0x40, 0x53, 0x21);  // blink 64, cursor style 1, reverse
       r.Cursor(0, 0);
     },
     [](Rig& r, int n) {
       r.TouchText(6);
       r.TouchGraphics(n % 2 ? 50 : 500);
       if (n == 45) r.Format(0x4E, 0x13, 0x13, 0x40, 0x53);  // 80 x 20, 20 lines
       if (n == 75) r.Format(0x26, 0x18, 0x8F, 0x40, 0x53);  // 40 cells, odd rows skipped
       if (n == 95) r.Command(0x40, {});                       // display off
       if (n == 100) r.Format(0x4E, 0x18, 0x4F, 0x40, 0x53);
     }},
    {"MonochromeTextAndGraphicsWithEndCodes", Config::FlagFullLine, 0, 0x639bb2cb8fb0c8b8ull,
     [](Rig& r) {
       r.Out(0x30, 3);
       r.Out(0x31, 0x09);  // monochrome, graphics on, 200 lines
       r.Format(0x4E, 0x18, 0x6F, 0x40, 0x13);  // attribute mode 0: end codes, monochrome
       r.Cursor(40, 12);
     },
     [](Rig& r, int n) {
       r.TouchText(10);
       r.TouchGraphics(300);
       if (n % 9 == 0) r.Out(0x53, r.Next8() & 0x0F);
       if (n % 7 == 0) r.Out(0x52, r.Next8());
       if (n == 50) r.Out(0x30, 2);  // 40 columns
       if (n == 64) r.Out(0x30, 3);
       if (n % 23 == 0) r.TouchAllGraphics();
     }},
    {"Monochrome400Lines", Config::FlagFullLine, 0, 0xcec405f10ee96566ull,
     [](Rig& r) {
       r.Out(0x30, 3);
       r.Out(0x31, 0x08);  // 400 lines
       r.Format(0x4E, 0x18, 0x0F, 0x40, 0x53);
       r.Cursor(5, 20);
     },
     [](Rig& r, int n) {
       r.TouchText(8);
       r.TouchGraphics(400);
       if (n % 10 == 0) r.Out(0x53, r.Next8() & 0x0E);
       if (n == 60) r.Out(0x31, 0x09);
       if (n == 80) r.Out(0x31, 0x08);
       if (n == 90) r.Format(0x4E, 0x13, 0x13, 0x40, 0x33);  // 20 rows of 20 lines, no colour
     }},
    {"AnalogPalette", Config::FlagFullLine | Config::FlagDigitalFullLevel, 0, 0xba9a9a1d05a90b6full,
     [](Rig& r) {
       r.Out(0x30, 1);
       r.Out(0x31, 0x19);
       r.Out(0x32, 0xA0);
       r.Format(0x4E, 0x18, 0x0F, 0x40, 0x53);
     },
     [](Rig& r, int n) {
       r.TouchText(3);
       r.TouchGraphics(100);
       for (int i = 0; i < 4; ++i) r.Out(0x54 + r.Next() % 8, r.Next8());
       if (n == 60) r.Out(0x31, 0x09);  // monochrome: background and analog entry 0
       if (n == 90) r.Out(0x32, 0x80);
     }},
    {"OddLineHeightsAndSteadyCursors", Config::FlagFullLine, 0, 0xb069135173f988efull,
     [](Rig& r) {
       r.Out(0x30, 1);
       r.Out(0x31, 0x19);
       r.Format(0x4E, 0x1F, 0x08, 0x40, 0x53);  // 32 rows of 9 lines, cursor style 0
       r.Cursor(3, 30);
     },
     [](Rig& r, int n) {
       r.TouchText(n % 3 ? 0 : 8);
       r.TouchGraphics(n % 4 ? 0 : 100);
       if (n == 30) r.Format(0x4E, 0x1D, 0x4C, 0x40, 0x53);  // 30 rows of 13 lines, style 2
       if (n == 31) r.Cursor(60, 29);
       if (n == 50) r.Out(0x30, 0);
       if (n == 70) r.Format(0x4E, 0x3F, 0x06, 0x40, 0x53);  // 64 rows of 7 lines
       if (n == 71) r.Cursor(70, 50);
     }},
    {"ExtendedModes", Config::FlagFullLine, 0x02, 0x2e7c04ef107b0ecfull,
     [](Rig& r) {
       r.Out(0x30, 1);
       r.Out(0x31, 0x19);
       r.Format(0x4E, 0x18, 0x6F, 0x40, 0x53);
     },
     [](Rig& r, int n) {
       // port 31h / 33h pairs: the planes, 4 colours at 320 dots, the two-page layouts
       static const uint8_t kModes[][2] = {{0x08, 0x00}, {0x19, 0x00}, {0x1D, 0x00}, {0x09, 0x80},
                                           {0x19, 0x80}, {0x0D, 0x80}, {0x1D, 0x80}, {0x1D, 0x84},
                                           {0x1D, 0x8C}, {0xE9, 0x80}};
       r.TouchText(5);
       r.TouchGraphics(n % 2 ? 100 : 600);
       if (n % 12 == 0) {
         const auto& m = kModes[(n / 12) % 10];
         r.Out(0x33, m[1]);
         r.Out(0x31, m[0]);
       }
       if (n % 5 == 0) r.Out(0x53, r.Next8() & 0x7F);
       if (n % 8 == 0) r.Out(0x54 + r.Next() % 8, r.Next8());
     }},
};

TEST(FrameChecksums, EveryRunDrawsTheReferenceFrames) {
  const bool print = std::getenv("TARVOLIN_PRINT_FRAMES") != nullptr;
  for (const DisplayRun& run : kRuns) {
    Rig rig(run.flags, run.basicMode);
    ASSERT_TRUE(rig.ok) << run.name;
    run.setup(rig);
    uint64_t sum = 0;
    for (int n = 0; n < run.frames; ++n) {
      run.step(rig, n);
      const uint64_t h = rig.Frame(!Skipped(n), Forced(n));
      if (print) std::printf("%s %d %016llx\n", run.name, n, static_cast<unsigned long long>(h));
      sum = sum * 31 + h;
    }
    EXPECT_EQ(sum, run.expected) << run.name << ": 0x" << std::hex << sum;
  }
}

}  // namespace
