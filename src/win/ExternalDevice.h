// ExternalDevice: an extension device, a library "*.kxm" beside the program that exports
//
//   void* Connect(void* device, const ExternalDevice::HostTable* host, ExternalDeviceInfo* info)
//   void  Disconnect(void* instance)
//
// Connect returns the module's instance (null refuses) and fills the 80-byte information block:
// its id, flags (bit 0: a sound source), the out and in ports it listens on (lists ended by -1)
// and its functions (null = not provided). The host attaches a thunk to each listed port that
// forwards to the module with its instance, and offers the callbacks of HostTable, each taking
// the device handle that Connect was given (opaque to the module; it is also the instance the
// memory manager passes to handlers mapped through MapMemory).
//
// What the module hands back is checked before use: a block size outside 0-80, a port list
// longer than the bus or not ended by -1, or a port the bus does not have refuses the device
// (Disconnect is called, the library freed); fields that lie even partly beyond the block size
// count as null; a negative state size counts as none; callbacks with an unknown device handle,
// an event the device was never given or one whose slot has since gone to another device's
// event do nothing. Cleanup gives back everything the device
// took (memory, events, mixer, ports, registry entry), also when Connect refused, so nothing
// points into the library once it is freed.
//
// Sound: only under DebugOPNMix does a sound-source device join the mixer and may it ask the
// mixer to update; otherwise it is never mixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/Device.h"
#include "sound/SoundSource.h"

class IDMAAccess;
class IMemoryManager;
class IOBus;
class IScheduler;
class ITime;
struct EventSlot;

extern "C" {

struct ExternalDeviceInfo {
  int32_t size;       // the host sets 80; a smaller size cuts the block there
  int32_t version;    // the host sets 0x102
  uint32_t id;        // four-character device id
  uint32_t flags;     // bit 0: sound source
  const int32_t* outPorts;  // ended by -1
  const int32_t* inPorts;   // ended by -1
  void (*mix)(void* instance, int32_t* buffer, int32_t frames);  // adds stereo frames
  bool (*rate)(void* instance, uint32_t rate);
  void (*out)(void* instance, uint32_t port, uint32_t data);
  uint32_t (*in)(void* instance, uint32_t port);
  void (*event)(void* instance, int32_t argument);
  int32_t (*status)(void* instance, uint8_t* buffer, uint32_t mode);  // size, restore, store
};

}  // extern "C"

static_assert(sizeof(ExternalDeviceInfo) == 80);
static_assert(offsetof(ExternalDeviceInfo, outPorts) == 16);
static_assert(offsetof(ExternalDeviceInfo, mix) == 32);
static_assert(offsetof(ExternalDeviceInfo, status) == 72);

namespace PC8801 {

class ExternalDevice final : public Device, public ISoundSource {
 public:
  static constexpr uint32_t kInfoVersion = 0x102;
  static constexpr uint32_t kFlagSoundSource = 1;
  static constexpr uint32_t kMapHandlers = 3;  // MapMemory mode: read and write are handlers

  struct HostTable {
    int32_t size;  // 72
    uint32_t (*ReadDMA)(void* device, uint32_t channel, uint8_t* buffer, uint32_t count);
    uint32_t (*WriteDMA)(void* device, uint32_t channel, const uint8_t* buffer, uint32_t count);
    bool (*MapMemory)(void* device, uint32_t begin, uint32_t length, void* read, void* write,
                      uint32_t mode);
    bool (*UnmapMemory)(void* device, uint32_t begin, uint32_t length);
    void* (*AddEvent)(void* device, int32_t ticks, int32_t argument);
    void (*RemoveEvent)(void* device, void* event);  // null: every event of the device
    int32_t (*GetTime)(void* device);
    void (*UpdateSound)(void* device);
  };

  using ConnectFunction = void* (*)(void* device, const HostTable* host, ExternalDeviceInfo* info);
  using DisconnectFunction = void (*)(void* instance);

  ExternalDevice();
  ~ExternalDevice() override;
  ExternalDevice(const ExternalDevice&) = delete;
  ExternalDevice& operator=(const ExternalDevice&) = delete;

  // fileName: a bare name beside the program, or a path. core is the machine's scheduler and
  // clock; sound may be null. False when the file is no extension device or refused.
  bool Init(const std::string& fileName, IScheduler* scheduler, ITime* time, IOBus* bus,
            IDMAAccess* dmac, ISoundControl* sound, IMemoryManager* memory);
  bool Cleanup();

  const uint32_t& GetID() const override { return deviceId; }
  uint32_t GetStateSize() const override;
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

  // ISoundSource
  bool Connect(ISoundControl* control) override;
  bool SetSampleRate(uint32_t rate) override;
  void AddSamples(SampleL* dest, int32_t frames) override;

  static const HostTable* GetHostTable();

 private:
  bool BindLibrary(const std::string& fileName);
  bool CheckInfo();
  bool CheckPorts(const int32_t* list) const;
  bool AttachPorts();
  static void InitHostTable();
  static ExternalDevice* FromHandle(void* handle);
  void* Handle() { return static_cast<void*>(this); }

  static uint32_t InThunk(IDevice* device, uint32_t port);
  static void OutThunk(IDevice* device, uint32_t port, uint32_t data);
  static void EventThunk(IDevice* device, int32_t argument);

  static uint32_t HostReadDMA(void* device, uint32_t channel, uint8_t* buffer, uint32_t count);
  static uint32_t HostWriteDMA(void* device, uint32_t channel, const uint8_t* buffer,
                               uint32_t count);
  static bool HostMapMemory(void* device, uint32_t begin, uint32_t length, void* read,
                            void* write, uint32_t mode);
  static bool HostUnmapMemory(void* device, uint32_t begin, uint32_t length);
  static void* HostAddEvent(void* device, int32_t ticks, int32_t argument);
  static void HostRemoveEvent(void* device, void* event);
  static int32_t HostGetTime(void* device);
  static void HostUpdateSound(void* device);

  static constexpr int kEventSlots = 16;  // the scheduler's slot count

  void* module = nullptr;
  IOBus* bus = nullptr;
  IScheduler* scheduler = nullptr;
  ITime* time = nullptr;
  IDMAAccess* dmac = nullptr;
  ISoundControl* sound = nullptr;
  IMemoryManager* memory = nullptr;
  int32_t owner = -1;         // memory owner id, -1 until the module first maps memory
  void* instance = nullptr;   // what Connect returned
  ConnectFunction connect = nullptr;
  DisconnectFunction disconnect = nullptr;
  ExternalDeviceInfo info{};
  uint32_t deviceId = 0;
  bool mixed = false;         // joined the mixer
  EventSlot* events[kEventSlots] = {};  // the slots AddEvent gave this device
};

static_assert(sizeof(ExternalDevice::HostTable) == 72);

}  // namespace PC8801
