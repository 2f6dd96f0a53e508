// The display's readers of outside data: a font file of any length and content (as FONT.ROM,
// KANJI1.ROM or FONT80SR.ROM), then CRTC and screen state blocks made from the same bytes, then
// frames fetched and drawn. Nothing may read or write outside its buffers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/common/MemoryDraw.h"
#include "../tests/display/DisplayFixture.h"
#include "FuzzFile.h"
#include "display/CRTC.h"
#include "display/Screen.h"
#include "framework/Config.h"

namespace {

const std::string& Folder() {
  static const std::string path = [] {
    std::string p = fuzzfile::GetScratch().Path("");
    p.pop_back();
    return p;
  }();
  return path;
}

void Write(const char* name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen((Folder() + "/" + name).c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// Repeats the input over a buffer (memcpy keeps the fuzzer's comparison tracing out of it).
void Tile(uint8_t* dst, size_t n, const uint8_t* data, size_t size) {
  size_t done = n < size ? n : size;
  std::memcpy(dst, data, done);
  while (done < n) {  // doubling what is there already
    const size_t k = n - done < done ? n - done : done;
    std::memcpy(dst + done, dst, k);
    done += k;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t select = data[0];
  for (const char* name : {"FONT.ROM", "KANJI1.ROM", "FONT80SR.ROM"}) {
    std::remove((Folder() + "/" + name).c_str());
  }
  const char* names[] = {"FONT.ROM", "KANJI1.ROM", "FONT80SR.ROM"};
  Write(names[select % 3], data + 1, size - 1);
  if (select % 3 == 2) Write("FONT.ROM", data + 1, size - 1);

  displaytest::FakeBus bus;
  displaytest::FakeScheduler sched;
  displaytest::FakeDMA dma;
  Tile(dma.memory.data(), dma.memory.size(), data, size);
  PC8801::CRTC crtc(DeviceID("CRTC"));
  if (!crtc.Init(&bus, &sched, &dma, nullptr, Folder())) return 0;
  Config config{};
  config.BASICMode = (select & 0x10) ? 0 : 0x20;
  config.Flags = (select & 0x20) ? int32_t(Config::FlagPCG) : 0;
  crtc.Configure(config);
  PC8801::CRTC::Reset(&crtc, 0x108, 0);

  std::vector<uint8_t> cells(4 * 0x4000), dirty(1024, 1);
  Tile(cells.data(), cells.size(), data, size);
  PC8801::Screen screen(DeviceID("SCRN"));
  screen.Init(&bus, nullptr, &crtc);
  screen.AttachVRAM(cells.data(), dirty.data());
  screen.Configure(config);

  // State blocks cut from the input, exactly sized so that a read past them is seen.
  std::vector<uint8_t> crtcState(21), screenState(48);
  Tile(crtcState.data(), crtcState.size(), data, size);
  Tile(screenState.data(), screenState.size(), data + size / 2, size - size / 2);
  crtcState[0] = 1 + (select >> 7);
  screenState[0] = 1, screenState[1] = screenState[2] = screenState[3] = 0;
  crtc.RestoreState(crtcState.data());
  screen.RestoreState(screenState.data());

  // Every other input also fetches and draws a frame from the restored state.
  if (!(select & 0x40)) return 0;
  MemoryDraw draw;
  draw.strict = true;  // a palette range past its end fails
  for (int frame = 0; frame < 1; ++frame) {
    sched.Advance(crtc.GetFrameTicks());
    Region region = Region::Empty();
    crtc.RenderText(draw.frame.data(), 640, region, frame == 0);
    screen.RenderGraphics(draw.frame.data(), 640, region, frame == 0);
    screen.PublishPalette(&draw);
    if (region.left < 0 || region.top < 0 || region.right > 640) std::abort();
  }
  return 0;
}
