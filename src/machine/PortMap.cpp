/*
 * Lists, for each device, which bus ports reach which of its functions. CPC::CreateDevices passes
 * these tables to IOBus::Connect together with the device, and each entry names a direction, a
 * port and a position in that device's own function tables. A port may appear in several tables,
 * so one guest write can reach several devices, and the same number can mean unrelated things for
 * input and output. Ports from 100h up are pseudo ports that carry signals between devices, such
 * as reset, interrupts and tape bytes, over the same bus.
 */
#include "machine/PortMap.h"

#include "display/CRTC.h"
#include "display/Screen.h"
#include "machine/Base.h"
#include "machine/Beep.h"
#include "machine/Calendar.h"
#include "machine/INTC.h"
#include "machine/KanjiROM.h"
#include "machine/Key.h"
#include "machine/Memory.h"
#include "machine/PD8257.h"
#include "machine/SIO.h"
#include "sound/OPNIF.h"
#include "storage/Cmt.h"

namespace MachinePortMap {

using namespace PC8801;

namespace {
// The function number is an index, not a pointer: PD8257::OutWriteMode is 3 and selects the fourth
// entry of that device's out table. Ports are 16 bits wide because the pseudo ports exceed FFh.
constexpr PortBinding In(uint32_t port, uint8_t func) { return {uint16_t(port), BindIn, func}; }
constexpr PortBinding Out(uint32_t port, uint8_t func) { return {uint16_t(port), BindOut, func}; }
// The binding kind marks the end, not the port, since port 00h is a real port used by the CRTC and
// key tables. A table without this entry would be read past its end.
constexpr PortBinding kEnd = {0, BindEnd, 0};

// The CPU's out functions in the order of its port tables.
constexpr uint8_t kCPUOutReset = 0;
constexpr uint8_t kCPUOutSetInterrupt = 1;
}  // namespace

// CPUInterrupt is the port CPC gives the interrupt controller to signal the CPU. The answer
// travels the other way, through IntAcknowledge in INTCPorts.
const PortBinding CPUPorts[] = {
    Out(SystemReset, kCPUOutReset),
    Out(CPUInterrupt, kCPUOutSetInterrupt),  // NMI is bound nowhere
    kEnd,
};

// These are the read sides of ports whose writes go elsewhere: writes to 30h and 31h reach the
// screen, with the tape also on 30h and the memory on 31h. A read of 40h is shared between devices
// by bit: 1, 3 and 5 here, 2 from the tape and 4 from the calendar.
const PortBinding BasePorts[] = {
    Out(SystemReset, Base::OutReset),
    Out(VRTCNotify, Base::OutOnVerticalRetrace),
    In(0x30, Base::InReadDipSwitch1),
    In(0x31, Base::InReadDipSwitch2),
    In(0x40, Base::InReadSystemStatus),  // bits 1, 3, 5
    In(0x6E, Base::InReadClockMode),     // bit 7
    kEnd,
};

// Even ports are addresses and odd ports are counts. The controller works out the channel from the
// port number, so moving a pair to other ports would also change its channel.
const PortBinding DMACPorts[] = {
    Out(SystemReset, PD8257::OutReset),
    Out(0x60, PD8257::OutWriteAddress),  // channel 0
    Out(0x61, PD8257::OutWriteCount),
    Out(0x62, PD8257::OutWriteAddress),  // channel 1
    Out(0x63, PD8257::OutWriteCount),
    Out(0x64, PD8257::OutWriteAddress),  // channel 2: the text rows
    Out(0x65, PD8257::OutWriteCount),
    Out(0x66, PD8257::OutWriteAddress),  // channel 3: autoload source of channel 2
    Out(0x67, PD8257::OutWriteCount),
    Out(0x68, PD8257::OutWriteMode),
    In(0x60, PD8257::InReadAddress),
    In(0x61, PD8257::InReadCount),
    In(0x62, PD8257::InReadAddress),
    In(0x63, PD8257::InReadCount),
    In(0x64, PD8257::InReadAddress),
    In(0x65, PD8257::InReadCount),
    In(0x66, PD8257::InReadAddress),
    In(0x67, PD8257::InReadCount),
    In(0x68, PD8257::InReadStatus),
    kEnd,
};

// Port 33h is shared with the memory and the screen, so the value CPC::Reset writes there reaches
// all three. The outputs at 00h-02h do not clash with the key rows, which are inputs.
const PortBinding CRTCPorts[] = {
    Out(SystemReset, CRTC::OutReset),
    Out(0x50, CRTC::OutWrite),  // parameters
    Out(0x51, CRTC::OutWrite),  // commands
    In(0x50, CRTC::InReadStatus),
    In(0x51, CRTC::InReadParameter),
    Out(0x00, CRTC::OutWritePCG),  // PCG data
    Out(0x01, CRTC::OutWritePCG),  // PCG address low
    Out(0x02, CRTC::OutWritePCG),  // PCG address high and control
    Out(0x33, CRTC::OutSelectFontBank),
    kEnd,
};

// Not every register reads back here. A read of 31h goes to BasePorts and returns a DIP switch,
// and the four plane-select ports 5Ch-5Fh have a single read port, 5Ch.
const PortBinding MemoryPorts[] = {
    Out(SystemReset, Memory::OutReset),
    Out(0x31, Memory::OutSetROMMode),
    Out(0x32, Memory::OutSetMemoryControl),
    Out(0x33, Memory::OutSetN80V2Control),
    Out(0x34, Memory::OutSetALUOperation),
    Out(0x35, Memory::OutSetALUControl),
    Out(0x5C, Memory::OutSelectPlane),  // plane 0
    Out(0x5D, Memory::OutSelectPlane),  // plane 1
    Out(0x5E, Memory::OutSelectPlane),  // plane 2
    Out(0x5F, Memory::OutSelectPlane),  // main RAM
    Out(0x70, Memory::OutSetTextWindow),
    Out(0x71, Memory::OutSelectExtensionROM),
    Out(0x78, Memory::OutAdvanceTextWindow),
    Out(0x99, Memory::OutSelectCDBIOS),
    Out(0xE2, Memory::OutSetERAMEnable),
    Out(0xE3, Memory::OutSetERAMBank),
    Out(0xF0, Memory::OutSetDictionaryBank),
    Out(0xF1, Memory::OutSetDictionaryEnable),
    Out(VRTCNotify, Memory::OutOnVerticalRetrace),
    In(0x32, Memory::InGetMemoryControl),
    In(0x33, Memory::InGetN80V2Control),
    In(0x5C, Memory::InGetPlane),
    In(0x70, Memory::InGetTextWindow),
    In(0x71, Memory::InGetExtensionROM),
    In(0xE2, Memory::InGetERAMEnable),
    In(0xE3, Memory::InGetERAMBank),
    kEnd,  // SetWaitControl is bound nowhere
};

// Both kanji ROMs are the same class, told apart only by their ports, four higher for the second.
// Neither table has a SystemReset entry, so a machine reset sends them nothing.
const PortBinding Kanji1Ports[] = {
    Out(0xE8, CKanjiROM::OutSetAddressLow),
    Out(0xE9, CKanjiROM::OutSetAddressHigh),
    In(0xE8, CKanjiROM::InReadDataLow),
    In(0xE9, CKanjiROM::InReadDataHigh),
    kEnd,
};

const PortBinding Kanji2Ports[] = {
    Out(0xEC, CKanjiROM::OutSetAddressLow),
    Out(0xED, CKanjiROM::OutSetAddressHigh),
    In(0xEC, CKanjiROM::InReadDataLow),
    In(0xED, CKanjiROM::InReadDataHigh),
    kEnd,
};

// Ports 30h to 33h are also bound by other devices, so a change to the screen's handling must not
// assume it is the sole listener. The seven ports 55h-5Bh share one function, leaving the port
// number to tell the entries apart.
const PortBinding ScreenPorts[] = {
    Out(SystemReset, Screen::OutReset),
    Out(0x30, Screen::OutSetTextColumns),
    Out(0x31, Screen::OutSetDisplayMode),
    Out(0x32, Screen::OutSetPaletteMode),
    Out(0x33, Screen::OutSetExtendedMode),
    Out(0x52, Screen::OutSetBackground),
    Out(0x53, Screen::OutSetLayerMask),
    Out(0x54, Screen::OutSetPaletteZero),
    Out(0x55, Screen::OutSetPaletteEntry),
    Out(0x56, Screen::OutSetPaletteEntry),
    Out(0x57, Screen::OutSetPaletteEntry),
    Out(0x58, Screen::OutSetPaletteEntry),
    Out(0x59, Screen::OutSetPaletteEntry),
    Out(0x5A, Screen::OutSetPaletteEntry),
    Out(0x5B, Screen::OutSetPaletteEntry),
    kEnd,
};

// Eight request lines share one function, one pseudo port each, so a device raises its interrupt
// by writing to its own line's port. IntAcknowledge is the port CPC hands to the CPU's Init.
const PortBinding INTCPorts[] = {
    Out(SystemReset, INTC::OutReset),
    Out(0x100, INTC::OutSetRequestLine),
    Out(0x101, INTC::OutSetRequestLine),
    Out(0x102, INTC::OutSetRequestLine),
    Out(0x103, INTC::OutSetRequestLine),
    Out(0x104, INTC::OutSetRequestLine),
    Out(0x105, INTC::OutSetRequestLine),
    Out(0x106, INTC::OutSetRequestLine),
    Out(0x107, INTC::OutSetRequestLine),
    Out(0xE4, INTC::OutSetLevelMask),
    Out(0xE6, INTC::OutSetSourceMask),
    In(IntAcknowledge, INTC::InAcknowledge),
    kEnd,
};

// Bound only when the host supplies a tape. TapeRequest is how the serial interfaces ask for data,
// and 21h is the control port of the cassette interface, which the tape listens to as well.
const PortBinding TapePorts[] = {
    Out(TapeRequest, CCmt::OutRequestData),
    Out(0x21, CCmt::OutSnoopControl),
    Out(0x30, CCmt::OutWriteSystemControl),
    Out(SystemReset, CCmt::OutReset),
    In(0x40, CCmt::InReadCarrier),  // bit 2
    kEnd,
};

// TapeToSIO closes the loop with the tape: CPC gives that port to the tape's Init, and bytes
// written to it arrive at this receiver.
const PortBinding SIOPorts[] = {
    Out(SystemReset, C8251::OutReset),
    Out(0x20, C8251::OutWriteData),
    Out(0x21, C8251::OutWriteControl),
    Out(TapeToSIO, C8251::OutReceiveByte),
    In(0x20, C8251::InReadData),
    In(0x21, C8251::InReadStatus),
    kEnd,
};

// The mask port must agree with the SetMaskPort(0x32, 0x80) call in CPC. Port 32h is also a memory
// and screen register, so a write there acts on all three.
const PortBinding OPN1Ports[] = {
    Out(SystemReset, OPNIF::kOutReset),
    Out(0x32, OPNIF::kOutMask),
    Out(0x44, OPNIF::kOutAddress0),
    Out(0x45, OPNIF::kOutData0),
    Out(0x46, OPNIF::kOutAddress1),
    Out(0x47, OPNIF::kOutData1),
    Out(RealChipSync, OPNIF::kOutSync),
    In(0x44, OPNIF::kInStatus0),
    In(0x45, OPNIF::kInData0),
    In(0x46, OPNIF::kInStatus1),
    In(0x47, OPNIF::kInData1),
    kEnd,
};

// Unlike the first board, the ports are not consecutive: AAh is the mask port, so the second
// address and data pair sits at ACh and ADh.
const PortBinding OPN2Ports[] = {
    Out(SystemReset, OPNIF::kOutReset),
    Out(0xAA, OPNIF::kOutMask),
    Out(0xA8, OPNIF::kOutAddress0),
    Out(0xA9, OPNIF::kOutData0),
    Out(0xAC, OPNIF::kOutAddress1),
    Out(0xAD, OPNIF::kOutData1),
    In(0xA8, OPNIF::kInStatus0),
    In(0xA9, OPNIF::kInData0),
    In(0xAC, OPNIF::kInStatus1),
    In(0xAD, OPNIF::kInData1),
    kEnd,  // no real-chip sync: only the first board drives a real chip
};

// Writes to 40h go to the beeper too, so both devices see each value and pick out their own bits.
const PortBinding CalendarPorts[] = {
    Out(SystemReset, Calender::OutReset),
    Out(0x10, Calender::OutSetCommand),
    Out(0x40, Calender::OutSetStrobeClock),
    In(0x40, Calender::InReadDataOut),  // bit 4
    kEnd,
};

// No SystemReset entry: at reset the beeper gets its lines from the 0 that CPC::Reset writes to
// 40h.
const PortBinding BeepPorts[] = {
    Out(0x40, Beep::OutSetLines),
    kEnd,
};

const PortBinding SIOMPorts[] = {
    Out(SystemReset, C8251::OutReset),
    Out(0xC2, C8251::OutWriteData),
    Out(0xC3, C8251::OutWriteControl),
    In(0xC2, C8251::InReadData),
    In(0xC3, C8251::InReadStatus),
    kEnd,  // its receive function is bound nowhere
};

// One function serves all sixteen rows, with the port number as the only difference between them.
const PortBinding KeyPorts[] = {
    Out(SystemReset, CKey::OutReset),
    Out(VRTCNotify, CKey::OutOnVerticalRetrace),
    In(0x00, CKey::InReadRow),
    In(0x01, CKey::InReadRow),
    In(0x02, CKey::InReadRow),
    In(0x03, CKey::InReadRow),
    In(0x04, CKey::InReadRow),
    In(0x05, CKey::InReadRow),
    In(0x06, CKey::InReadRow),
    In(0x07, CKey::InReadRow),
    In(0x08, CKey::InReadRow),
    In(0x09, CKey::InReadRow),
    In(0x0A, CKey::InReadRow),
    In(0x0B, CKey::InReadRow),
    In(0x0C, CKey::InReadRow),
    In(0x0D, CKey::InReadRow),
    In(0x0E, CKey::InReadRow),
    In(0x0F, CKey::InReadRow),
    kEnd,
};

}  // namespace MachinePortMap
