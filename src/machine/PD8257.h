// PC8801::PD8257: the four-channel DMA controller ("DMAC"), register set of the uPD8257.
//
//   out 60h/62h/64h/66h WriteAddress  channel (port >> 1) & 3, low byte then high byte
//   out 61h/63h/65h/67h WriteCount    low byte, then bits 8-13 + mode (bits 6-7 of the high byte:
//                                     40h into memory, 80h out of memory, 00h verify)
//   out 68h            WriteMode      bits 0-3 channel enables, bit 7 autoload of channel 2 from 3
//   in  60h-67h        ReadAddress / ReadCount (same flip-flop)
//   in  68h            ReadStatus     bit n: channel n reached terminal count
//   out 108h           Reset
// The flip-flop that picks low or high byte is shared by every address and count register.
//
// Transfers run only when a device asks (IDMAAccess); memory is reached through two host windows
// that the machine sets at reset, not through the CPU's map. Addresses outside the read window
// read FFh; writes outside the write window are dropped. Not modelled: DRQ timing, the TC stop
// and extended-write bits of the mode register, rotating priority.
#pragma once

#include <cstdint>

#include "framework/Device.h"
#include "framework/IDMAAccess.h"

namespace PC8801 {

class PD8257 final : public Device, public IDMAAccess {
 public:
  enum OutIndex : uint8_t { OutReset, OutWriteAddress, OutWriteCount, OutWriteMode };
  enum InIndex : uint8_t { InReadAddress, InReadCount, InReadStatus };

  struct Registers {
    bool autoload;        // mode register bit 7
    bool flipFlop;        // false: the next address/count access is the low byte
    uint8_t status;       // bit n: channel n reached terminal count
    uint8_t enableMask;   // bit n: channel n enabled
    int32_t reserved[4];  // kept in the saved state only
    int32_t count[4];     // bytes left minus 1; -1 once the channel reached terminal count
    int32_t address[4];   // current address, 0-FFFFh
    uint8_t mode[4];      // count high byte bits 6-7
  };

  explicit PD8257(uint32_t id);

  bool SetReadWindow(uint8_t* p, uint32_t base, uint32_t length);
  bool SetWriteWindow(uint8_t* p, uint32_t base, uint32_t length);

  uint32_t ReadBlock(uint32_t channel, uint8_t* buffer, uint32_t n) override;
  uint32_t WriteBlock(uint32_t channel, const uint8_t* buffer, uint32_t n) override;

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool StoreState(uint8_t* block) override;
  bool RestoreState(const uint8_t* block) override;

  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void WriteAddress(IDevice* dev, uint32_t port, uint32_t data);
  static void WriteCount(IDevice* dev, uint32_t port, uint32_t data);
  static void WriteMode(IDevice* dev, uint32_t port, uint32_t data);
  static uint32_t ReadAddress(IDevice* dev, uint32_t port);
  static uint32_t ReadCount(IDevice* dev, uint32_t port);
  static uint32_t ReadStatus(IDevice* dev, uint32_t port);

  const Registers& GetRegisters() const { return regs; }

 private:
  struct Window {
    uint8_t* ptr = nullptr;  // host memory of emulated address base
    uint32_t base = 0;
    uint32_t end = 0;  // one past the last address
  };

  static bool SetWindow(Window& w, uint8_t* p, uint32_t base, uint32_t length);
  // Moves up to n bytes through w: from memory into out, or (out null) from in into memory.
  uint32_t Transfer(uint32_t ch, const Window& w, uint8_t* out, const uint8_t* in, uint32_t n);

  Registers regs{};
  Window readWindow;
  Window writeWindow;
};

}  // namespace PC8801
