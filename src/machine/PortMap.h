// The machine's I/O map: the pseudo ports that carry signals between devices, and one
// PortBinding table per device kind, handed to IIOBus::Connect by CPC::CreateDevices.
//
// The bus has 273 ports: 000h-0FFh are the Z80's, 100h-110h the pseudo ports below. On a port
// that several devices share, the first device bound heads the chain and every later one is
// inserted behind it, so writes reach the first-bound device first and then the others from the
// most recently bound back; devices are bound in the order CPC::CreateDevices creates them.
//
// A device's table names its functions by the index enums of its class. A device that joins
// the machine adds its table here, in creation order.
#pragma once

#include <cstdint>

#include "framework/Device.h"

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

constexpr uint32_t kMachinePortCount = 0x111;

}  // namespace PC8801

namespace MachinePortMap {

extern const PortBinding CPUPorts[];       // "CPU1"
extern const PortBinding BasePorts[];      // "BASE"
extern const PortBinding DMACPorts[];      // "DMAC"
extern const PortBinding CRTCPorts[];      // "CRTC"
extern const PortBinding MemoryPorts[];    // "MEM1"
extern const PortBinding Kanji1Ports[];    // "KNJ1"
extern const PortBinding Kanji2Ports[];    // "KNJ2"
extern const PortBinding ScreenPorts[];    // "SCRN"
extern const PortBinding INTCPorts[];      // "INTC"
extern const PortBinding SIOPorts[];       // "SIO "
extern const PortBinding TapePorts[];      // "TAPE"
extern const PortBinding OPN1Ports[];      // "OPN1"
extern const PortBinding OPN2Ports[];      // "OPN2"
extern const PortBinding CalendarPorts[];  // "CALN"
extern const PortBinding BeepPorts[];      // "BEEP"
extern const PortBinding SIOMPorts[];      // "SIOM"
// The keyboard's, bound by the host after the machine's devices (id 0, not in the registry).
extern const PortBinding KeyPorts[];

}  // namespace MachinePortMap
