#include "z80/CZ80.h"

#include <cassert>

#include "framework/IOBus.h"

CZ80* CZ80::runningCPU = nullptr;
int32_t CZ80::runStartCount = 0;

namespace {

// What an unbound page table holds until the memory manager fills it.
uint32_t OpenBusRead(void*, uint32_t) { return 0xFF; }
void OpenBusWrite(void*, uint32_t, uint32_t) {}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

CZ80::CZ80(uint32_t id) : Device(id) {
  for (MemoryPage& p : readPages) {
    p.read = OpenBusRead;
    p.inst = nullptr;
    p.func = 1;
  }
  for (MemoryPage& p : writePages) {
    p.write = OpenBusWrite;
    p.inst = nullptr;
    p.func = 1;
  }
}

CZ80::~CZ80() {
  if (memory) memory->RemoveReadRemapListener(this);
}

// The reset chain resets the CPU before the memory, and a memory reset may free the extended
// RAM the window was on: every read remap drops the window, so the next fetch (the first one
// after a reset) reads the new map.
void CZ80::OnReadRemap(void* inst, const MemoryManager* detached) {
  CZ80& z = *static_cast<CZ80*>(inst);
  z.DropWindow();
  if (detached && detached == z.memory) z.memory = nullptr;
}

bool CZ80::Init(MemoryManager* manager, IOBus* ioBus, uint32_t ackPort) {
  if (memory && memory != manager) memory->RemoveReadRemapListener(this);
  memory = manager;
  if (memory) memory->SetReadRemapListener(&CZ80::OnReadRemap, this);
  bus = ioBus;
  intAckPort = ackPort;
  base = 0;
  countdown = 0;
  countShift = 0;
  ResetCPU();
  return true;
}

void CZ80::ResetCPU() {
  regs = {};
  pending = 0;
  subtract = 0;
  xySource = 0;
  first16 = second16 = first8 = second8 = 0;
  intLine = 0;
  waitState = 0;
  base = 0;  // the countdown is kept: the count restarts from the last run's overrun
  followOnDeferred = kFollowNone;
  SetPC(0);
}

// --- running -------------------------------------------------------------------------------

bool CZ80::Budget(uint32_t stop, uint32_t shift) {
  // A Stop made during the first instruction may have brought the end forward.
  if (int32_t(stopCount - stop) < 0) stop = stopCount;
  const uint32_t now = uint32_t(GetClockCount());
  const int32_t n = int32_t(stop - now);
  if (n <= 0) return false;
  // Whole clocks, rounded up; the count stays where it is.
  const int32_t steps = int32_t((uint32_t(n) + (1u << shift) - 1) >> shift);
  countShift = shift;
  countdown = -steps;
  base = now + (uint32_t(steps) << shift);
  stopCount = stop;
  runCut = false;
  return true;
}

template <CZ80::RunKind K>
[[gnu::always_inline]] inline int32_t CZ80::RunCore(uint32_t stop, uint32_t start) {
  runningCPU = this;
  runStart = start;
  runStartCount = int32_t(start);
  stopCount = stop;
  if constexpr (K.firstStep) {
    Step();
    CheckInterrupt();
  }
  if (Budget(stop, K.shift)) {
    Execute<K.loop>(Fetch());
    if constexpr (K.shift != 0) {
      // Back to whole units, the count unchanged, so that single steps count one unit a clock.
      base += uint32_t(countdown) << K.shift;
      countdown = 0;
      countShift = 0;
    }
  }
  runningCPU = nullptr;
  return int32_t(uint32_t(GetClockCount()) - start);
}

int32_t CZ80::Run(int32_t clocks) {
  const uint32_t start = uint32_t(GetClockCount());
  return RunCore<kPlainRun>(start + uint32_t(clocks), start);
}

int32_t CZ80::RunInBatches(int32_t clocks) {
  const uint32_t start = uint32_t(GetClockCount());
  return RunCore<kBatchedRun>(start + uint32_t(clocks), start);
}

int32_t CZ80::RunUntilHalfSpeed(int32_t stop, int32_t start) {
  return RunCore<kHalfSpeedRun>(uint32_t(stop), uint32_t(start));
}

// The run then ends after that many more units of the count (whole clocks, rounded up).
void CZ80::Stop(int32_t clocks) {
  const uint32_t now = uint32_t(GetClockCount());
  const int32_t steps = (clocks + (1 << countShift) - 1) >> countShift;
  countdown = -steps;
  base = now + (uint32_t(steps) << countShift);
  stopCount = now + uint32_t(clocks);
}

int32_t CZ80::ExecuteOne() {
  uint32_t before = uint32_t(GetClockCount());
  Step();
  GetFlags();
  return int32_t(uint32_t(GetClockCount()) - before);
}

// HALT stays on itself. With the line set it samples the interrupt and spins at 64 clocks a
// step; with the line at 0 the rest of the budget counts as executed. The count never moves
// backwards, and a step with no budget left still takes the HALT's 4 clocks, so that a halted
// CPU asked for 0 clocks goes on advancing the machine's time.
void CZ80::Halt() {
  if (waitState & kHaltedInPlace) {
    waitState = kHalted | kHaltedInPlace;
    windowEnd = 0;  // the next fetch is the HALT again (FetchSlow)
  } else {
    MovePC(pc - 1);
    waitState = kHalted;
  }
  if (intLine) {
    CheckInterrupt();
    Clock(64);
  } else if (countdown < 0) {
    countdown = 0;  // the count jumps to the stop
    runCut = true;
  } else {
    Clock(4);
  }
}

// --- interrupts ----------------------------------------------------------------------------

// A halted CPU resumes past its HALT, or, halted in place, at the instruction it waited on.
void CZ80::LeaveHalt() {
  if (!(waitState & kHalted)) return;
  if (!(waitState & kHaltedInPlace)) MovePC(pc + 1);
  waitState = 0;
}

void CZ80::CheckInterrupt() {
  if (!regs.iff1 || !intLine) return;
  regs.iff1 = regs.iff2 = 0;
  LeaveHalt();
  uint32_t vector = bus->In(intAckPort) & 0xFF;
  switch (regs.im) {
    case 0:  // the vector is executed as an opcode, normally an RST
      if (vector == 0x76) waitState = kHaltedInPlace;  // HALT: wait here, PC not moved back
      ExecuteOpcode(vector);
      Clock(13);
      break;
    case 1:
      Push(GetPC());
      Jump(0x0038);
      Clock(13);
      break;
    default:
      Push(GetPC());
      Jump(Read16(uint32_t(regs.i) << 8 | vector));
      Clock(19);
      break;
  }
}

// EI and the after-OUT check run the next instruction before they sample the interrupt. When
// that instruction itself wants a follow-on (EI after OUT, DD FB, OUT after EI, an IM 0 vector
// that is EI), it only records it here and this loop runs it, so a chain of such instructions
// never nests. The samples still due at the end of the chain are merged into one. A chain stops
// when the run's budget is used up; the rest then runs as ordinary steps.
void CZ80::FollowOn(FollowOnKind kind) {
  if (followOnActive) {
    followOnDeferred = kind;
    return;
  }
  followOnActive = true;
  bool enable = false;  // an EI of the chain still has to set IFF1 and IFF2
  bool check = false;   // a sample of an outer link of the chain is still due
  for (;;) {
    followOnDeferred = kFollowNone;
    bool sample = kind == kFollowEI ? FollowEI() : FollowOut();
    if (kind == kFollowEI) enable = true;
    if (followOnDeferred == kFollowNone) {
      if (enable) {
        regs.iff1 = regs.iff2 = 1;
        enable = false;
      }
      if (sample || check) {
        check = false;
        CheckInterrupt();
      }
      if (followOnDeferred == kFollowNone) break;
    } else {
      check = true;
    }
    if (countdown >= 0) {
      if (followOnDeferred == kFollowEI) enable = true;
      if (enable) regs.iff1 = regs.iff2 = 1;
      break;
    }
    kind = followOnDeferred;
  }
  followOnDeferred = kFollowNone;
  followOnActive = false;
}

// The instruction after EI; the interrupt is then sampled.
bool CZ80::FollowEI() {
  ExecuteOpcode(Fetch());  // always unprefixed: after DD FB the index mode is over
  return true;
}

// After an OUT with an interrupt pending: one more instruction, unless it is another OUT.
bool CZ80::FollowOut() {
  if (!regs.iff1 || !intLine) return false;
  uint32_t op = Fetch();
  if (op == 0xD3) {
    MovePC(pc - 1);
    return false;
  }
  if (op == 0xED) {
    uint32_t b = Fetch();
    if ((b & 0xC7) == 0x41 || (b & 0xE7) == 0xA3) {
      MovePC(pc - 2);
      return false;
    }
    MovePC(pc - 1);
  }
  ExecuteOpcode(op);
  return true;
}

void CZ80::SetInterrupt(IDevice* device, uint32_t, uint32_t data) {
  static_cast<CZ80*>(device)->intLine = int32_t(data);
}

void CZ80::NMI(IDevice* device, uint32_t, uint32_t) {
  CZ80& z = *static_cast<CZ80*>(device);
  z.LeaveHalt();
  z.regs.iff2 = z.regs.iff1;
  z.regs.iff1 = 0;
  z.Push(z.GetPC());
  z.Clock(11);
  z.Jump(0x0066);
}

void CZ80::Reset(IDevice* device, uint32_t, uint32_t) { static_cast<CZ80*>(device)->ResetCPU(); }

const IDevice::PortTables* CZ80::GetPortTables() const {
  static const OutFunction outs[] = {Reset, SetInterrupt, NMI};
  static const PortTables tables = {nullptr, outs};
  return &tables;
}

// --- fetch window and ports ----------------------------------------------------------------

void CZ80::SetPC(uint32_t newPC) {
  newPC &= 0xFFFF;
  pc = newPC;
  waitState &= ~kHaltedInPlace;  // the PC moved away from where it waited
  // A window that every read remap drops is never stale: inside it nothing is to rebuild.
  if (memory && newPC >= windowStart && newPC < windowEnd) return;
  const MemoryPage* const t = readPages;
  uint32_t first = newPC >> 10, last = first;
  if (t[first].func) {
    DropWindow();
    return;
  }
  // The window spans the neighbouring pages that continue the same host memory (RAM mapped in
  // one piece), so that code crossing their boundaries keeps the fast fetch.
  auto continues = [t](uint32_t lo) {
    return !t[lo].func && !t[lo + 1].func &&
           uintptr_t(t[lo].memory) + 1024 == uintptr_t(t[lo + 1].memory);
  };
  while (first > 0 && continues(first - 1)) --first;
  while (last < 63 && continues(last)) ++last;
  windowStart = first << 10;
  windowEnd = last == 63 ? 0xFFFF : (last + 1) << 10;  // FFFFh itself by the slow path
  // Indexed by the address itself; built as an integer, it is only ever used inside the window.
  fetchBase = reinterpret_cast<const uint8_t*>(uintptr_t(t[first].memory) - windowStart);
}

// The fetch position left the window (or the page is a handler): rebuild it for the PC.
uint8_t CZ80::FetchSlow() {
  if (waitState & kHaltedInPlace) return 0x76;  // the HALT it waits on is not in memory
  SetPC(pc);
  if (pc < windowEnd) return fetchBase[pc++];
  const uint32_t a = pc;
  pc = (a + 1) & 0xFFFF;
  return uint8_t(Read8(a));
}

// The slow halves of the word helpers, kept out of line so that the run loop stays small.
uint32_t CZ80::FetchWordSlow() {
  uint32_t lo = Fetch();
  return lo | uint32_t(Fetch()) << 8;
}

uint32_t CZ80::Read16Slow(uint32_t a) {
  uint32_t hi = Read8(a + 1);
  return Read8(a) | hi << 8;
}

void CZ80::Write16Slow(uint32_t a, uint32_t v) {
  Write8(a, v);
  Write8(a + 1, v >> 8);
}

uint32_t CZ80::InPort(uint32_t port) { return bus->In(port & 0xFF) & 0xFF; }

void CZ80::OutPort(uint32_t port, uint32_t data) {
  bus->Out(port & 0xFF, data & 0xFF);
  Refetch();  // the write may have switched the bank under the PC
}

// A sync port is touched only at the very start of a run: later in a run the run ends here
// and the instruction is executed again first thing in the next one.
bool CZ80::SyncPortAccess(uint32_t) {
  if (runningCPU != this || int32_t(uint32_t(GetClockCount()) - runStart) <= 1) return true;
  base += uint32_t(countdown) << countShift;
  countdown = 0;
  runCut = true;
  MovePC(pc - 2);
  return false;
}

// --- flags and state -----------------------------------------------------------------------

uint32_t CZ80::GetFlags() {
  SetF((F() & ~(XF | YF)) | (xySource & (XF | YF)));
  if (pending & kArith) {
    if (pending & CF) ResolveC();
    if (pending & ZF) ResolveZ();
    if (pending & SF) ResolveS();
    if (pending & HF) ResolveH();
    if (pending & PF) ResolvePV();
  }
  pending = 0;
  return regs.af;
}

// Block: 12 x uint32 AF HL DE BC IX IY SP AF' HL' DE' BC' PC, then I, R, R7, IM, IFF1, IFF2,
// 2 spare, interrupt line, wait state, bits-3/5 source, version, int32 clock base.
bool CZ80::StoreState(uint8_t* block) {
  GetFlags();
  regs.pc = GetPC();
  const uint32_t slots[12] = {regs.af,  regs.hl,  regs.de,  regs.bc,  regs.ix,  regs.iy,
                              regs.sp,  regs.af2, regs.hl2, regs.de2, regs.bc2, regs.pc};
  for (int k = 0; k < 12; ++k) Put32(block + 4 * k, slots[k] & 0xFFFF);
  block[48] = regs.i;
  block[49] = regs.r;
  block[50] = regs.r7;
  block[51] = regs.im;
  block[52] = regs.iff1;
  block[53] = regs.iff2;
  block[54] = block[55] = 0;
  block[56] = uint8_t(intLine);
  block[57] = uint8_t(waitState);
  block[58] = xySource;
  block[59] = kStateVersion;
  Put32(block + 60, base);
  return true;
}

bool CZ80::RestoreState(const uint8_t* block) {
  if (block[59] != kStateVersion) return false;
  uint32_t* slots[12] = {&regs.af,  &regs.hl,  &regs.de,  &regs.bc,  &regs.ix,  &regs.iy,
                         &regs.sp,  &regs.af2, &regs.hl2, &regs.de2, &regs.bc2, &regs.pc};
  for (int k = 0; k < 12; ++k) *slots[k] = Get32(block + 4 * k) & 0xFFFF;
  regs.i = block[48];
  regs.r = block[49];
  regs.r7 = block[50];
  regs.im = block[51] <= 2 ? block[51] : 2;
  regs.iff1 = block[52] != 0;
  regs.iff2 = block[53] != 0;
  intLine = block[56];
  waitState = block[57];
  xySource = block[58];
  base = Get32(block + 60);
  pending = 0;  // F holds the stored flags as they are
  // No window: the first fetch goes through the page table and builds it.
  pc = regs.pc;
  DropWindow();
  return true;
}
