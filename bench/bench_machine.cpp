// The machine running the busy test ROM at 4 MHz: block moves, arithmetic and port reads with
// the 600 Hz clock interrupt taken. Reports emulated seconds per host second.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "machine/PC88.h"
#include "win/Config.h"

namespace {

constexpr int32_t kFrameTicks = 1666;  // 16.66 ms of emulated time
constexpr int32_t kClocksPerTick = 40;  // 4 MHz

void BM_MachineBusyFrames(benchmark::State& state) {
  char pattern[] = "/tmp/tarvolin-benchXXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::filesystem::copy_file(std::string(TARVOLIN_BUILD_DIR) + "/testroms/busy.rom",
                             folder + "/n88.rom");
  std::filesystem::copy_file(std::string(TARVOLIN_BUILD_DIR) + "/testroms/FONT.ROM",
                             folder + "/FONT.ROM");
  {
    CPC pc;
    if (!pc.Init(nullptr, nullptr, nullptr, folder)) {
      state.SkipWithError("the machine did not start");
    } else {
      Config config;
      InitConfig(&config);
      pc.Configure(config);
      pc.Reset();
      int64_t ticks = 0;
      for (auto _ : state) ticks += pc.Run(kFrameTicks, kClocksPerTick, kClocksPerTick);
      state.counters["emulated_s_per_s"] =
          benchmark::Counter(double(ticks) * 10e-6, benchmark::Counter::kIsRate);
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MachineBusyFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
