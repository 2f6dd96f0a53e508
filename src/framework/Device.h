// The contract of every emulated device, and the binding table that wires a device to the bus.
//
//   IDevice slots (fixed order, also offered to extension modules):
//     0 GetID          four ASCII characters, first in the lowest byte ("CPU1" = 0x31555043);
//                      0 = anonymous (bindable, but the registry refuses it)
//     1 GetPortTables  the device's in and out function arrays, or null
//     2 GetStateSize   bytes of the saved state, 0 = nothing saved
//     3 RestoreState   load a block of GetStateSize bytes; false = refused, state unchanged
//     4 StoreState     write a block of GetStateSize bytes
//   Device adds slot 5, the virtual destructor: devices are always destroyed through Device.
//
//   PortBinding {uint16 port, uint8 rule, uint8 function index}, a table ended by rule 0.
//   Rule: low two bits 1 = in function, 2 = out function, 0 or 3 = nothing; bit 2 (BindSync)
//   marks the port as a sync port whatever the low bits say.
//
// Port and event handlers are plain functions taking the device first, never virtual calls.
#pragma once

#include <cstdint>

class IDevice;

// Reads a port: the byte in the low 8 bits; every bit the device does not drive must read 1.
using InFunction = uint32_t (*)(IDevice* device, uint32_t port);
// Writes a port: on a CPU port data holds the byte; on a pseudo port its meaning is the port's.
using OutFunction = void (*)(IDevice* device, uint32_t port, uint32_t data);
// A scheduled call with the argument given when the event was scheduled.
using EventFunction = void (*)(IDevice* device, int32_t argument);

class IDevice {
 public:
  // One static record per device class; indexed by PortBinding::func.
  struct PortTables {
    const InFunction* in;    // null = no in functions
    const OutFunction* out;  // null = no out functions
  };

  virtual const uint32_t& GetID() const = 0;
  virtual const PortTables* GetPortTables() const = 0;
  virtual uint32_t GetStateSize() const = 0;
  virtual bool RestoreState(const uint8_t* block) = 0;
  virtual bool StoreState(uint8_t* block) = 0;

 protected:
  ~IDevice() = default;
};

// Packs a four-character identity: DeviceID("CPU1") == 0x31555043.
constexpr uint32_t DeviceID(const char (&id)[5]) {
  return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 |
         uint32_t(uint8_t(id[2])) << 16 | uint32_t(uint8_t(id[3])) << 24;
}

class Device : public IDevice {
 public:
  explicit Device(uint32_t id) : id(id) {}
  virtual ~Device();

  const uint32_t& GetID() const override { return id; }
  const PortTables* GetPortTables() const override { return nullptr; }
  uint32_t GetStateSize() const override { return 0; }
  bool RestoreState(const uint8_t*) override { return false; }
  bool StoreState(uint8_t*) override { return false; }

 private:
  const uint32_t id;
};

enum BindRule : uint8_t {
  BindEnd = 0,   // ends the table
  BindIn = 1,    // attach in function `func` to the port's read chain
  BindOut = 2,   // attach out function `func` to the port's write chain
  BindSync = 4,  // flag: mark the port as a sync port
};

struct PortBinding {
  uint16_t port;  // bus port number
  uint8_t rule;   // BindRule combination
  uint8_t func;   // index into the in or out array of the device's PortTables
};
static_assert(sizeof(PortBinding) == 4);
