// The fake outside libraries of the board tests: a PCI access library with one programmable
// board on it, and a module library with a programmable list of modules. Both record what they
// are asked to do; their state is reached through these functions, which the test executables
// link directly (the program itself finds the same loaded library through dlopen).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace FakePci {

enum class Op { FindDevice, ConfigRead, WriteChar, WriteShort, WriteLong };

struct Call {
  Op op;
  uint32_t address;  // physical address, or the device id / configuration offset
  uint32_t value;
  uint32_t time;     // Piccolo::NowMicroseconds scale
};

void Reset();  // no board, nothing recorded, never busy
// The board answers as PCI device 6809h:`device` with configuration dword 14h = `bar`.
void SetBoard(uint32_t device, uint32_t bar);
// Status reads that report busy before each ready one; -1 keeps the chip busy for ever.
void SetBusyReads(int32_t reads);
std::vector<Call> Calls();
int32_t StatusReads();

// The chip register writes {register 000h-1FFh, data} among `calls` on a board whose chip
// registers start at `base`, with the time of each data write.
struct RegisterWrite {
  uint32_t address;
  uint32_t data;
  uint32_t time;
};
std::vector<RegisterWrite> RegisterWrites(const std::vector<Call>& calls, uint32_t base);

}  // namespace FakePci

namespace FakeModule {

void Reset();  // no modules, nothing recorded
// Modules reporting these names (copied into the 16-byte name field, not NUL-terminated when 16
// characters long).
void SetModules(const std::vector<std::string>& names);
void SetCreateFails(bool fails);          // CreateInstance refuses
void SetModuleCount(int32_t count);       // the count reported, whatever the list holds

struct Log {
  int32_t initialize = 0;
  int32_t deinitialize = 0;
  int32_t interfaceRequests = 0;
  std::vector<int32_t> chipResets;                   // module index of each reset
  std::vector<std::pair<int32_t, uint8_t>> ssgVolumes;  // {module, volume}
  std::vector<std::pair<int32_t, uint32_t>> pllClocks;  // {module, Hz}
  struct Write {
    int32_t module;
    uint32_t address;
    uint8_t data;
  };
  std::vector<Write> writes;
};
Log Snapshot();

}  // namespace FakeModule
