/*
 * Models a serial chip as functions the I/O bus calls through two tables, each taking the device
 * as its first argument. Control writes walk a small state machine from mode byte to command
 * bytes, and the commands set the enables that gate sending and receiving. A received byte waits
 * in one register, flagged by RxRDY, until the data port is read, and that read asks for the next.
 */
#include "machine/SIO.h"

#include "framework/IOBus.h"

namespace PC8801 {

namespace {

// Binding tables refer to these functions by position, so the order here has to match InIndex, and
// that of the next table OutIndex.
const InFunction kInFunctions[] = {
    &C8251::ReadData,    // 0: in 20h / C2h
    &C8251::ReadStatus,  // 1: in 21h / C3h
};
const OutFunction kOutFunctions[] = {
    &C8251::Reset,         // 0: SystemReset
    &C8251::WriteData,     // 1: out 20h / C2h
    &C8251::WriteControl,  // 2: out 21h / C3h
    &C8251::ReceiveByte,   // 3: TapeToSIO ("SIO " only)
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

// Stores the low byte first whatever the host's byte order: 76800 (12C00h) becomes 00 2C 01 00.
void PutInt32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}
int32_t GetInt32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

}  // namespace

C8251::C8251(uint32_t id, void* tape, ByteSink writeByte)
    : Device(id), tape(tape), writeByte(writeByte) {}

bool C8251::Init(IIOAccess* bus, uint32_t receiveReadyPort, uint32_t requestPort) {
  this->bus = bus;
  this->receiveReadyPort = receiveReadyPort;
  this->requestPort = requestPort;
  return true;
}

const IDevice::PortTables* C8251::GetPortTables() const { return &kPortTables; }

// Clearing RxRDY forgets a byte that was waiting, though data itself, the recorded framing and
// both enables keep their values.
void C8251::Reset(IDevice* dev, uint32_t, uint32_t) {
  auto* s = static_cast<C8251*>(dev);
  s->state = 0;
  s->status = TxRDY | TxE;
  s->clock = 76800;
}

void C8251::WriteControl(IDevice* dev, uint32_t, uint32_t data) {
  auto* s = static_cast<C8251*>(dev);
  switch (s->state) {
    case 0: {  // mode byte
      // Mode byte 4Eh, for example: bit 4 is clear, so parity is 'N'; the low bits are 2, so speed
      // is 76800 / 16 = 4800; bits 2-3 give 3 + 5 = 8 data bits, and stopBits is 1.
      s->parity = !(data & 0x10) ? 'N' : (data & 0x20) ? 'E' : 'O';
      if (data & 3) {
        static const int32_t kDivisor[] = {1, 16, 64};
        s->state = 1;
        s->speed = s->clock / kDivisor[(data & 3) - 1];
        s->dataBits = int32_t((data >> 2) & 3) + 5;
        s->stopBits = int32_t((data >> 6) & 3);
      } else {
        s->state = 2;
        s->speed = 0;
      }
      break;
    }
    case 1:
    case 4:  // command byte
      // The other bits of such a byte are ignored, so the enables and error flags stay as they
      // were.
      if (data & 0x40) {  // internal reset: the next byte is a mode byte
        s->state = 0;
        break;
      }
      if (data & 0x10) s->status &= ~ErrorBits;
      s->rxEnable = data & 0x04;
      s->txEnable = data & 0x01;
      break;
    case 2:  // first sync character
      s->state = 3;
      break;
    case 3:  // second sync character
      s->state = 4;
      break;
    default:
      break;
  }
}

void C8251::WriteData(IDevice* dev, uint32_t, uint32_t data) {
  auto* s = static_cast<C8251*>(dev);
  // The transmitter is always ready: status stays as it is.
  if (s->txEnable && s->writeByte) s->writeByte(s->tape, uint8_t(data));
}

void C8251::ReceiveByte(IDevice* dev, uint32_t, uint32_t data) {
  auto* s = static_cast<C8251*>(dev);
  if (!s->rxEnable) return;
  s->data = int32_t(data & 0xFF);
  // An unread byte has just been overwritten. OE then stays set until a command with bit 4 or a
  // reset clears it.
  if (s->status & RxRDY) s->status |= OE;
  s->status |= RxRDY;
  if (s->receiveReadyPort != kNoPort) s->bus->Out(s->receiveReadyPort, 1);
}

uint32_t C8251::ReadData(IDevice* dev, uint32_t) {
  auto* s = static_cast<C8251*>(dev);
  // The earlier status decides whether to ask for more: reading again with nothing waiting returns
  // the last byte and requests nothing.
  const int32_t was = s->status;
  s->status &= ~RxRDY;
  // The interrupt request stays: the interrupt controller drops it on acknowledge.
  if (was & RxRDY) s->bus->Out(s->requestPort, 0);
  return uint32_t(s->data) & 0xFF;
}

uint32_t C8251::ReadStatus(IDevice* dev, uint32_t) {
  return uint32_t(static_cast<C8251*>(dev)->status) & 0xFF;
}

uint32_t C8251::GetStateSize() const { return kStateSize; }

bool C8251::StoreState(uint8_t* block) {
  block[0] = kStateVersion;
  PutInt32(block + 4, clock);
  PutInt32(block + 8, speed);
  PutInt32(block + 12, dataBits);
  PutInt32(block + 16, stopBits);
  PutInt32(block + 24, data);
  PutInt32(block + 28, state);
  PutInt32(block + 32, parity);
  return true;
}

bool C8251::RestoreState(const uint8_t* block) {
  // Checked before any field is assigned, so a refused block leaves the device unchanged.
  if (block[0] != kStateVersion) return false;
  clock = GetInt32(block + 4);
  speed = GetInt32(block + 8);
  dataBits = GetInt32(block + 12);
  stopBits = GetInt32(block + 16);
  data = GetInt32(block + 24);
  state = GetInt32(block + 28);
  parity = GetInt32(block + 32);
  return true;
}

}  // namespace PC8801
