// A general module that reaches every interface it needs: a device of its own on the main bus
// (in port C8h), a page of memory at C000h, a repeating event, a sound source, and the core lock.
// Its release gives all of it back. It also exports Connect/Disconnect, which must never be used.
#include <cstdint>

#include "ModuleProbe.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "framework/Scheduler.h"
#include "sound/SoundSource.h"
#include "win/ExtensionModule.h"
#include "win/SystemInterfaces.h"

namespace {

using namespace ExtensionInterfaceId;

// Start stores the results under the same indexes and picks its interfaces by number (0, 4, 8, 9
// and 13), so a change of order here must be made there too.
const GUID* const kIds[15] = {
    &IID_MainIOBus,      &IID_SecondIOBus,       &IID_MainIOAccess,     &IID_SecondIOAccess,
    &IID_MainMemoryManager, &IID_SecondMemoryManager, &IID_MainMemoryAccess,
    &IID_SecondMemoryAccess, &IID_SoundControl,  &IID_Scheduler,        &IID_Time,
    &IID_CPUTime,        &IID_DMAAccess,         &IID_LockCore,         &IID_MemoryBank,
};

// A nonzero release count here means the host still reached the module after Release, which the
// probe records for the tests.
uint32_t ReadPort(IDevice*, uint32_t) {
  ModuleProbe& p = Probe();
  if (p.releases) p.callsAfterRelease++;
  return p.inValue;
}

void OnEvent(IDevice*, int32_t) {
  ModuleProbe& p = Probe();
  if (p.releases) p.callsAfterRelease++;
  p.generalEvents++;
}

const InFunction kIn[] = {ReadPort};
const IDevice::PortTables kTables = {kIn, nullptr};
const PortBinding kPorts[] = {{0xC8, BindIn, 0}, {0, BindEnd, 0}};

class Gadget final : public IDevice, public ISoundSource {
 public:
  const uint32_t& GetID() const override { return id; }
  const PortTables* GetPortTables() const override { return &kTables; }
  uint32_t GetStateSize() const override { return 0; }
  bool RestoreState(const uint8_t*) override { return false; }
  bool StoreState(uint8_t*) override { return false; }
  bool Connect(ISoundControl*) override { return false; }
  bool SetSampleRate(uint32_t) override { return true; }
  // Adds to what the buffer already holds, two values per frame, so 3 frames raise 6 values by 100
  // each.
  void AddSamples(SampleL* dest, int32_t frames) override {
    ModuleProbe& p = Probe();
    if (p.releases) p.callsAfterRelease++;
    p.generalMixes++;
    for (int32_t i = 0; i < frames * 2; i++) dest[i] += 100;
  }
  uint32_t id = DeviceID("XGEN");
};

class Extension final : public IExtension {
 public:
  // Looks up all fifteen interfaces before checking any, so the probe shows every result even when
  // one is missing and Start fails.
  bool Start(ISystem* host) {
    ModuleProbe& p = Probe();
    for (int i = 0; i < 15; i++) p.found[i] = host->FindInterface(*kIds[i]);
    bus = static_cast<IIOBus*>(p.found[0]);
    manager = static_cast<IMemoryManager*>(p.found[4]);
    mixer = static_cast<ISoundControl*>(p.found[8]);
    scheduler = static_cast<IScheduler*>(p.found[9]);
    auto* lock = static_cast<ILockCore*>(p.found[13]);
    if (!bus || !manager || !mixer || !scheduler || !lock) return false;
    lock->Lock();
    lock->Lock();  // the lock may be entered again by its holder
    lock->Unlock();
    lock->Unlock();
    p.lockRounds++;
    // Filled before it is mapped, so reads from C000h to C3FFh give 0x77 from the start.
    for (uint8_t& b : page) b = 0x77;
    owner = manager->Connect(&gadget, true);
    // The chain stops at the first refusal, and the owner number is checked before memory is
    // mapped under it.
    return bus->Connect(&gadget, kPorts) && owner >= 0 &&
           manager->MapReadMemory(owner, 0xC000, sizeof page, page) &&
           scheduler->ScheduleEvent(100, &gadget, OnEvent, 0, true) && mixer->Connect(&gadget);
  }
  // The gadget and the page are members of this object, so every registration has to end before
  // the delete. The count rises only after the disconnects, so calls during them are not taken for
  // late ones.
  void Release() override {
    bus->Disconnect(&gadget);
    manager->Disconnect(owner);
    scheduler->CancelDeviceEvents(&gadget);
    mixer->Disconnect(&gadget);
    Probe().releases++;
    delete this;
  }

 private:
  Gadget gadget;
  IIOBus* bus = nullptr;
  IMemoryManager* manager = nullptr;
  ISoundControl* mixer = nullptr;
  IScheduler* scheduler = nullptr;
  int32_t owner = -1;
  uint8_t page[1024];
};

}  // namespace

// Counts the attempt before a refusal, so tests can tell a refusing module from one never asked.
// The caller ends the returned object through Release.
extern "C" IExtension* TarvolinCreateModule(ISystem* host) {
  ModuleProbe& p = Probe();
  p.creates++;
  if (p.generalRefuses) return nullptr;
  auto* e = new Extension;
  if (!e->Start(host)) {
    e->Release();
    return nullptr;
  }
  return e;
}

extern "C" void* Connect(void*, const void*, void*) {
  Probe().generalExportConnects++;
  return nullptr;
}

extern "C" void Disconnect(void*) {}
