// The machine's port space.
//
//   Ports 0x00-0xFF are the CPU's; ports from 0x100 up are pseudo ports that carry signals
//   between devices (the CPU masks its port numbers to 8 bits and never reaches them).
//   Each port has a read chain and a write chain of (device, function) pairs:
//     In  = 0xFF AND every in function of the chain (an unbound port reads 0xFF)
//     Out = every out function of the chain, in chain order (an unbound port ignores writes)
//   Chain order: the first function attached, then the rest from the latest back to the second
//   (attaching A, B, C calls A, C, B). A per-port sync flag is set by BindSync and kept until
//   the next Init.
//
//   Port numbers are checked where they enter: Init's count bounds every attach and binding
//   table entry, which are refused when out of range. In, Out and IsSyncPort take the port as
//   given (the CPU's ports are below 256, the machine's pseudo ports below its count).
#pragma once

#include <cassert>
#include <cstdint>

#include "framework/Device.h"

class DeviceRegistry;

class IIOAccess {
 public:
  virtual uint32_t In(uint32_t port) = 0;
  virtual void Out(uint32_t port, uint32_t data) = 0;

 protected:
  ~IIOAccess() = default;
};

class IIOBus {
 public:
  virtual bool Connect(IDevice* device, const PortBinding* table) = 0;
  virtual bool Disconnect(IDevice* device) = 0;

 protected:
  ~IIOBus() = default;
};

class IOBus final : public IIOAccess, public IIOBus {
 public:
  // The bus's filler of empty chains: identity 0, shared by every bus.
  class DummyIO final : public Device {
   public:
    DummyIO() : Device(0) {}
    static uint32_t InAllOnes(IDevice* device, uint32_t port);
    static void OutIgnore(IDevice* device, uint32_t port, uint32_t data);
  };

  IOBus() = default;
  ~IOBus();
  IOBus(const IOBus&) = delete;
  IOBus& operator=(const IOBus&) = delete;

  // Discards every attachment and gives the bus `ports` fresh ports; false (no ports) when out
  // of memory.
  bool Init(uint32_t ports, DeviceRegistry* registry);

  // Registers the device (its result ignored) and attaches its functions as the table says.
  // False at the first entry that cannot be attached: a port beyond the count, a function the
  // device has no table for, or no memory. What was attached before stays attached.
  bool Connect(IDevice* device, const PortBinding* table) override;
  // Removes every function of the device from every chain; sync flags stay.
  bool Disconnect(IDevice* device) override;

  inline uint32_t In(uint32_t port) override;
  inline void Out(uint32_t port, uint32_t data) override;

  bool AttachIn(uint32_t port, IDevice* device, InFunction func);
  bool AttachOut(uint32_t port, IDevice* device, OutFunction func);

  bool IsSyncPort(uint32_t port) const {
    assert(port < portCount);
    return syncFlags[port] & 1;
  }
  uint32_t GetPortCount() const { return portCount; }
  // The devices of a port's read (out false) or write chain in call order, the filler of an
  // empty chain left out: fills at most `max` entries and returns the chain's length. For
  // checks of the wiring; nothing on the emulation's paths calls it.
  uint32_t GetChain(uint32_t port, bool out, IDevice** devices, uint32_t max) const;

  // For in functions that drive only some bits: the bits outside mask read as 1.
  static constexpr uint32_t DriveBits(uint32_t data, uint32_t mask) { return data | ~mask; }

 private:
  struct PortNode {
    IDevice* device;
    union {
      InFunction in;    // read chains
      OutFunction out;  // write chains
    };
    PortNode* next;
  };

  void Release();

  PortNode* readHeads = nullptr;
  PortNode* writeHeads = nullptr;
  uint8_t* syncFlags = nullptr;  // bit 0: sync port
  DeviceRegistry* registry = nullptr;
  uint32_t portCount = 0;
};

inline uint32_t IOBus::In(uint32_t port) {
  assert(port < portCount);
  const PortNode* n = &readHeads[port];
  uint32_t data = 0xFF;
  do {
    data &= n->in(n->device, port);
    n = n->next;
  } while (n);
  return data;
}

inline void IOBus::Out(uint32_t port, uint32_t data) {
  assert(port < portCount);
  const PortNode* n = &writeHeads[port];
  do {
    n->out(n->device, port, data);
    n = n->next;
  } while (n);
}
