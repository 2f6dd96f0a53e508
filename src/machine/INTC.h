// PC8801::INTC: the interrupt controller ("INTC").
//
// Eight request lines arrive on the pseudo ports 100h-107h; a source mask (E6h) and a priority
// level (E4h) filter them, the result drives the CPU's interrupt line (CPUInterrupt), and the CPU's
// acknowledge (IntAcknowledge) returns the vector 2 x line of the lowest qualifying line.
//
//   out 108h  Reset            clears both masks and every request
//   out 100h-107h SetRequestLine  data != 0 raises line (port - 100h), 0 drops it
//   out E4h   SetLevelMask     lines 0 .. data-1 may interrupt (data above 8 counts as 8)
//   out E6h   SetSourceMask    bit 0 line 2 (clock), bit 1 line 1 (VRTC), bit 2 line 0 (serial);
//                              lines 3-7 are always accepted
//   in  10Ah  Acknowledge      vector of the line served; the level mask drops to 0
//
// Line use: 0 serial receiver, 1 vertical retrace, 2 the 600 Hz clock, 4 the FM boards.
// Not modelled: nesting of levels (the guest rewrites E4h after every interrupt).
#pragma once

#include <cstdint>

#include "framework/Device.h"

class IIOAccess;

namespace PC8801 {

class INTC final : public Device {
 public:
  enum OutIndex : uint8_t { OutReset, OutSetRequestLine, OutSetLevelMask, OutSetSourceMask };
  enum InIndex : uint8_t { InAcknowledge };

  struct Registers {
    int32_t levelMask;   // bit n: line n may interrupt now
    int32_t sourceMask;  // bit n: requests on line n are accepted
    int32_t pending;     // bit n: line n requested and not yet served
  };

  explicit INTC(uint32_t id);

  bool Init(IIOAccess* bus, uint32_t cpuPort, uint32_t firstRequestPort);

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool StoreState(uint8_t* block) override;
  bool RestoreState(const uint8_t* block) override;

  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void SetRequestLine(IDevice* dev, uint32_t port, uint32_t data);
  static void SetLevelMask(IDevice* dev, uint32_t port, uint32_t data);
  static void SetSourceMask(IDevice* dev, uint32_t port, uint32_t data);
  static uint32_t Acknowledge(IDevice* dev, uint32_t port);

  const Registers& GetRegisters() const { return regs; }

 private:
  void WriteCPULine();

  IIOAccess* bus = nullptr;
  uint32_t cpuPort = 0;           // CPUInterrupt
  uint32_t firstRequestPort = 0;  // IntRequest0; line n is this + n
  Registers regs{};
};

}  // namespace PC8801
