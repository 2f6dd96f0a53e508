// The machine's I/O map: one PortBinding table per device kind, handed to IIOBus::Connect by
// CPC::CreateDevices.
//
// The bus has 273 ports: 000h-0FFh are the Z80's, 100h-110h the pseudo ports of
// framework/PseudoPort.h. On a port that several devices share, the first device bound heads the
// chain and every later one is inserted behind it, so writes reach the first-bound device first
// and then the others from the most recently bound back; devices are bound in the order
// CPC::CreateDevices creates them.
//
// A device's table names its functions by the index enums of its class. A device that joins
// the machine adds its table here, in creation order.
#pragma once

#include <cstdint>

#include "framework/Device.h"
#include "framework/PseudoPort.h"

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
