// CZ80 speed: emulated MHz and x_realtime, the multiple of a real 4 MHz Z80, on a fixed slice of
// the zexdoc workload and on a loop of common instructions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/z80/CpmHarness.h"

namespace {

void Report(benchmark::State& state, double clocks) {
  state.counters["MHz"] = benchmark::Counter(clocks / 1e6, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(clocks / 4e6, benchmark::Counter::kIsRate);
}

// The first 200 million clocks of zexdoc, from a fresh load each time.
void BM_Z80Zexdoc(benchmark::State& state) {
  CpmHarness cpm;
  const std::string path = TARVOLIN_TESTDATA_DIR "/z80/zexdoc.com";
  double clocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!cpm.Load(path)) {
      state.SkipWithError("zexdoc.com not found");
      return;
    }
    state.ResumeTiming();
    clocks += double(cpm.RunClocks(200'000'000));
  }
  Report(state, clocks);
}
BENCHMARK(BM_Z80Zexdoc)->Unit(benchmark::kMillisecond);

// A loop of everyday instructions: loads through HL and DE, 8-bit arithmetic, 16-bit
// increments, a call and return, push and pop, a compare and conditional jumps.
void BM_Z80CommonLoop(benchmark::State& state) {
  CZ80 cpu(DeviceID("CPU1"));
  MemoryManager memory;
  IOBus bus;
  std::vector<uint8_t> ram(0x10000, 0);
  memory.Init(0x10000, cpu.readPages, cpu.writePages);
  int32_t id = memory.Connect(&ram, false);
  memory.MapReadMemory(id, 0, 0x10000, ram.data());
  memory.MapWriteMemory(id, 0, 0x10000, ram.data());
  bus.Init(256, nullptr);
  cpu.Init(&memory, &bus, 0xFF);
  const uint8_t program[] = {
      0x31, 0x00, 0xF0,  // 0000 LD SP,F000h
      0x21, 0x00, 0x40,  // 0003 LD HL,4000h     outer:
      0x11, 0x00, 0x80,  // 0006 LD DE,8000h
      0x06, 0x00,        // 0009 LD B,0
      0x7E,              // 000B LD A,(HL)       inner:
      0x80,              // 000C ADD A,B
      0x12,              // 000D LD (DE),A
      0x23,              // 000E INC HL
      0x13,              // 000F INC DE
      0xC5,              // 0010 PUSH BC
      0xCD, 0x20, 0x00,  // 0011 CALL 0020h
      0xC1,              // 0014 POP BC
      0xFE, 0x80,        // 0015 CP 80h
      0x38, 0x01,        // 0017 JR C,+1
      0xAF,              // 0019 XOR A
      0x10, 0xEF,        // 001A DJNZ inner
      0xC3, 0x03, 0x00,  // 001C JP outer
      0x00,              // 001F
      0x4F,              // 0020 LD C,A
      0xE6, 0x0F,        // 0021 AND 0Fh
      0xB1,              // 0023 OR C
      0xC9,              // 0024 RET
  };
  std::copy(std::begin(program), std::end(program), ram.begin());
  cpu.SetPC(0);
  double clocks = 0;
  for (auto _ : state) clocks += cpu.Run(10'000'000);
  Report(state, clocks);
}
BENCHMARK(BM_Z80CommonLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
