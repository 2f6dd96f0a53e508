// The battery-backed calendar clock ("CALN"): a serial BCD shift register in the manner of the
// uPD1990A, with the serial command register of its successor selected by command 7.
//
//   out 10h   bits 0-2 command, bit 3 data in
//   out 40h   bit 1 strobe (rising edge runs the command), bit 2 shift clock (rising edge shifts);
//             the port is shared with the beeper
//   in  40h   bit 4 data out (register bit 0) while data out is enabled; other bits read 1
//   out 108h  SystemReset
//
// Register bytes: 0 seconds, 1 minutes, 2 hours, 3 day (BCD), 4 month << 4 | weekday, 5 year (BCD,
// 48-bit mode only). Command bit 7 set selects the 48-bit register.
//
// The emulated clock is host local time plus an offset in seconds; setting the time only moves the
// offset, which survives resets but is kept nowhere when the machine goes. Not modelled: the
// chip's test mode, its timing pulse outputs (commands 4-6) and its interrupt output.
#pragma once

#include <cstdint>

#include "framework/Device.h"

namespace PC8801 {

class Calender final : public Device {
 public:
  // Where the host's current time comes from, in seconds since the epoch; tests fix it.
  class Clock {
   public:
    virtual int64_t Now() = 0;

   protected:
    ~Clock() = default;
  };

  // clock: null for the host's real time.
  explicit Calender(Clock* clock = nullptr);

  // Indexes of the port functions, for binding tables.
  enum OutIndex : uint8_t { OutReset, OutSetCommand, OutSetStrobeClock };
  enum InIndex : uint8_t { InReadDataOut };

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

  // Port functions, in the order of the port tables.
  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void SetCommand(IDevice* dev, uint32_t port, uint32_t data);
  static void SetStrobeClock(IDevice* dev, uint32_t port, uint32_t data);
  static uint32_t ReadDataOut(IDevice* dev, uint32_t port);

  static constexpr uint32_t kStateSize = 24;
  static constexpr uint8_t kStateVersion = 1;

 private:
  void RunCommand();
  void ShiftBit();
  void ReadClock();
  void WriteClock();
  int64_t HostNow();

  Clock* clock;
  int64_t offset = 0;        // seconds from host time to emulated time
  bool dataOutEnabled = false;
  bool hold = false;         // shift clock pulses leave the data register alone
  uint8_t dataIn = 0;        // 0 or 1
  uint8_t lastStrobe = 0;    // last byte written to port 40h
  uint8_t command = 0x80;    // last command run; bit 7 set: 48-bit register
  uint8_t serialCommand = 0; // 4-bit command register shifted in the 48-bit mode
  uint8_t commandBits = 0;   // port 10h bits 0-2
  uint8_t shiftRegister[6] = {};
};

}  // namespace PC8801
