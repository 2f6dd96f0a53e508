// The whole machine, frame by frame as the emulation thread runs it: Run for one CRTC frame,
// RenderFrame into a frame buffer (drawn every frame), then the output driver's read of that
// frame's worth of sound at 48 kHz from the mixer's converter. The beeper is joined to the mixer
// as the program joins it.
//
//   BusyMachine/4, /8   the busyscreen test ROM at 4 and 8 MHz: the CPU never halts, the whole
//                       colour graphics screen and every text cell change each frame, the beeper
//                       sounds
//   DemoMachine         the demo ROM at 4 MHz: its title screen, mostly idle
//
// Counters: x_realtime, emulated seconds per host CPU second; drawn, the share of frames that
// changed the picture (1 for the busy screen, 0 for the idle demo).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/common/MemoryDraw.h"
#include "framework/Config.h"
#include "machine/Beep.h"
#include "machine/PC88.h"
#include "sound/Sound.h"

namespace {

constexpr uint32_t kOutputRate = 48000;
constexpr int32_t kTicksPerSecond = 100000;  // 10-microsecond ticks

class Machine {
 public:
  explicit Machine(const char* rom) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvolin-benchXXXXXX").string();
    folder = mkdtemp(pattern.data());
    std::filesystem::copy_file(std::string(TARVOLIN_BUILD_DIR) + "/testroms/" + rom,
                               folder + "/n88.rom");
    std::filesystem::copy_file(std::string(TARVOLIN_BUILD_DIR) + "/testroms/FONT.ROM",
                               folder + "/FONT.ROM");
    if (!pc.Init(&draw, nullptr, nullptr, folder)) return;
    // 100 ms of output ring, as the "SoundBuffer" setting's default asks of the driver.
    if (!mixer.Init(&pc, kOutputRate, kOutputRate / 10)) return;
    Config config;
    InitConfig(&config);
    pc.Configure(config);
    mixer.Configure(config);
    pc.GetBeep()->Connect(&mixer);
    pc.Reset();
    ok = true;
  }
  ~Machine() {
    if (ok) pc.GetBeep()->Connect(nullptr);
    pc.DestroySoundSources();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // One frame; returns the ticks run.
  int32_t Frame(int32_t clocksPerTick) {
    const int32_t ticks = pc.Run(pc.GetFrameTicks(), clocksPerTick, clocksPerTick);
    pc.RenderFrame(false);
    owed += int64_t{ticks} * kOutputRate;
    const auto frames = static_cast<int32_t>(owed / kTicksPerSecond);
    owed -= int64_t{frames} * kTicksPerSecond;
    if (frames > 0) {
      if (static_cast<size_t>(frames) * 2 > sound.size()) sound.resize(2 * frames);
      mixer.GetOutput()->ReadFrames(sound.data(), frames);
    }
    return ticks;
  }

  bool ok = false;
  MemoryDraw draw;  // always ready to be shown; showing it costs nothing
  CPC pc;
  PC8801::Sound mixer;

 private:
  std::string folder;
  int64_t owed = 0;  // output frames x kTicksPerSecond not yet read
  std::vector<Sample> sound;
};

void RunFrames(benchmark::State& state, const char* rom, int32_t clocksPerTick) {
  Machine m(rom);
  if (!m.ok) return state.SkipWithError("the machine did not start");
  for (int i = 0; i < 10; ++i) m.Frame(clocksPerTick);  // past the program's setup
  const int64_t shownBefore = m.draw.shown;
  int64_t ticks = 0;
  for (auto _ : state) ticks += m.Frame(clocksPerTick);
  state.counters["x_realtime"] =
      benchmark::Counter(double(ticks) / kTicksPerSecond, benchmark::Counter::kIsRate);
  state.counters["drawn"] = benchmark::Counter(
      double(m.draw.shown - shownBefore) / double(state.iterations()));
}

void BM_BusyMachine(benchmark::State& state) {
  RunFrames(state, "busyscreen.rom", static_cast<int32_t>(state.range(0)) * 10);
}
BENCHMARK(BM_BusyMachine)->ArgName("MHz")->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_DemoMachine(benchmark::State& state) { RunFrames(state, "demo.rom", 40); }
BENCHMARK(BM_DemoMachine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
