// The pseudo ports: bus ports 100h-110h above the Z80's 000h-0FFh that carry signals between
// devices, so that a device raises a line or asks a neighbour by writing or reading a port and
// never needs to know who is bound there. The machine binds them (machine/PortMap.h); devices of
// every subsystem write and read them.
#pragma once

#include <cstdint>

namespace PC8801 {

// Pseudo ports (data 1 raises a line, 0 drops it, unless said otherwise).
enum PseudoPort : uint32_t {
  IntRequest0 = 0x100,     // interrupt request lines 0-7 at 100h-107h
  IntLevelSerial = 0x100,  // line 0: the serial receiver has a byte
  IntLevelVRTC = 0x101,    // line 1: vertical retrace started
  IntLevelClock = 0x102,   // line 2: the 600 Hz clock
  IntLevelSound = 0x104,   // line 4: the FM boards
  SystemReset = 0x108,     // every device's reset; data = the reset mode word (0 or 20h)
  CPUInterrupt = 0x109,    // the CPU's interrupt line, 0 or 1
  IntAcknowledge = 0x10A,  // read: the interrupt vector
  VRTCNotify = 0x10B,      // 1 retrace starts, 0 retrace ends
  JoystickA = 0x10C,       // read by the FM boards' SSG port A
  JoystickB = 0x10D,       // SSG port B
  TapeToSIO = 0x10E,       // a tape byte for the serial receiver
  TapeRequest = 0x10F,     // the serial receiver took the waiting byte
  RealChipSync = 0x110,    // pairs a real FM chip's clock with emulation time
};

constexpr uint32_t kMachinePortCount = 0x111;  // the Z80's ports and the pseudo ports

}  // namespace PC8801
