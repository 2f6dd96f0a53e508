// CPC: the whole emulated machine.
//
// Owns the Z80, the memory manager that fills the CPU's page tables, the I/O bus of 273 ports
// (000h-0FFh the CPU's, 100h-110h the pseudo ports of PortMap.h), the device registry and every
// board device, and is the machine's event scheduler: Scheduler::Advance runs the CPU in slices
// (RunSlice) that end at the next event. The host calls Init once, Configure on every settings
// change, Reset, then per frame GetFrameTicks, SyncRealChip, Run and RenderFrame (all under its
// core lock), and DestroySoundSources before the destructor.
//
// Devices are created in CreateDevices, one step each in a fixed order; each is bound with its
// table of MachinePortMap. Devices of other subsystems join there at their step.
#pragma once

#include <cstdint>
#include <string>

#include "display/Draw.h"
#include "framework/DeviceRegistry.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "framework/Scheduler.h"
#include "z80/CZ80.h"

struct Config;
class CCmt;
class DiskManger;

namespace PC8801 {
class Base;
class Beep;
class C8251;
class Calender;
class CKanjiROM;
class CRTC;
class FDC;
class Screen;
class INTC;
class Memory;
class OPNIF;
class PD8257;
}  // namespace PC8801

class CPC : public Scheduler, public ICPUTime {
 public:
  CPC();
  ~CPC() override;
  CPC(const CPC&) = delete;
  CPC& operator=(const CPC&) = delete;

  // romDirectory: the folder of the ROM files ("rom" beside the program).
  bool Init(Draw* draw, DiskManger* diskManager, CCmt* cmt, const std::string& romDirectory);
  void Configure(const Config& config);
  void Reset();
  // Advances the machine `ticks` ticks at `clocksPerTick` CPU clocks per tick; the mixer times
  // samples by `soundClocksPerTick`. Returns the ticks run.
  int32_t Run(int32_t ticks, int32_t clocksPerTick, int32_t soundClocksPerTick);
  int32_t GetFrameTicks();
  void SyncRealChip();
  void RenderFrame(bool force);
  void SetVolumes(const Config& config);
  void DestroySoundSources();
  void OnVerticalRetrace() {}  // hook at retrace start; the machine needs nothing there
  bool HasN80_2ROM() const;    // the memory loaded "n80_2.rom"
  bool HasN80_3ROM() const;    // "n80_3.rom"

  int32_t RunSlice(int32_t ticks) override;
  void TruncateSlice(int32_t ticks) override;
  int32_t GetSliceTicks() override;
  int32_t GetClockCount() override;
  int32_t GetClocksPerTick() override;

  IOBus* GetBus() { return &bus; }
  MemoryManager* GetMemoryManager() { return &memoryManager; }
  DeviceRegistry* GetRegistry() { return &registry; }
  CZ80* GetCPU() { return &cpu; }
  PC8801::Memory* GetMemory() { return memory; }
  PC8801::Base* GetBase() { return base; }
  PC8801::INTC* GetINTC() { return intc; }
  PC8801::PD8257* GetDMAC() { return dmac; }
  PC8801::CRTC* GetCRTC() { return crtc; }
  PC8801::Screen* GetScreen() { return screen; }
  PC8801::Beep* GetBeep() { return beep; }  // the host joins it to the mixer
  PC8801::OPNIF* GetOPN1() { return opn1; }
  PC8801::OPNIF* GetOPN2() { return opn2; }

  int32_t soundClocksPerTick = 1;  // CPU clocks per tick at the configured speed (for the mixer)
  uint8_t debugFDC = 0;  // the host's DebugFDC: Configure also configures the floppy controller

 protected:
  bool CreateDevices();

  Region region;  // changed part of the frame since the last presentation
  int32_t clocksPerTick = 100;
  int32_t clockRemainder = 0;  // clocks run that do not yet make a whole tick
  uint32_t flags = 0;          // Config Flags
  uint32_t flag2 = 0;          // Config Flag2
  bool frameChanged = false;   // a rendered frame waits for DrawRegion

  PC8801::Memory* memory = nullptr;
  PC8801::CKanjiROM* kanji1 = nullptr;
  PC8801::CKanjiROM* kanji2 = nullptr;
  PC8801::Screen* screen = nullptr;
  PC8801::INTC* intc = nullptr;
  PC8801::CRTC* crtc = nullptr;
  PC8801::Base* base = nullptr;
  PC8801::C8251* sio = nullptr;   // "SIO ", the cassette interface
  PC8801::C8251* siom = nullptr;  // "SIOM"
  PC8801::Calender* calender = nullptr;
  PC8801::PD8257* dmac = nullptr;
  PC8801::Beep* beep = nullptr;  // deleted by DestroySoundSources
  PC8801::OPNIF* opn1 = nullptr;  // deleted by DestroySoundSources
  PC8801::OPNIF* opn2 = nullptr;  // deleted by DestroySoundSources
  PC8801::FDC* fdc = nullptr;    // borrowed; no controller is created in this machine

  Draw* draw = nullptr;               // borrowed
  DiskManger* diskManager = nullptr;  // borrowed
  CCmt* cmt = nullptr;                // borrowed
  std::string romDirectory;

  // Destroyed in reverse order: the CPU first, the memory manager last.
  MemoryManager memoryManager;
  MemoryManager spareMemoryManager;  // for extension modules only
  IOBus bus;
  IOBus spareBus;  // for extension modules only
  DeviceRegistry registry;
  CZ80 cpu;
};
