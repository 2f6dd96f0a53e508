// A CZ80 over 64 KB of flat RAM (through a MemoryManager) and a bus whose ports are served by a
// fake device: in values from a table, out writes recorded with the clock count of the moment.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "framework/Device.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "z80/CZ80.h"

class Z80Fixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kAckPort = 0x10A;

  struct OutRecord {
    uint32_t port, data;
    int32_t clock;
  };

  class FakePorts final : public Device {
   public:
    FakePorts() : Device(DeviceID("PORT")) {}
    const PortTables* GetPortTables() const override {
      static const InFunction ins[] = {In};
      static const OutFunction outs[] = {Out};
      static const PortTables tables = {ins, outs};
      return &tables;
    }
    static uint32_t In(IDevice* d, uint32_t port) {
      auto* self = static_cast<FakePorts*>(d);
      self->reads.push_back(port);
      if (self->onIn) self->onIn(port);
      return self->inValue[port];
    }
    static void Out(IDevice* d, uint32_t port, uint32_t data) {
      auto* self = static_cast<FakePorts*>(d);
      self->outs.push_back({port, data, self->cpu->GetClockCount()});
      if (self->onOut) self->onOut(port, data);
    }
    CZ80* cpu = nullptr;
    uint8_t inValue[0x110] = {};
    std::vector<uint32_t> reads;
    std::vector<OutRecord> outs;
    std::function<void(uint32_t, uint32_t)> onOut;
    std::function<void(uint32_t)> onIn;
  };

  Z80Fixture() : cpu(DeviceID("CPU1")), ram(0x10000, 0) {
    memory.Init(0x10000, cpu.readPages, cpu.writePages);
    owner = memory.Connect(this, false);
    memory.MapReadMemory(owner, 0, 0x10000, ram.data());
    memory.MapWriteMemory(owner, 0, 0x10000, ram.data());
    bus.Init(0x110, nullptr);
    static const std::vector<PortBinding> binding = [] {
      std::vector<PortBinding> t;
      for (uint16_t p = 0; p < 0x100; ++p) {
        t.push_back({p, BindIn, 0});
        t.push_back({p, BindOut, 0});
      }
      t.push_back({uint16_t(kAckPort), BindIn, 0});
      t.push_back({0, BindEnd, 0});
      return t;
    }();
    ports.cpu = &cpu;
    bus.Connect(&ports, binding.data());
    cpu.Init(&memory, &bus, kAckPort);
  }

  // Places bytes at an address and points the PC there.
  void Load(uint32_t at, std::initializer_list<uint8_t> bytes, bool setPC = true) {
    uint32_t a = at;
    for (uint8_t b : bytes) ram[a++ & 0xFFFF] = b;
    if (setPC) cpu.SetPC(at);
  }

  int32_t Step() { return cpu.ExecuteOne(); }

  uint8_t F() { return uint8_t(cpu.GetFlags()); }
  uint8_t A() { return uint8_t(cpu.regs.af >> 8); }

  // Loads AF exactly, as POP AF does (F whole, bits 3 and 5 included).
  void SetAF(uint32_t af) {
    uint8_t block[CZ80::kStateSize];
    uint32_t pc = cpu.GetPC();
    cpu.StoreState(block);
    block[0] = uint8_t(af);
    block[1] = uint8_t(af >> 8);
    block[58] = uint8_t(af);
    ASSERT_TRUE(cpu.RestoreState(block));
    cpu.SetPC(pc);
  }

  void SetInterruptLine(uint32_t level) { CZ80::SetInterrupt(&cpu, 0x109, level); }

  // The 32-bit value of state-block slot k (AF 0, HL 1, ... PC 11) and the bytes after them.
  std::vector<uint8_t> State() {
    std::vector<uint8_t> block(CZ80::kStateSize);
    cpu.StoreState(block.data());
    return block;
  }

  CZ80 cpu;
  MemoryManager memory;
  IOBus bus;
  FakePorts ports;
  std::vector<uint8_t> ram;
  int32_t owner = -1;
};
