// Drawing frames: the text layer with every cell changed and the colour graphics with every
// segment dirty (the worst frame), and a frame with nothing changed (the usual one). Reports
// frames drawn per host second as a multiple of the 60 frames of real time.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/common/MemoryDraw.h"
#include "../tests/display/DisplayFixture.h"
#include "display/CRTC.h"
#include "display/Screen.h"
#include "framework/Config.h"

namespace {

// Builds one display setup shared by both benchmarks and draws frames with it. The constructor
// loads a font, fills text memory and graphics cells, and programs the CRTC and screen. Each Frame
// call then advances the fake scheduler and renders text, then graphics, into one buffer. The
// benchmarks differ only in what they disturb between frames, and both skip when ok is false.
struct Display {
  Display() {
    displaytest::WriteRom("FONT.ROM", displaytest::TestFont());
    ok = crtc.Init(&bus, &sched, &dma, nullptr, displaytest::RomDir());
    if (!ok) return;
    PC8801::CRTC::Reset(&crtc, 0x108, 0);
    bus.onVRTC = [this](uint32_t data) {
      // Rewinds the text fetch to the first row, so successive frames read the same 25 * 120 =
      // 3000 bytes, F300h to FEB7h.
      if (data == 0) dma.address = 0xF300;
    };
    for (int r = 0; r < 25; ++r) {
      uint8_t* row = &dma.memory[0xF300 + 120 * r];
      for (int j = 0; j < 80; ++j) row[j] = uint8_t(0x21 + (r + j) % 90);
      // Twenty column/value pairs fill the 40 bytes after the characters. The value wraps to 8
      // bits: i = 7 gives 0x108, stored as 0x08.
      for (int i = 0; i < 20; ++i) row[80 + 2 * i] = uint8_t(4 * i), row[81 + 2 * i] = uint8_t(0x28 + 0x20 * (i & 7));
    }
    const uint8_t format[] = {0x00, 0x4E, 0x18, 0x0F, 0x40, 0x53};
    PC8801::CRTC::Write(&crtc, 0x51, format[0]);
    for (int i = 1; i < 6; ++i) PC8801::CRTC::Write(&crtc, 0x50, format[i]);
    PC8801::CRTC::Write(&crtc, 0x51, 0x20);
    screen.Init(&bus, nullptr, &crtc);
    screen.AttachVRAM(cells.data(), dirty);
    Config config{};
    config.Flags = Config::FlagFullLine;
    screen.Configure(config);
    PC8801::Screen::SetDisplayMode(&screen, 0x31, 0x19);
    // 37 is odd, so any 256 consecutive cells hold all 256 byte values.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = uint8_t(i * 37);
    std::memset(dirty, 1, sizeof dirty);
  }
  void Frame() {
    sched.Advance(crtc.GetFrameTicks());
    Region region = Region::Empty();
    crtc.RenderText(frame.data(), 640, region, false);
    screen.RenderGraphics(frame.data(), 640, region, false);
    screen.PublishPalette(&draw);
    benchmark::DoNotOptimize(region);
  }
  // Declared before crtc and screen, so the fakes outlive them on destruction.
  displaytest::FakeBus bus;
  displaytest::FakeScheduler sched;
  displaytest::FakeDMA dma;
  PC8801::CRTC crtc{DeviceID("CRTC")};
  PC8801::Screen screen{DeviceID("SCRN")};
  std::vector<uint8_t> cells = std::vector<uint8_t>(4 * 0x4000);
  uint8_t dirty[1024];
  std::vector<uint8_t> frame = std::vector<uint8_t>(640 * 400, 0x40);
  MemoryDraw draw;  // only the palette reaches it
  bool ok = false;
};

void BM_DisplayEverythingChanged(benchmark::State& state) {
  Display d;
  if (!d.ok) return state.SkipWithError("no font");
  uint8_t shift = 0;
  for (auto _ : state) {
    // shift runs on across rows and frames: 1 to 25 first, then 26 to 50.
    for (int r = 0; r < 25; ++r) d.dma.memory[0xF300 + 120 * r] ^= ++shift;  // a cell per row
    d.crtc.SetWideText(false);  // every cell repainted
    std::memset(d.dirty, 1, 1000);
    d.Frame();
  }
  // Each iteration counts as 1/60 s: 600 iterations in 0.5 s give 20.
  state.counters["x_realtime"] = benchmark::Counter(1.0 / 60, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DisplayEverythingChanged)->Unit(benchmark::kMicrosecond);

void BM_DisplayNothingChanged(benchmark::State& state) {
  Display d;
  if (!d.ok) return state.SkipWithError("no font");
  // Untimed frames absorb the constructor's all-dirty state before measuring starts.
  d.Frame();
  d.Frame();
  for (auto _ : state) d.Frame();
  state.counters["x_realtime"] = benchmark::Counter(1.0 / 60, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DisplayNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
