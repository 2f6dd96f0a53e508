/*
 * Runs a CP/M program on the CPU core and collects its console text. A call to 0005h reaches the
 * stub at F000h, whose OUT travels through the bus to Console::Call and on to Bdos, which takes
 * its arguments straight from the registers and RAM. Load must succeed before a run, since it
 * plants the stubs.
 */
#include "CpmHarness.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {
constexpr uint32_t kConsolePort = 0xFF;
constexpr uint32_t kBdosEntry = 0xF000;
const PortBinding kConsoleBinding[] = {{kConsolePort, BindOut, 0}, {0, BindEnd, 0}};
}  // namespace

CpmHarness::CpmHarness() : cpu(DeviceID("CPU1")), console(this), ram(0x10000, 0) {
  memory.Init(0x10000, cpu.readPages, cpu.writePages);
  int32_t id = memory.Connect(this, false);
  // Reads and writes share one buffer, which Load refills in place because the mappings point at
  // its storage.
  memory.MapReadMemory(id, 0, 0x10000, ram.data());
  memory.MapWriteMemory(id, 0, 0x10000, ram.data());
  bus.Init(256, nullptr);
  bus.Connect(&console, kConsoleBinding);
  cpu.Init(&memory, &bus, 0xFF);
}

bool CpmHarness::Load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  program.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // The image must end below the stub: at most EF00h bytes.
  if (program.empty() || program.size() > kBdosEntry - 0x100) return false;
  std::fill(ram.begin(), ram.end(), 0);
  std::copy(program.begin(), program.end(), ram.begin() + 0x100);
  ram[0x0000] = 0x76;  // warm boot: HALT
  ram[0x0005] = 0xC3;  // JP F000h; the word at 0006h is also the top of memory
  ram[0x0006] = kBdosEntry & 0xFF;
  ram[0x0007] = kBdosEntry >> 8;
  ram[kBdosEntry + 0] = 0xD3;  // OUT (FFh),A
  ram[kBdosEntry + 1] = kConsolePort;
  ram[kBdosEntry + 2] = 0xC9;  // RET
  output.clear();
  CZ80::Reset(&cpu, 0, 0);
  // Reset leaves PC at 0000h, which AtWarmBoot would take for a finished program.
  cpu.SetPC(0x0100);
  return true;
}

bool CpmHarness::RunToWarmBoot(int64_t maxClocks) {
  int64_t ran = 0;
  while (ran < maxClocks) {
    // The HALT holds PC at 0000h and uses up the slice, so testing between slices suffices.
    ran += cpu.Run(4'000'000);
    if (AtWarmBoot()) return true;
  }
  return false;
}

int64_t CpmHarness::RunClocks(int64_t clocks) {
  int64_t ran = 0;
  while (ran < clocks && !AtWarmBoot())
    ran += cpu.Run(int32_t(std::min<int64_t>(clocks - ran, 4'000'000)));
  return ran;
}

void CpmHarness::Bdos() {
  const CZ80::Registers& r = cpu.regs;
  switch (r.bc & 0xFF) {
    case 2:
      output += char(r.de & 0xFF);
      break;
    case 9:
      // The cap on total output ends a string without '$', as the address wraps forever.
      for (uint32_t a = r.de & 0xFFFF; ram[a] != '$' && output.size() < (1u << 20);
           a = (a + 1) & 0xFFFF)
        output += char(ram[a]);
      break;
    default:
      break;
  }
}

const IDevice::PortTables* CpmHarness::Console::GetPortTables() const {
  static const OutFunction outs[] = {Call};
  static const PortTables tables = {nullptr, outs};
  return &tables;
}

void CpmHarness::Console::Call(IDevice* device, uint32_t, uint32_t) {
  static_cast<Console*>(device)->owner->Bdos();
}
