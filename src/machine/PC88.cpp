#include "machine/PC88.h"

#include <algorithm>
#include <new>

#include "display/CRTC.h"
#include "display/Screen.h"
#include "framework/Config.h"
#include "machine/Base.h"
#include "machine/Beep.h"
#include "machine/Calendar.h"
#include "machine/INTC.h"
#include "machine/KanjiROM.h"
#include "machine/Memory.h"
#include "machine/PD8257.h"
#include "machine/PortMap.h"
#include "machine/SIO.h"
#include "sound/OPNIF.h"
#include "storage/Cmt.h"
#include "storage/DiskManger.h"
#include "storage/FDC.h"

using namespace PC8801;

namespace {

constexpr Region kEmptyRegion = Region::Empty();
constexpr int32_t kFrameTicksWithoutCRTC = 1666;
constexpr int64_t kMaxSliceClocks = 0x3FFFFFFF;  // keeps the CPU's 32-bit clock arithmetic sane

// Creates a device, binds it with its table and keeps it in slot; false when either fails
// (a device created stays in its slot for the destructor).
template <typename T>
bool Create(T*& slot, IOBus& bus, const char (&id)[5], const PortBinding* table) {
  slot = new (std::nothrow) T(DeviceID(id));
  return slot && bus.Connect(slot, table);
}

}  // namespace

CPC::CPC() : region(kEmptyRegion), cpu(DeviceID("CPU1")) {}

CPC::~CPC() {
  DestroySoundSources();  // normally done by the host already, while the mixer still exists
  delete base;
  delete memory;
  delete dmac;
  delete screen;
  delete intc;
  delete crtc;
  delete kanji1;
  delete kanji2;
  delete sio;
  delete calender;
  delete siom;
  // Devices of other subsystems are deleted here too, in creation order, when they join.
}

bool CPC::Init(Draw* drawArg, DiskManger* disks, CCmt* tape, const std::string& romDir) {
  draw = drawArg;
  diskManager = disks;
  cmt = tape;
  romDirectory = romDir;
  if (!Scheduler::Init()) return false;
  if (draw && !draw->Init(Draw::kFrameWidth, Draw::kFrameHeight, 8)) return false;
  // The tape learns its scheduler here and its bus in CreateDevices.
  if (cmt && !cmt->Init(this, nullptr, 0)) return false;
  if (!memoryManager.Init(0x10000, cpu.readPages, cpu.writePages)) return false;
  if (!bus.Init(kMachinePortCount, &registry)) return false;
  if (!CreateDevices()) return false;
  Reset();
  region = kEmptyRegion;
  clocksPerTick = 1;
  return true;
}

bool CPC::CreateDevices() {
  // 1 "CPU1"
  if (!bus.Connect(&cpu, MachinePortMap::CPUPorts)) return false;
  if (!cpu.Init(&memoryManager, &bus, IntAcknowledge)) return false;

  // 2 "BASE"
  if (!Create(base, bus, "BASE", MachinePortMap::BasePorts) || !base->Init(this)) return false;

  // 3 the tape ("TAPE"), borrowed: the registry only.
  if (cmt && !registry.Add(cmt)) return false;

  // 4 "DMAC"
  if (!Create(dmac, bus, "DMAC", MachinePortMap::DMACPorts)) return false;

  // 5 "CRTC", initialised once the memory exists.
  if (!Create(crtc, bus, "CRTC", MachinePortMap::CRTCPorts)) return false;

  // 6 "MEM1"; the CRTC is initialised right after it.
  if (!Create(memory, bus, "MEM1", MachinePortMap::MemoryPorts) ||
      !memory->Init(&memoryManager, &bus, nullptr, romDirectory))
    return false;
  if (!crtc->Init(&bus, this, dmac, draw, romDirectory)) return false;

  // 7, 8 the kanji ROMs, from the current directory; a missing file reads FFh.
  if (!Create(kanji1, bus, "KNJ1", MachinePortMap::Kanji1Ports) || !kanji1->Init("kanji1.rom"))
    return false;
  if (!Create(kanji2, bus, "KNJ2", MachinePortMap::Kanji2Ports) || !kanji2->Init("kanji2.rom"))
    return false;

  // 9 "SCRN", which renders the memory's graphics VRAM.
  if (!Create(screen, bus, "SCRN", MachinePortMap::ScreenPorts) ||
      !screen->Init(&bus, memory, crtc))
    return false;
  static_assert(sizeof(Memory::GVRAMCell) == 4, "the renderers read 4 bytes per address");
  screen->AttachVRAM(reinterpret_cast<const uint8_t*>(memory->gvram), memory->dirty);

  // 10 "INTC"
  if (!Create(intc, bus, "INTC", MachinePortMap::INTCPorts) ||
      !intc->Init(&bus, CPUInterrupt, IntRequest0))
    return false;

  // 11 "SIO ", the cassette interface: its transmitted bytes go to the tape.
  sio = new (std::nothrow) C8251(DeviceID("SIO "), cmt, cmt ? CCmt::WriteByteTo : nullptr);
  if (!sio || !bus.Connect(sio, MachinePortMap::SIOPorts) ||
      !sio->Init(&bus, IntRequest0, TapeRequest))
    return false;

  // 12 the tape's ports ("TAPE"); its bytes go to the serial receiver on TapeToSIO.
  if (cmt && (!bus.Connect(cmt, MachinePortMap::TapePorts) || !cmt->Init(this, &bus, TapeToSIO)))
    return false;

  // 13, 14 the FM boards; only the first one drives a real chip.
  opn1 = new (std::nothrow) OPNIF(DeviceID("OPN1"));
  if (!opn1 || !opn1->Init(&bus, IntLevelSound, JoystickA, this) ||
      !bus.Connect(opn1, MachinePortMap::OPN1Ports))
    return false;
  opn1->SetMaskPort(0x32, 0x80);
  opn2 = new (std::nothrow) OPNIF(DeviceID("OPN2"));
  if (!opn2 || !opn2->Init(&bus, IntLevelSound, JoystickA, this) ||
      !bus.Connect(opn2, MachinePortMap::OPN2Ports))
    return false;
  opn2->SetMaskPort(0xAA, 0x80);

  // 15 "CALN"
  calender = new (std::nothrow) Calender();
  if (!calender || !bus.Connect(calender, MachinePortMap::CalendarPorts)) return false;

  // 16 "BEEP"
  if (!Create(beep, bus, "BEEP", MachinePortMap::BeepPorts) || !beep->Init()) return false;

  // 17 "SIOM": nothing feeds its receiver. The floppy controller is never created.
  siom = new (std::nothrow) C8251(DeviceID("SIOM"), cmt, cmt ? CCmt::WriteByteTo : nullptr);
  if (!siom || !bus.Connect(siom, MachinePortMap::SIOMPorts) ||
      !siom->Init(&bus, C8251::kNoPort, TapeRequest))
    return false;
  return true;
}

void CPC::Configure(const Config& config) {
  flags = uint32_t(config.Flags);
  flag2 = uint32_t(config.Flag2);
  base->Configure(config);
  screen->Configure(config);
  memory->Configure(config);
  crtc->Configure(config);
  if (debugFDC && fdc) fdc->Configure(config);
  // The beeper: FlagNoSing masks the sing bit and drops a sing level already set.
  const int32_t beepMask = (flags & Config::FlagNoSing) ? 0x20 : 0xA0;
  beep->latch &= beepMask;
  beep->enableMask = beepMask;
  // Then the FM boards.
  const bool fmMixMode = flag2 & Config::Flag2FMMixMode;
  for (OPNIF* opn : {opn1, opn2}) {
    opn->SetRateOption(fmMixMode);
    opn->ApplyVolumes(config);
  }
}

void CPC::Reset() {
  // Boot mode: an extension device "cdif" with BASICMode bit 6 boots the CD; otherwise the
  // machine autoboots when a disk is in drive 0.
  const bool cdBoot = registry.Find(DeviceID("cdif")) && (base->modeWord & 0x40);
  const bool autoboot = cdBoot || (diskManager && diskManager->GetMountedIndex(0) >= 0);
  base->autoboot = autoboot;
  Base::Reset(base, SystemReset, 0);  // sets up 30h, 31h, 40h, 6Eh for the devices' resets

  const uint32_t r = bus.In(0x31);
  if (r & 0x40)
    dmac->SetReadWindow(memory->tvram, 0xF000, 0x1000);
  else
    dmac->SetReadWindow(memory->ram, 0x0000, 0x10000);
  dmac->SetWriteWindow(memory->ram, 0x0000, 0x10000);
  // The FM boards: mode and gate. Port 31h bit 6 gates the first board under Flag2OPN1Gated.
  opn1->opnaMode = flags & Config::FlagOPN1IsOPNA;
  opn1->enabled = (r & 0x40) || !(flag2 & Config::Flag2OPN1Gated);
  opn2->opnaMode = flags & Config::FlagOPN2IsOPNA;
  opn2->enabled = flags & (Config::FlagOPN2Enable | Config::FlagOPN2IsOPNA);
  opn1->SetMaskPort(0x32, 0x80);

  const uint32_t m = uint32_t(base->modeWord);
  bus.Out(SystemReset, m);

  struct PortWrite {
    uint32_t port;
    uint32_t data;
  };
  const PortWrite initialWrites[] = {
      {0x30, 1},
      {0x30, 0},
      {0x31, 0},
      {0x32, 0x80},
      {0x33, m == 0 ? 0x82u : 0x02u},
      {0x34, 0},
      {0x35, 0},
      {0x40, 0},
      {0x53, 0},
      {0x5F, 0},
      {0x70, 0},
      {0x71, 0xFF},  // the BASIC ROM at 6000h again; absent extension ROMs keep their bits
      {0x99, cdBoot ? 0x10u : 0u},
      {0xE2, 0},
      {0xE3, 0},
      {0xE6, 0},
      {0xF1, 1},
  };
  for (const PortWrite& w : initialWrites) bus.Out(w.port, w.data);
}

int32_t CPC::Run(int32_t ticks, int32_t cpt, int32_t scpt) {
  clocksPerTick = std::max(cpt, 1);
  soundClocksPerTick = std::max(scpt, 1);
  return Advance(ticks);
}

int32_t CPC::RunSlice(int32_t ticks) {
  const int64_t budget =
      std::clamp<int64_t>(int64_t(ticks) * clocksPerTick, -kMaxSliceClocks, kMaxSliceClocks);
  const int32_t ran = cpu.Run(int32_t(budget));
  const int32_t c = ran + clockRemainder;
  clockRemainder = c % clocksPerTick;
  // The tape counts the clocks this slice ran, without the carried remainder.
  if (cmt) cmt->CountClocks(ran);
  return c / clocksPerTick;
}

int32_t CPC::GetSliceTicks() {
  if (CZ80* running = CZ80::runningCPU)
    return (running->GetClockCount() - CZ80::runStartCount + clockRemainder) / clocksPerTick;
  return clockRemainder / clocksPerTick;
}

void CPC::TruncateSlice(int32_t ticks) {
  if (CZ80::runningCPU) {
    const int64_t clocks = std::min<int64_t>(int64_t(ticks) * clocksPerTick, kMaxSliceClocks);
    CZ80::runningCPU->Stop(int32_t(clocks));
  }
}

int32_t CPC::GetFrameTicks() { return crtc ? crtc->GetFrameTicks() : kFrameTicksWithoutCRTC; }

bool CPC::HasN80_2ROM() const { return memory && memory->n80v2ROM; }

bool CPC::HasN80_3ROM() const { return memory && memory->n80v3ROM; }

int32_t CPC::GetClockCount() { return cpu.GetClockCount(); }

int32_t CPC::GetClocksPerTick() { return clocksPerTick; }

void CPC::SyncRealChip() { bus.Out(RealChipSync, 0); }

void CPC::RenderFrame(bool force) {
  // Runs on the emulation thread under the core lock; the draw lock is taken inside
  // Draw::Lock, after it (lock order: core, then draw).
  if (!draw) return;
  uint32_t f = draw->GetFlags();
  if (f & Draw::DrawRefreshDue) force = true;
  const bool lowPriority = flags & Config::FlagDrawLowPriority;
  if ((!frameChanged || force) &&
      (!lowPriority || (f & (Draw::DrawReady | Draw::DrawRefreshDue)))) {
    uint8_t* image = nullptr;
    int32_t bytesPerLine = 0;
    if (draw->Lock(&image, &bytesPerLine)) {
      crtc->RenderText(image, bytesPerLine, region, force);
      screen->RenderGraphics(image, bytesPerLine, region, force);
      const bool palette = screen->PublishPalette(draw);
      draw->Unlock();
      frameChanged = palette || region.top <= region.bottom;
    }
  }
  f = draw->GetFlags();
  if (!(f & Draw::DrawReady)) return;
  if (frameChanged) {
    frameChanged = false;
    draw->DrawRegion(region);
    region = kEmptyRegion;
  } else {
    draw->DrawRegion(kEmptyRegion);
  }
}

void CPC::SetVolumes(const Config& config) {
  if (opn1) opn1->ApplyVolumes(config);
  if (opn2) opn2->ApplyVolumes(config);
}

void CPC::DestroySoundSources() {
  // Each leaves the mixer in its destructor.
  delete beep;
  beep = nullptr;
  delete opn1;
  opn1 = nullptr;
  delete opn2;
  opn2 = nullptr;
}
