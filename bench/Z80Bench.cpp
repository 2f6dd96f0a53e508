// CZ80 speed: emulated MHz and x_realtime, the multiple of a real 4 MHz Z80, on the whole zexdoc
// program and on a loop of common instructions. The zexdoc run also runs the same program on
// the libz80ex peer and reports peer_ratio, CZ80 time / peer time.
#include <benchmark/benchmark.h>

#include <time.h>
#include <z80ex/z80ex.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/z80/CpmHarness.h"

namespace {

void Report(benchmark::State& state, double clocks) {
  state.counters["MHz"] = benchmark::Counter(clocks / 1e6, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(clocks / 4e6, benchmark::Counter::kIsRate);
}

// CPU time of this thread: the machine is shared, and the two emulators take turns on it.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

size_t Lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// The same CP/M frame as CpmHarness, on the peer: the program at 0100h, HALT at 0000h, BDOS at
// 0005h jumping to OUT (FFh),A / RET at F000h, functions 2 and 9 served by the port write.
class PeerCpm {
 public:
  PeerCpm() : ram(0x10000, 0) {
    cpu = z80ex_create(Read, this, Write, this, In, this, Out, this, Ack, this);
  }
  ~PeerCpm() { z80ex_destroy(cpu); }
  PeerCpm(const PeerCpm&) = delete;
  PeerCpm& operator=(const PeerCpm&) = delete;

  bool Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> program{std::istreambuf_iterator<char>(file),
                                 std::istreambuf_iterator<char>()};
    if (program.empty() || program.size() > 0xF000 - 0x100) return false;
    std::fill(ram.begin(), ram.end(), 0);
    std::copy(program.begin(), program.end(), ram.begin() + 0x100);
    const uint8_t frame[] = {0x76, 0, 0, 0, 0, 0xC3, 0x00, 0xF0};
    std::copy(std::begin(frame), std::end(frame), ram.begin());
    ram[0xF000] = 0xD3;  // OUT (FFh),A
    ram[0xF001] = 0xFF;
    ram[0xF002] = 0xC9;  // RET
    output.clear();
    lineCount = 0;
    z80ex_reset(cpu);
    z80ex_set_reg(cpu, regPC, 0x0100);
    return true;
  }
  // Steps until the output has `lines` lines or the program warm-boots; returns the T-states.
  int64_t RunToLine(size_t lines) {
    int64_t t = 0;
    while (lineCount < lines && !AtWarmBoot()) {
      for (int k = 0; k < 4096; ++k) t += z80ex_step(cpu);
    }
    return t;
  }
  bool AtWarmBoot() { return z80ex_doing_halt(cpu) && z80ex_get_reg(cpu, regPC) <= 1; }
  const std::string& Output() const { return output; }

 private:
  static Z80EX_BYTE Read(Z80EX_CONTEXT*, Z80EX_WORD a, int, void* self) {
    return static_cast<PeerCpm*>(self)->ram[a];
  }
  static void Write(Z80EX_CONTEXT*, Z80EX_WORD a, Z80EX_BYTE v, void* self) {
    static_cast<PeerCpm*>(self)->ram[a] = v;
  }
  static Z80EX_BYTE In(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
  static void Out(Z80EX_CONTEXT* cpu, Z80EX_WORD, Z80EX_BYTE, void* data) {
    auto* self = static_cast<PeerCpm*>(data);
    const uint32_t c = z80ex_get_reg(cpu, regBC) & 0xFF, de = z80ex_get_reg(cpu, regDE);
    if (c == 2) self->Print(char(de & 0xFF));
    if (c == 9)
      for (uint32_t a = de; self->ram[a] != '$' && self->output.size() < (1u << 20);
           a = (a + 1) & 0xFFFF)
        self->Print(char(self->ram[a]));
  }
  void Print(char ch) {
    output += ch;
    lineCount += ch == '\n';
  }
  static Z80EX_BYTE Ack(Z80EX_CONTEXT*, void*) { return 0xFF; }

  Z80EX_CONTEXT* cpu;
  std::vector<uint8_t> ram;
  std::string output;
  size_t lineCount = 0;
};

// The whole of zexdoc on both CPUs. They take turns, one result line at a time, so that both
// meet the same load on a shared machine; each one's thread CPU time is summed.
void BM_Z80Zexdoc(benchmark::State& state) {
  const std::string path = TARVOLIN_TESTDATA_DIR "/z80/zexdoc.com";
  CpmHarness ours;
  PeerCpm peer;
  double clocks = 0, ourSeconds = 0, peerSeconds = 0;
  for (auto _ : state) {
    if (!ours.Load(path) || !peer.Load(path)) {
      state.SkipWithError("zexdoc.com not found");
      return;
    }
    for (size_t line = 1; !ours.AtWarmBoot() || !peer.AtWarmBoot(); ++line) {
      double t = ThreadSeconds();
      while (Lines(ours.Output()) < line && !ours.AtWarmBoot())
        clocks += double(ours.RunClocks(4'000'000));
      ourSeconds += ThreadSeconds() - t;
      t = ThreadSeconds();
      peer.RunToLine(line);
      peerSeconds += ThreadSeconds() - t;
    }
    // The results may differ (this CPU's own DAA and CCF flags fail one group); the work may not.
    const bool done = ours.Output().find("Tests complete") != std::string::npos &&
                      peer.Output().find("Tests complete") != std::string::npos;
    if (!done || Lines(ours.Output()) != Lines(peer.Output())) {
      state.SkipWithError("zexdoc did not run to its end on both CPUs");
      return;
    }
  }
  // Rates of CZ80's own time: the iteration's time includes the peer's turns.
  state.counters["MHz"] = clocks / ourSeconds / 1e6;
  state.counters["x_realtime"] = clocks / 4e6 / ourSeconds;
  state.counters["peer_ratio"] = ourSeconds / peerSeconds;
  state.counters["cz80_s"] = ourSeconds;
  state.counters["peer_s"] = peerSeconds;
}
BENCHMARK(BM_Z80Zexdoc)->Unit(benchmark::kSecond)->Iterations(1);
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
