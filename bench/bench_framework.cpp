// The framework's per-access paths: port reads and writes through the I/O bus, and memory
// reads through the manager's page tables. Each figure is also given as a multiple of what a
// 4 MHz Z80 needs at most (one access every 4 clocks: 1 million accesses per second).
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/IOBus.h"
#include "framework/MemoryManager.h"

namespace {

constexpr double kZ80AccessesPerSecond = 4e6 / 4;

class Port final : public Device {
 public:
  Port() : Device(0) {}
  const PortTables* GetPortTables() const override { return &tables; }
  static uint32_t In(IDevice* d, uint32_t port) { return static_cast<Port*>(d)->value ^ port; }
  static void Out(IDevice* d, uint32_t, uint32_t data) { static_cast<Port*>(d)->value = data; }
  uint32_t value = 0;

 private:
  static constexpr InFunction ins[] = {In};
  static constexpr OutFunction outs[] = {Out};
  static constexpr PortTables tables = {ins, outs};
};

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) / kZ80AccessesPerSecond,
                         benchmark::Counter::kIsRate);
}

void BM_IOBusIn(benchmark::State& state) {
  IOBus bus;
  bus.Init(0x111, nullptr);
  std::vector<Port> devices(state.range(0));
  const PortBinding table[] = {{0x31, BindIn, 0}, {0, BindEnd, 0}};
  for (Port& p : devices) bus.Connect(&p, table);
  IIOAccess* io = &bus;  // the CPU's view: through the interface
  uint32_t sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum += io->In(0x31));
  Report(state);
}
BENCHMARK(BM_IOBusIn)->Arg(1)->Arg(3);

void BM_IOBusOut(benchmark::State& state) {
  IOBus bus;
  bus.Init(0x111, nullptr);
  Port p;
  const PortBinding table[] = {{0x40, BindOut, 0}, {0, BindEnd, 0}};
  bus.Connect(&p, table);
  IIOAccess* io = &bus;
  uint32_t v = 0;
  for (auto _ : state) io->Out(0x40, v++);
  benchmark::DoNotOptimize(p.value);
  Report(state);
}
BENCHMARK(BM_IOBusOut);

uint32_t Handler(void* inst, uint32_t address) { return *static_cast<uint8_t*>(inst) ^ address; }

// Reads through the CPU's page table, as the Z80 does: one load and a memory or handler access.
void BM_PageTableRead(benchmark::State& state) {
  static MemoryPage pages[64], wpages[64];
  MemoryManager mm;
  mm.Init(0x10000, pages, wpages);
  std::vector<uint8_t> ram(0x10000, 1);
  uint8_t tag = 7;
  mm.Connect(&tag, false);
  mm.MapReadMemory(7, 0, 0x10000, ram.data());
  if (state.range(0)) mm.MapReadFunction(7, 0, 0x10000, Handler);
  uint32_t sum = 0, a = 0;
  for (auto _ : state) {
    const MemoryPage& p = pages[(a >> 10) & 63];
    sum += p.func ? p.read(p.inst, a) : p.memory[a & 0x3FF];
    a = (a + 0x101) & 0xFFFF;
  }
  benchmark::DoNotOptimize(sum);
  Report(state);
}
BENCHMARK(BM_PageTableRead)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
