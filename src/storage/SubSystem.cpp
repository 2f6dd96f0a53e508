/*
 * Joins the main and sub CPUs through two cross-connected 8255 ports and gives the sub CPU its ROM
 * and RAM. A byte written to one side stays in that side's latch, and the other side sees it when
 * it reads an input port, so no data is copied between them. Init connects to the memory manager
 * before InitMemory maps the pages, because mapping needs the owner number. InSubC counts reads of
 * the sub side's port C, and IsActive turns false once the count reaches its limit.
 */
#include "storage/SubSystem.h"

#include <cstring>
#include <new>

#include "framework/FileIO.h"
#include "framework/MemoryManager.h"

namespace PC8801 {

namespace {

constexpr uint32_t kIdleLimit = 200;

uint8_t SwapNibbles(uint8_t v) { return uint8_t(v << 4 | v >> 4); }

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The place in each array is the function's number, so inserting an entry shifts the numbers of
// those after it.
const InFunction kInFunctions[] = {
    SubSystem::ReadZero,  // 0
    SubSystem::InMainA,   // 1
    SubSystem::InMainB,   // 2
    SubSystem::InMainC,   // 3
    SubSystem::InSubA,    // 4
    SubSystem::InSubB,    // 5
    SubSystem::InSubC,    // 6
};
const OutFunction kOutFunctions[] = {
    SubSystem::Reset,           // 0
    SubSystem::OutMainA,        // 1
    SubSystem::OutMainB,        // 2
    SubSystem::OutMainC,        // 3
    SubSystem::OutMainControl,  // 4
    SubSystem::OutSubA,         // 5
    SubSystem::OutSubB,         // 6
    SubSystem::OutSubC,         // 7
    SubSystem::OutSubControl,   // 8
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

SubSystem* Self(IDevice* device) { return static_cast<SubSystem*>(device); }

}  // namespace

// --- the 8255 ------------------------------------------------------------------------------

void PIO8255::Reset() {
  portA = portB = portC = 0;
  WriteControl(0);
}

void PIO8255::WriteControl(uint8_t data) {
  // Bit 7 clear means a command for one bit of port C: 0x0D sets bit 6, and 0x0C clears it.
  if (!(data & 0x80)) {
    // Bit set/reset of port C.
    const uint8_t bit = uint8_t(1u << ((data >> 1) & 7));
    portC = (data & 1) ? uint8_t(portC | bit) : uint8_t(portC & ~bit);
    return;
  }
  // A mode word clears the latches, so port values must be written after it. A mask bit of 1 marks
  // an input: 0x91 makes port A and the low half of port C inputs and leaves the rest as outputs.
  portA = portB = portC = 0;
  maskA = (data & 0x10) ? 0xFF : 0;
  maskB = (data & 0x02) ? 0xFF : 0;
  maskC = uint8_t(((data & 0x08) ? 0xF0 : 0) | ((data & 0x01) ? 0x0F : 0));
}

// Input bits come from the partner and output bits read back the side's own latch. A is wired to
// the other side's B.
uint8_t PIO8255::ReadA() const { return uint8_t((partner->portB & maskA) | (portA & ~maskA)); }
uint8_t PIO8255::ReadB() const { return uint8_t((partner->portA & maskB) | (portB & ~maskB)); }
uint8_t PIO8255::ReadC() const {
  // The halves of port C are crossed: a partner latch of 0x12 is seen as 0x21, and with only the
  // high half as input, 0x20 is taken from it and the low half from this side.
  return uint8_t((SwapNibbles(partner->portC) & maskC) | (portC & ~maskC));
}

// --- the board -----------------------------------------------------------------------------

SubSystem::SubSystem(uint32_t id) : Device(id) {
  mainSide.partner = &subSide;
  subSide.partner = &mainSide;
  mainSide.Reset();
  subSide.Reset();
}

SubSystem::~SubSystem() {
  // Disconnecting comes before the delete because the mapped pages point into this memory. A
  // failed Connect leaves a negative number, which must not be disconnected.
  if (memoryManager && ownerID >= 0) memoryManager->Disconnect(ownerID);
  delete[] memory;
}

const IDevice::PortTables* SubSystem::GetPortTables() const { return &kPortTables; }

bool SubSystem::Init(IMemoryManager* mm) {
  memoryManager = mm;
  ownerID = mm ? mm->Connect(this, false) : -1;
  if (ownerID < 0) return false;
  if (!InitMemory()) return false;
  mainSide.partner = &subSide;
  subSide.partner = &mainSide;
  return true;
}

bool SubSystem::InitMemory() {
  // A second Init reuses the block, but its RAM is cleared and the ROM loaded again.
  if (!memory) {
    memory = new (std::nothrow) uint8_t[kMemorySize];
    if (!memory) return false;
  }
  std::memset(memory + kReadDummy, 0xFF, 0x400);
  std::memset(memory + kRAM, 0, kRAMSize);
  LoadROM();
  // The whole 64 KB is first mapped to dummy pages, so unmapped reads give 0xFF and stray writes
  // land in a spare page. ROM and RAM are then laid over them, so this order matters. The ROM area
  // keeps its dummy write mapping, so writes cannot change the ROM.
  for (uint32_t page = 0; page < 0x10000; page += 0x400) {
    memoryManager->MapReadMemory(ownerID, page, 0x400, memory + kReadDummy);
    memoryManager->MapWriteMemory(ownerID, page, 0x400, memory + kWriteDummy);
  }
  memoryManager->MapReadMemory(ownerID, 0x0000, kROMSize, memory);
  memoryManager->MapReadMemory(ownerID, 0x4000, kRAMSize, memory + kRAM);
  memoryManager->MapWriteMemory(ownerID, 0x4000, kRAMSize, memory + kRAM);
  return true;
}

bool SubSystem::LoadROM() {
  std::memset(memory, 0xFF, kROMSize);
  FileIO file;
  if (file.Open("CPC.ROM", FileIO::OpenReadOnly)) {
    file.Seek(0x14000, FileIO::SeekBegin);
    file.Read(memory, kROMSize);
    return true;
  }
  if (file.Open("DISK.ROM", FileIO::OpenReadOnly)) {
    file.Read(memory, kROMSize);
    return true;
  }
  // With no ROM file the sub CPU stops at once with interrupts off. InitMemory ignores the false
  // result, so the board still starts.
  memory[0] = 0xF3;  // DI
  memory[1] = 0x76;  // HALT
  return false;
}

bool SubSystem::IsActive() {
  if (idlePolls >= kIdleLimit) {
    // The count is held at the limit, since a restored state may bring in a larger one.
    idlePolls = kIdleLimit;
    return false;
  }
  return true;
}

uint32_t SubSystem::ReadZero(IDevice* device, uint32_t) {
  Self(device)->Touch();
  return 0;
}

uint32_t SubSystem::InMainA(IDevice* d, uint32_t) { Self(d)->Touch(); return Self(d)->mainSide.ReadA(); }
uint32_t SubSystem::InMainB(IDevice* d, uint32_t) { Self(d)->Touch(); return Self(d)->mainSide.ReadB(); }
uint32_t SubSystem::InMainC(IDevice* d, uint32_t) { Self(d)->Touch(); return Self(d)->mainSide.ReadC(); }
uint32_t SubSystem::InSubA(IDevice* d, uint32_t) { Self(d)->Touch(); return Self(d)->subSide.ReadA(); }
uint32_t SubSystem::InSubB(IDevice* d, uint32_t) { Self(d)->Touch(); return Self(d)->subSide.ReadB(); }
uint32_t SubSystem::InSubC(IDevice* d, uint32_t) {
  SubSystem* s = Self(d);
  // This is the one port read that counts towards idling instead of calling Touch, so a sub CPU
  // that only polls port C reaches the limit after 200 reads.
  if (s->idlePolls < kIdleLimit) s->idlePolls++;
  return s->subSide.ReadC();
}

void SubSystem::Reset(IDevice* d, uint32_t, uint32_t) {
  SubSystem* s = Self(d);
  s->mainSide.Reset();
  s->subSide.Reset();
  s->idlePolls = 0;
}

void SubSystem::OutMainA(IDevice* d, uint32_t, uint32_t v) { Self(d)->Touch(); Self(d)->mainSide.portA = uint8_t(v); }
void SubSystem::OutMainB(IDevice* d, uint32_t, uint32_t v) { Self(d)->Touch(); Self(d)->mainSide.portB = uint8_t(v); }
void SubSystem::OutMainC(IDevice* d, uint32_t, uint32_t v) { Self(d)->Touch(); Self(d)->mainSide.portC = uint8_t(v); }
void SubSystem::OutSubA(IDevice* d, uint32_t, uint32_t v) { Self(d)->Touch(); Self(d)->subSide.portA = uint8_t(v); }
void SubSystem::OutSubB(IDevice* d, uint32_t, uint32_t v) { Self(d)->Touch(); Self(d)->subSide.portB = uint8_t(v); }
void SubSystem::OutSubC(IDevice* d, uint32_t, uint32_t v) { Self(d)->Touch(); Self(d)->subSide.portC = uint8_t(v); }

void SubSystem::Control(PIO8255& side, uint8_t& mode, uint32_t data) {
  // Only mode words are remembered. A bit command such as 0x0D would not rebuild the port
  // directions when the state is restored.
  if (data & 0x80) mode = uint8_t(data);
  side.WriteControl(uint8_t(data));
}

void SubSystem::OutMainControl(IDevice* d, uint32_t, uint32_t v) {
  SubSystem* s = Self(d);
  s->Touch();
  Control(s->mainSide, s->mainMode, v);
}

void SubSystem::OutSubControl(IDevice* d, uint32_t, uint32_t v) {
  SubSystem* s = Self(d);
  s->Touch();
  Control(s->subSide, s->subMode, v);
}

// --- saved state ---------------------------------------------------------------------------

bool SubSystem::StoreState(uint8_t* s) {
  if (!memory) return false;
  // The layout is the version at 0, the sub side at 4 to 7, the main side at 8 to 11, the idle
  // count at 12 and RAM from 16. The ROM and the direction masks are not stored.
  Put32(s, kStateVersion);
  s[4] = subSide.portA;
  s[5] = subSide.portB;
  s[6] = subSide.portC;
  s[7] = subMode;
  s[8] = mainSide.portA;
  s[9] = mainSide.portB;
  s[10] = mainSide.portC;
  s[11] = mainMode;
  Put32(s + 12, idlePolls);
  std::memcpy(s + 16, memory + kRAM, kRAMSize);
  return true;
}

bool SubSystem::RestoreState(const uint8_t* s) {
  // A wrong version is refused before anything has been changed.
  if (!memory || Get32(s) != kStateVersion) return false;
  // The mode bytes rebuild the direction masks. They go first because a mode word zeroes the
  // latches, which would wipe port values restored earlier.
  Control(mainSide, mainMode, s[11]);
  Control(subSide, subMode, s[7]);
  subSide.portA = s[4];
  subSide.portB = s[5];
  subSide.portC = s[6];
  mainSide.portA = s[8];
  mainSide.portB = s[9];
  mainSide.portC = s[10];
  idlePolls = Get32(s + 12);
  std::memcpy(memory + kRAM, s + 16, kRAMSize);
  return true;
}

}  // namespace PC8801
