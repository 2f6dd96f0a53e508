#include "win/WinCore.h"

#include "framework/Device.h"
#include "framework/Error.h"
#include "machine/Beep.h"
#include "machine/Key.h"
#include "machine/Memory.h"
#include "machine/PD8257.h"
#include "machine/PortMap.h"
#include "platform/DynamicLibrary.h"
#include "sound/OPNIF.h"
#include "win/ExtensionModule.h"
#include "win/ExternalDevice.h"
#include "win/Paths.h"
#include "win/Piccolo.h"
#include "win/ProgramEntry.h"

#include <new>

namespace {

// The keyboard's place in the machine's port map.
const PortBinding KeyboardPorts[] = {
    {PC8801::SystemReset, BindOut, 0},  // CKey::Reset
    {PC8801::VRTCNotify, BindOut, 1},   // CKey::OnVerticalRetrace
    {0x00, BindIn, 0},                  // CKey::ReadRow, rows 0-15
    {0x01, BindIn, 0},
    {0x02, BindIn, 0},
    {0x03, BindIn, 0},
    {0x04, BindIn, 0},
    {0x05, BindIn, 0},
    {0x06, BindIn, 0},
    {0x07, BindIn, 0},
    {0x08, BindIn, 0},
    {0x09, BindIn, 0},
    {0x0A, BindIn, 0},
    {0x0B, BindIn, 0},
    {0x0C, BindIn, 0},
    {0x0D, BindIn, 0},
    {0x0E, BindIn, 0},
    {0x0F, BindIn, 0},
    {0, BindEnd, 0},
};

}  // namespace

WinCore::WinCore() = default;

WinCore::~WinCore() {
  DestroySoundSources();  // the beeper and the FM devices leave the mixer while it exists
  Cleanup();
}

bool WinCore::Init(Draw* draw, DiskManger* disks, PC8801::CKey* keyboard, CCmt* tape) {
  // The FM boards find this host's real chip, if it has one, as the machine builds them.
  PC8801::OPNIF::SetRealChipHost(Piccolo::Host());
  if (!CPC::Init(draw, disks, tape, GetExeDirectory() + "rom")) return false;
  // The mixer starts silent; the settings give it its rate, buffer and driver. The drivers need
  // no window here.
  if (!sound.Init(this, nullptr)) return false;
  if (!AttachHostDevices(keyboard)) return false;
  LoadModules();
  if (!thread.Init(&frames)) {
    Error::Set(Error::ErrorThreadCreate);
    return false;
  }
  return true;
}

bool WinCore::AttachHostDevices(PC8801::CKey* keyboard) {
  if (!bus.Connect(keyboard, KeyboardPorts)) return false;
  // The FM boards join the mixer only under DebugOPNMix; without it the beeper is the only
  // machine device the mixer hears, and the boards are heard through a real chip alone.
  if (DebugOPNMix) {
    if (opn1) opn1->Connect(&sound);
    if (opn2) opn2->Connect(&sound);
  }
  if (beep) beep->Connect(&sound);
  return true;
}

bool WinCore::LoadModules() {
  for (const std::string& name : platform::FindFiles(GetExeDirectory(), ".kxm")) {
    if (ExtensionModule* m = ExtensionModule::Create(name, this)) {
      modules.push_back(m);
      continue;
    }
    auto* d = new (std::nothrow) PC8801::ExternalDevice;
    if (!d) continue;
    if (!d->Init(name, this, this, &bus, dmac, &sound, &memoryManager)) {
      delete d;  // gives back what it took and frees the library
      continue;
    }
    registry.Add(d);  // refused for id 0 or an id already taken; the ports work either way
    devices.push_back(d);
  }
  return true;
}

void WinCore::Configure(const Config* config) {
  settings = *config;
  std::lock_guard<std::recursive_mutex> hold(thread.CoreLock());
  uint32_t flags = static_cast<uint32_t>(config->Flags);
  int32_t clock = (flags & Config::FlagNoWait) ? 0 : config->CPUClock;
  if (flags & Config::FlagNoWaitFixed) clock = -clock;
  thread.SetClock(clock);
  thread.SetSpeed(config->Speed / 10);
  thread.SetRefresh(config->RefreshTiming);
  CPC::Configure(*config);
  sound.Configure(*config);
  if (draw) draw->SetBackEndFlag(false);
}

void WinCore::Reset() {
  Lock();
  CPC::Reset();
  Unlock();
}

bool WinCore::Cleanup() {
  thread.Cleanup();
  for (ExtensionModule* m : modules) {
    m->Unload();
    delete m;
  }
  modules.clear();
  for (PC8801::ExternalDevice* d : devices) delete d;
  devices.clear();
  return true;
}

void WinCore::Lock() { thread.CoreLock().lock(); }

void WinCore::Unlock() { thread.CoreLock().unlock(); }

void* WinCore::FindInterface(const GUID& id) {
  using namespace ExtensionInterfaceId;
  if (id == IID_MainIOBus) return static_cast<IIOBus*>(&bus);
  if (id == IID_SecondIOBus) return static_cast<IIOBus*>(&spareBus);
  if (id == IID_MainIOAccess) return static_cast<IIOAccess*>(&bus);
  if (id == IID_SecondIOAccess) return static_cast<IIOAccess*>(&spareBus);
  if (id == IID_MainMemoryManager) return static_cast<IMemoryManager*>(&memoryManager);
  if (id == IID_SecondMemoryManager) return static_cast<IMemoryManager*>(&spareMemoryManager);
  if (id == IID_MainMemoryAccess) return static_cast<IMemoryAccess*>(&memoryManager);
  if (id == IID_SecondMemoryAccess) return static_cast<IMemoryAccess*>(&spareMemoryManager);
  if (id == IID_SoundControl) return static_cast<ISoundControl*>(&sound);
  if (id == IID_Scheduler) return static_cast<IScheduler*>(this);
  if (id == IID_Time) return static_cast<ITime*>(this);
  if (id == IID_CPUTime) return static_cast<ICPUTime*>(this);
  if (id == IID_DMAAccess) return dmac ? static_cast<IDMAAccess*>(dmac) : nullptr;
  if (id == IID_LockCore) return static_cast<ILockCore*>(this);
  if (id == IID_MemoryBank) return memory ? static_cast<IGetMemoryBank*>(memory) : nullptr;
  return nullptr;
}
