/*
 * Collects interrupt requests as bits in pending and drives one CPU line from them. A request
 * reaches the CPU only if both its source and its level are enabled, and each change to the masks
 * or to pending is followed by a fresh write of that line. Acknowledge picks the winner and closes
 * all levels, so the guest has to set the level again before the next interrupt gets through.
 */
#include "machine/INTC.h"

#include <cstring>

#include "framework/IOBus.h"

namespace PC8801 {

namespace {

// Port E6h bits 0-2 in order of the lines they enable (2, 1, 0); as a signed byte, so lines 3-7
// are always accepted.
constexpr int8_t kSourceMaskTable[8] = {
    int8_t(0xF8),  // 000: lines 0-2 off
    int8_t(0xFC),  // 001: clock
    int8_t(0xFA),  // 010: VRTC
    int8_t(0xFE),  // 011: clock, VRTC
    int8_t(0xF9),  // 100: serial
    int8_t(0xFD),  // 101: serial, clock
    int8_t(0xFB),  // 110: serial, VRTC
    int8_t(0xFF),  // 111: all three
};

const InFunction kInFunctions[] = {&INTC::Acknowledge};
const OutFunction kOutFunctions[] = {&INTC::Reset, &INTC::SetRequestLine, &INTC::SetLevelMask,
                                     &INTC::SetSourceMask};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

constexpr uint32_t kStateSize = 12;

}  // namespace

INTC::INTC(uint32_t id) : Device(id) {}

bool INTC::Init(IIOAccess* ioBus, uint32_t cpu, uint32_t firstRequest) {
  bus = ioBus;
  cpuPort = cpu;
  firstRequestPort = firstRequest;
  // Comes last because Reset already writes to the bus and CPU port stored above.
  Reset(this, 0, 0);
  return true;
}

const IDevice::PortTables* INTC::GetPortTables() const { return &kPortTables; }

void INTC::WriteCPULine() {
  bus->Out(cpuPort, (regs.pending & regs.sourceMask & regs.levelMask) ? 1 : 0);
}

void INTC::Reset(IDevice* dev, uint32_t, uint32_t) {
  auto* self = static_cast<INTC*>(dev);
  self->regs = {};
  self->bus->Out(self->cpuPort, 0);
}

void INTC::SetRequestLine(IDevice* dev, uint32_t port, uint32_t data) {
  auto* self = static_cast<INTC*>(dev);
  Registers& r = self->regs;
  const int32_t line = int32_t(1u << ((port - self->firstRequestPort) & 31));
  if (data) {
    // Already pending: repeated requests merge into one, and the CPU line needs no update.
    if (r.pending & r.sourceMask & line) return;
    r.pending |= line & r.sourceMask;  // a request on a disabled source is not remembered
  } else {
    if (!(r.pending & line)) return;
    r.pending &= ~line;
  }
  self->WriteCPULine();
}

void INTC::SetLevelMask(IDevice* dev, uint32_t, uint32_t data) {
  auto* self = static_cast<INTC*>(dev);
  const uint32_t n = data > 8 ? 8 : data;
  self->regs.levelMask = int32_t((1u << n) - 1);
  self->WriteCPULine();
}

void INTC::SetSourceMask(IDevice* dev, uint32_t, uint32_t data) {
  auto* self = static_cast<INTC*>(dev);
  self->regs.sourceMask = kSourceMaskTable[data & 7];
  self->regs.pending &= self->regs.sourceMask;  // disabling a source discards its request
  self->WriteCPULine();
}

uint32_t INTC::Acknowledge(IDevice* dev, uint32_t) {
  auto* self = static_cast<INTC*>(dev);
  Registers& r = self->regs;
  const int32_t c = r.pending & r.sourceMask & r.levelMask & 0xFF;
  if (!c) return 0;
  const int i = __builtin_ctz(uint32_t(c));
  r.levelMask = 0;  // nothing interrupts again until the guest rewrites E4h
  r.pending &= ~(1 << i);
  self->bus->Out(self->cpuPort, 0);
  return uint32_t(2 * i);
}

uint32_t INTC::GetStateSize() const { return kStateSize; }

bool INTC::StoreState(uint8_t* block) {
  const int32_t fields[3] = {regs.levelMask, regs.sourceMask, regs.pending};
  for (int i = 0; i < 3; ++i) {
    const uint32_t v = uint32_t(fields[i]);
    for (int b = 0; b < 4; ++b) block[i * 4 + b] = uint8_t(v >> (8 * b));
  }
  return true;
}

// Reads the three little-endian words in StoreState's order. The CPU line is not driven here, so
// it keeps its level until a later call writes it.
bool INTC::RestoreState(const uint8_t* block) {
  int32_t fields[3];
  for (int i = 0; i < 3; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= uint32_t(block[i * 4 + b]) << (8 * b);
    fields[i] = int32_t(v);
  }
  regs.levelMask = fields[0];
  regs.sourceMask = fields[1];
  regs.pending = fields[2];
  return true;
}

}  // namespace PC8801
