// PC8801::SubSystem: the disk sub-system board, seen from both sides of its link.
//
//   The sub CPU's memory, through its own memory manager (a low-priority owner):
//     0000-1FFF  ROM, 8 KB: "CPC.ROM" from 14000h or "DISK.ROM" from 0, in the current
//                directory; without either, DI HALT and 0xFF (writes are discarded)
//     2000-3FFF  nothing (reads 0xFF)      4000-7FFF  RAM, 16 KB      8000-FFFF  nothing
//   Two cross-wired 8255s, one facing the main CPU and one the sub CPU:
//     in  0 ReadZero   1-3 InMainA/B/C   4-6 InSubA/B/C
//     out 0 Reset      1-3 OutMainA/B/C  4 OutMainControl  5-7 OutSubA/B/C  8 OutSubControl
//   Each side's A reads the other's B, B the other's A, and each half of C the other's other
//   half, for the ports that the side's mode word makes inputs; outputs read their own latch.
//   IsActive: false once the sub side has read its port C 200 times with no other access
//   (the sub CPU is waiting for the main side).
//
//   Not modelled: the sub CPU itself (the owner of the memory manager runs one), the 8255's
//   modes 1 and 2 (only the direction bits of a mode word are taken), the floppy controller
//   (a device of its own).
#pragma once

#include <cstdint>

#include "framework/Device.h"

class IMemoryManager;

namespace PC8801 {

// One 8255 as the link uses it: three latches and which bits read from the partner.
struct PIO8255 {
  uint8_t portA = 0, portB = 0, portC = 0;
  uint8_t maskA = 0, maskB = 0, maskC = 0;  // a set bit reads from the partner
  PIO8255* partner = nullptr;

  void Reset();
  void WriteControl(uint8_t data);
  uint8_t ReadA() const;
  uint8_t ReadB() const;
  uint8_t ReadC() const;
};

class SubSystem final : public Device {
 public:
  static constexpr uint32_t kStateSize = 16400;
  static constexpr uint32_t kStateVersion = 1;
  static constexpr uint32_t kROMSize = 0x2000;
  static constexpr uint32_t kRAMSize = 0x4000;

  enum InIndex : uint8_t { InZero, InMainAIndex, InMainBIndex, InMainCIndex, InSubAIndex,
                           InSubBIndex, InSubCIndex };
  enum OutIndex : uint8_t { OutResetIndex, OutMainAIndex, OutMainBIndex, OutMainCIndex,
                            OutMainControlIndex, OutSubAIndex, OutSubBIndex, OutSubCIndex,
                            OutSubControlIndex };

  explicit SubSystem(uint32_t id);
  ~SubSystem() override;
  SubSystem(const SubSystem&) = delete;
  SubSystem& operator=(const SubSystem&) = delete;

  bool Init(IMemoryManager* memoryManager);
  bool IsActive();

  static uint32_t ReadZero(IDevice* device, uint32_t port);
  static uint32_t InMainA(IDevice* device, uint32_t port);
  static uint32_t InMainB(IDevice* device, uint32_t port);
  static uint32_t InMainC(IDevice* device, uint32_t port);
  static uint32_t InSubA(IDevice* device, uint32_t port);
  static uint32_t InSubB(IDevice* device, uint32_t port);
  static uint32_t InSubC(IDevice* device, uint32_t port);
  static void Reset(IDevice* device, uint32_t port, uint32_t data);
  static void OutMainA(IDevice* device, uint32_t port, uint32_t data);
  static void OutMainB(IDevice* device, uint32_t port, uint32_t data);
  static void OutMainC(IDevice* device, uint32_t port, uint32_t data);
  static void OutMainControl(IDevice* device, uint32_t port, uint32_t data);
  static void OutSubA(IDevice* device, uint32_t port, uint32_t data);
  static void OutSubB(IDevice* device, uint32_t port, uint32_t data);
  static void OutSubC(IDevice* device, uint32_t port, uint32_t data);
  static void OutSubControl(IDevice* device, uint32_t port, uint32_t data);

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override { return kStateSize; }
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

 private:
  static constexpr uint32_t kMemorySize = 0x6800;
  static constexpr uint32_t kRAM = 0x2000;        // offsets in the memory block
  static constexpr uint32_t kReadDummy = 0x6000;
  static constexpr uint32_t kWriteDummy = 0x6400;

  bool InitMemory();
  bool LoadROM();
  void Touch() { idlePolls = 0; }
  static void Control(PIO8255& side, uint8_t& mode, uint32_t data);

  IMemoryManager* memoryManager = nullptr;
  int32_t ownerID = -1;
  uint8_t* memory = nullptr;  // ROM, RAM, read dummy, write dummy
  PIO8255 mainSide, subSide;
  uint8_t mainMode = 0x80, subMode = 0x80;  // the last mode word on each side
  uint32_t idlePolls = 0;  // sub-side port C reads since the last other access
};

}  // namespace PC8801
