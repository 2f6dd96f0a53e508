/*
 * Lets a device that lives in a loadable library take part in the machine. Init binds the library,
 * passes it a table of host functions and receives an information block of callbacks, which is
 * checked before ports and sound are attached. Calls then run both ways: the thunks and the sound
 * and state methods lead into the module, while the Host functions lead back and first turn the
 * module's handle into a device through liveDevices. Cleanup detaches the device from the machine
 * before the module's instance and code go.
 */
#include "win/ExternalDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "framework/IDMAAccess.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "framework/Scheduler.h"
#include "platform/DynamicLibrary.h"
#include "win/ExtensionModule.h"
#include "win/ProgramEntry.h"

namespace PC8801 {

namespace {

ExternalDevice::HostTable hostTable{};

// The devices whose handles modules may pass back. Changed on the UI thread at start-up and
// cleanup; read by callbacks on the emulation thread or a module's own.
std::mutex liveLock;
std::vector<ExternalDevice*> liveDevices;

// Offset of the first field of the information block that lies not wholly below size: the
// four 4-byte fields first, then 8-byte pointers.
int32_t CutInfo(int32_t size) {
  // A size of 14 keeps 12 bytes and a size of 30 keeps 24, so a field that is covered only in part
  // counts as absent.
  return size < 16 ? size & ~3 : size & ~7;
}

}  // namespace

ExternalDevice::ExternalDevice() : Device(0) {}

ExternalDevice::~ExternalDevice() { Cleanup(); }

void ExternalDevice::InitHostTable() {
  // size is written last and doubles as the mark that the table is filled.
  if (hostTable.size != 0) return;
  hostTable.ReadDMA = HostReadDMA;
  hostTable.WriteDMA = HostWriteDMA;
  hostTable.MapMemory = HostMapMemory;
  hostTable.UnmapMemory = HostUnmapMemory;
  hostTable.AddEvent = HostAddEvent;
  hostTable.RemoveEvent = HostRemoveEvent;
  hostTable.GetTime = HostGetTime;
  hostTable.UpdateSound = HostUpdateSound;
  hostTable.size = int32_t(sizeof(HostTable));
}

const ExternalDevice::HostTable* ExternalDevice::GetHostTable() {
  InitHostTable();
  return &hostTable;
}

// A failed step returns false and leaves what was reached in place, for Cleanup to undo at the
// next Init or in the destructor.
bool ExternalDevice::Init(const std::string& fileName, IScheduler* sched, ITime* clock,
                          IOBus* ioBus, IDMAAccess* dma, ISoundControl* soundControl,
                          IMemoryManager* memoryManager) {
  // Must run before the new interfaces are stored: the old attachments have to be undone on the
  // scheduler, bus, sound control and memory manager they were made with.
  Cleanup();
  scheduler = sched;
  time = clock;
  bus = ioBus;
  dmac = dma;
  sound = soundControl;
  memory = memoryManager;
  InitHostTable();
  if (!BindLibrary(fileName)) return false;

  std::memset(&info, 0, sizeof info);
  // Tells the module how much room the block has. The module may lower the size, and CheckInfo
  // refuses a larger one.
  info.size = int32_t(sizeof info);
  info.version = int32_t(kInfoVersion);
  {
    std::lock_guard<std::mutex> hold(liveLock);
    liveDevices.push_back(this);  // the module may call back already inside Connect
  }
  instance = connect(Handle(), &hostTable, &info);
  if (!instance) return false;
  if (!CheckInfo()) return false;
  deviceId = info.id;
  if (!AttachPorts()) return false;
  // mixed records whether the connection was made, so that Cleanup disconnects the sound source
  // only then.
  if (DebugOPNMix == 1 && (info.flags & kFlagSoundSource) && sound) mixed = sound->Connect(this);
  return true;
}

bool ExternalDevice::BindLibrary(const std::string& fileName) {
  // The handle is kept even when a symbol is missing, so that Cleanup can close the library.
  module = platform::OpenLibrary(ModuleFilePath(fileName));
  if (!module) return false;
  connect = reinterpret_cast<ConnectFunction>(platform::FindSymbol(module, "Connect"));
  disconnect = reinterpret_cast<DisconnectFunction>(platform::FindSymbol(module, "Disconnect"));
  return connect && disconnect;
}

bool ExternalDevice::CheckInfo() {
  if (info.size < 0 || info.size > int32_t(sizeof info)) return false;
  const int32_t cut = CutInfo(info.size);
  // Clears everything beyond the declared size. Callbacks that the module did not declare become
  // null, which is what the tests before each optional call look for.
  std::memset(reinterpret_cast<uint8_t*>(&info) + cut, 0, sizeof info - size_t(cut));
  if (info.out && !CheckPorts(info.outPorts)) return false;
  if (info.in && !CheckPorts(info.inPorts)) return false;
  return true;
}

// A list names ports the bus has and ends by -1 within as many entries as the bus has ports.
bool ExternalDevice::CheckPorts(const int32_t* list) const {
  if (!list) return true;
  const uint32_t count = bus ? bus->GetPortCount() : 0;
  // Runs to count inclusive to leave room for the end mark: with 256 ports, -1 may stand at index
  // 256 at the latest. Without a bus count is 0 and an empty list alone passes, so AttachPorts
  // does not reach the null bus.
  for (uint32_t i = 0; i <= count; i++) {
    if (list[i] == -1) return true;
    if (list[i] < 0 || uint32_t(list[i]) >= count) return false;
  }
  return false;
}

// The loops have no bound of their own and rely on CheckPorts having found the -1. When a port is
// refused, those already attached stay until Cleanup disconnects the device from the bus.
bool ExternalDevice::AttachPorts() {
  if (info.out && info.outPorts)
    for (const int32_t* p = info.outPorts; *p != -1; p++)
      if (!bus->AttachOut(uint32_t(*p), this, OutThunk)) return false;
  if (info.in && info.inPorts)
    for (const int32_t* p = info.inPorts; *p != -1; p++)
      if (!bus->AttachIn(uint32_t(*p), this, InThunk)) return false;
  return true;
}

bool ExternalDevice::Cleanup() {
  {
    // Comes first, so that handle lookups fail from here on, including those for calls the module
    // makes while it is being disconnected.
    std::lock_guard<std::mutex> hold(liveLock);
    liveDevices.erase(std::remove(liveDevices.begin(), liveDevices.end(), this),
                      liveDevices.end());
  }
  // Whatever the module took, also inside a Connect that then refused, goes before its code.
  if (owner >= 0) {
    // Needs no null test: owner is set in HostMapMemory alone, after memory was found present.
    memory->Disconnect(owner);
    owner = -1;
  }
  if (mixed) {
    sound->Disconnect(this);
    mixed = false;
  }
  // The interfaces are null when the device is cleaned up without ever having been set up.
  if (scheduler) scheduler->CancelDeviceEvents(this);
  std::fill(std::begin(events), std::end(events), nullptr);
  if (bus) bus->Disconnect(this);
  if (instance) {
    // Runs module code, so the library has to be still open.
    disconnect(instance);
    instance = nullptr;
  }
  if (module) {
    platform::CloseLibrary(module);
    module = nullptr;
  }
  connect = nullptr;
  disconnect = nullptr;
  std::memset(&info, 0, sizeof info);
  return true;
}

// Compares the handle and does not follow it, so a stale or foreign value from a module gives null
// instead of a bad access.
ExternalDevice* ExternalDevice::FromHandle(void* handle) {
  std::lock_guard<std::mutex> hold(liveLock);
  for (ExternalDevice* d : liveDevices)
    if (d->Handle() == handle) return d;
  return nullptr;
}

uint32_t ExternalDevice::GetStateSize() const {
  if (!instance || !info.status) return 0;
  // One callback serves three purposes: a null block with 0 asks for the size, a block with 0
  // restores from it, and a block with 1 stores into it. A negative answer counts as no state.
  const int32_t size = info.status(instance, nullptr, 0);
  return size > 0 ? uint32_t(size) : 0;
}

bool ExternalDevice::RestoreState(const uint8_t* block) {
  if (!instance || !info.status) return false;
  // The cast is needed because restoring and storing share one callback type with a writable
  // block.
  return info.status(instance, const_cast<uint8_t*>(block), 0) != 0;
}

bool ExternalDevice::StoreState(uint8_t* block) {
  if (!instance || !info.status) return false;
  return info.status(instance, block, 1) != 0;
}

bool ExternalDevice::Connect(ISoundControl*) { return false; }

bool ExternalDevice::SetSampleRate(uint32_t rate) {
  return instance && info.rate ? info.rate(instance, rate) : false;
}

void ExternalDevice::AddSamples(SampleL* dest, int32_t frames) {
  if (instance && info.mix) info.mix(instance, dest, frames);
}

void ExternalDevice::OutThunk(IDevice* device, uint32_t port, uint32_t data) {
  auto* d = static_cast<ExternalDevice*>(static_cast<Device*>(device));
  // No test for null: AttachPorts attaches this thunk only when info.out is set, and Cleanup takes
  // the device off the bus before it clears info.
  d->info.out(d->instance, port, data);
}

uint32_t ExternalDevice::InThunk(IDevice* device, uint32_t port) {
  auto* d = static_cast<ExternalDevice*>(static_cast<Device*>(device));
  return d->info.in(d->instance, port);
}

void ExternalDevice::EventThunk(IDevice* device, int32_t argument) {
  auto* d = static_cast<ExternalDevice*>(static_cast<Device*>(device));
  // A module may schedule events inside Connect, before instance is set, or may supply no event
  // callback; such events are dropped.
  if (d->instance && d->info.event) d->info.event(d->instance, argument);
}

uint32_t ExternalDevice::HostReadDMA(void* device, uint32_t channel, uint8_t* buffer,
                                     uint32_t count) {
  ExternalDevice* d = FromHandle(device);
  // An unknown handle, a missing controller or a null buffer transfers nothing and gives 0.
  if (!d || !d->dmac || !buffer) return 0;
  return d->dmac->ReadBlock(channel, buffer, count);
}

uint32_t ExternalDevice::HostWriteDMA(void* device, uint32_t channel, const uint8_t* buffer,
                                      uint32_t count) {
  ExternalDevice* d = FromHandle(device);
  if (!d || !d->dmac || !buffer) return 0;
  return d->dmac->WriteBlock(channel, buffer, count);
}

bool ExternalDevice::HostMapMemory(void* device, uint32_t begin, uint32_t length, void* read,
                                   void* write, uint32_t mode) {
  ExternalDevice* d = FromHandle(device);
  if (!d || !d->memory) return false;
  if (d->owner < 0) {
    // The owner number is taken at the first mapping, so a module that maps nothing holds none.
    d->owner = d->memory->Connect(d->Handle(), false);
    if (d->owner < 0) return false;
  }
  IMemoryManager* m = d->memory;
  bool ok = true;
  // A direction given as null is left as it is; a range the manager refuses is reported.
  if (mode == kMapHandlers) {
    if (read)
      ok &= m->MapReadFunction(d->owner, begin, length, reinterpret_cast<MemoryReadFunction>(read));
    if (write)
      ok &= m->MapWriteFunction(d->owner, begin, length,
                                reinterpret_cast<MemoryWriteFunction>(write));
  } else {
    if (read) ok &= m->MapReadMemory(d->owner, begin, length, static_cast<uint8_t*>(read));
    if (write) ok &= m->MapWriteMemory(d->owner, begin, length, static_cast<uint8_t*>(write));
  }
  // Both directions are tried even if the first is refused, so false can mean that one of them is
  // mapped.
  return ok;
}

bool ExternalDevice::HostUnmapMemory(void* device, uint32_t begin, uint32_t length) {
  ExternalDevice* d = FromHandle(device);
  if (!d || d->owner < 0) return false;
  // Both results are taken before they are combined; a single && expression would skip the write
  // side when the read side fails.
  const bool r = d->memory->UnmapRead(d->owner, begin, length);
  const bool w = d->memory->UnmapWrite(d->owner, begin, length);
  return r && w;
}

void* ExternalDevice::HostAddEvent(void* device, int32_t ticks, int32_t argument) {
  ExternalDevice* d = FromHandle(device);
  if (!d || !d->scheduler) return nullptr;
  EventSlot* slot = d->scheduler->ScheduleEvent(ticks, d, EventThunk, argument, false);
  if (!slot) return nullptr;
  EventSlot** free = nullptr;
  for (EventSlot*& e : d->events) {
    // Entries stay listed after their event has fired, so a slot handed out again may already be
    // here. The whole list is searched before a free entry is used, which keeps a slot from being
    // listed twice.
    if (e == slot) return slot;
    if (!e && !free) free = &e;
  }
  if (free) *free = slot;  // the scheduler has no more slots than this list
  return slot;
}

void ExternalDevice::HostRemoveEvent(void* device, void* event) {
  ExternalDevice* d = FromHandle(device);
  if (!d || !d->scheduler) return;
  // A null event cancels everything this device has scheduled.
  if (!event) {
    d->scheduler->CancelDeviceEvents(d);
    return;
  }
  // Only a slot this device was given, and only while it still holds this device's event:
  // after the event fired the scheduler may have given the slot to another device.
  for (EventSlot* e : d->events)
    if (e && e == event) {
      d->scheduler->CancelEvent(e, d);
      return;
    }
}

int32_t ExternalDevice::HostGetTime(void* device) {
  ExternalDevice* d = FromHandle(device);
  return d && d->time ? d->time->GetTime() : 0;
}

void ExternalDevice::HostUpdateSound(void* device) {
  ExternalDevice* d = FromHandle(device);
  // Uses the same DebugOPNMix condition under which Init connects the device as a sound source.
  if (d && DebugOPNMix == 1 && d->sound) d->sound->Update(d);
}

}  // namespace PC8801
