// The USARTs, with the programming model of the 8251: a mode byte, then command bytes, a status
// register and a data register. Two on this machine:
//
//   "SIO "  out/in 20h data, out 21h mode/command, in 21h status; receives tape bytes on TapeToSIO
//           (10Eh) and raises IntRequest0 (100h) when one is ready: the cassette interface
//   "SIOM"  the same on C2h/C3h; nothing feeds its receiver
//
//   status  bit 0 TxRDY, 1 RxRDY, 2 TxE, 3 PE, 4 OE, 5 FE (TxRDY and TxE always set)
//
// Bytes are not timed: the tape delivers and takes them whole, and a read of a waiting byte asks it
// for the next one on TapeRequest (10Fh). Speed, framing and parity are recorded for the saved
// state only. Not modelled: synchronous transfer (the sync characters are taken and ignored),
// parity and framing errors, break, the modem lines.
#pragma once

#include <cstdint>

#include "framework/Device.h"

class IIOAccess;

namespace PC8801 {

class C8251 final : public Device {
 public:
  // Takes each transmitted byte; on this machine the cassette device's write.
  using ByteSink = void (*)(void* tape, uint8_t data);
  static constexpr uint32_t kNoPort = 0xFFFFFFFF;

  C8251(uint32_t id, void* tape, ByteSink writeByte);
  // receiveReadyPort: kNoPort for none.
  bool Init(IIOAccess* bus, uint32_t receiveReadyPort, uint32_t requestPort);

  // Indexes of the port functions, for binding tables.
  enum OutIndex : uint8_t { OutReset, OutWriteData, OutWriteControl, OutReceiveByte };
  enum InIndex : uint8_t { InReadData, InReadStatus };

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

  // Port functions, in the order of the port tables.
  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void WriteData(IDevice* dev, uint32_t port, uint32_t data);
  static void WriteControl(IDevice* dev, uint32_t port, uint32_t data);
  static void ReceiveByte(IDevice* dev, uint32_t port, uint32_t data);
  static uint32_t ReadData(IDevice* dev, uint32_t port);
  static uint32_t ReadStatus(IDevice* dev, uint32_t port);

  static constexpr uint32_t kStateSize = 36;
  static constexpr uint8_t kStateVersion = 1;

 private:
  enum : int32_t {
    TxRDY = 0x01,
    RxRDY = 0x02,
    TxE = 0x04,
    ErrorBits = 0x38,  // PE, OE, FE
    OE = 0x10,
  };

  IIOAccess* bus = nullptr;
  uint32_t receiveReadyPort = kNoPort;  // IntRequest0 for "SIO ", none for "SIOM"
  uint32_t requestPort = 0;             // TapeRequest
  void* tape;
  ByteSink writeByte;

  int32_t clock = 76800;
  int32_t speed = 0;     // clock / {1, 16, 64}; 0 in a synchronous mode
  int32_t dataBits = 0;  // 5-8
  int32_t stopBits = 0;  // mode bits 6-7 as written
  int32_t status = TxRDY | TxE;
  int32_t data = 0;      // last received byte
  int32_t state = 0;     // 0 mode, 1 and 4 command, 2 and 3 sync characters
  int32_t parity = 'N';  // 'N', 'O' or 'E'
  bool rxEnable = false;  // kept over resets
  bool txEnable = false;
};

}  // namespace PC8801
