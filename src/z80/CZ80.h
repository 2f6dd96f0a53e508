// CZ80: the main CPU, an interpreter of the Z80 instruction set run in clock-counted slices.
//
//   Device "CPU1". Out functions (index: function, what the data means):
//     0 Reset         data ignored; the machine binds it to SystemReset (108h)
//     1 SetInterrupt  the maskable interrupt line, non-zero = requested (a level); CPUInterrupt
//     2 NMI           data ignored; bound nowhere in this machine
//   No in functions. Saved state: 64 bytes, version 1 (layout at StoreState).
//
//   Memory: two page tables of 64 x 1 KB (readPages, writePages) that the memory manager fills;
//   a page is host memory or a handler. Instructions are fetched from a window over the current
//   page and the neighbouring pages that continue the same host memory (integer PC, one bound
//   test); the next fetch rebuilds it when the PC leaves it or moves below it, and the memory
//   manager drops it on every read remap (a bank switch, a reset that frees extended RAM).
//   Ports: IOBus, port number AND 0xFF.
//   Flags are kept lazily: arithmetic stores its operands and a mask of flags still to compute.
//   One dispatch (Z80Tables.cpp, Execute) expands the main handlers in place, for the run loop
//   and for single instructions alike; the CB and ED forms go through tables.
//
//   The maskable interrupt is sampled only at the start of a run (after its first instruction),
//   after the instruction that follows EI, after the instruction that follows an OUT, and in
//   HALT. IM 0 executes the vector byte as an opcode, IM 1 calls 0038h, IM 2 calls the word at
//   I x 256 + vector. The vector is read from the interrupt-acknowledge port of the bus.
//
//   Clock counts are this machine's own (RET 4, RST 4, LD (nn),HL 22, DJNZ 10/5, ...); an
//   instruction's clocks are added after its last memory or port access.
//
//   The count is base + (countdown << count shift): shift 0 in a normal run, 1 in a half-speed
//   run, where every CPU clock counts as two units. Bit 1 of the wait state (SetWait) is kept
//   and saved but drives nothing. A HALT given as the IM 0 vector halts on the interrupted
//   instruction (bit 2 of the wait state), which runs once the CPU is woken. Not modelled: the
//   internal WZ register (its effect on bits 3 and 5 of F after BIT n,(HL)).
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "framework/Device.h"
#include "framework/MemoryManager.h"

class IOBus;

class CZ80 final : public Device {
  // Word accesses inside a page are single host loads and stores of the Z80's own byte order.
  static_assert(std::endian::native == std::endian::little);

 public:
  // Each 16-bit register in the low half of its slot, the upper half 0.
  struct Registers {
    uint32_t af, hl, de, bc, ix, iy, sp;
    uint32_t af2, hl2, de2, bc2;
    uint32_t pc;   // written only for the state block; GetPC has the live value
    uint8_t i;
    uint8_t r;     // incremented on every opcode fetch, all 8 bits
    uint8_t r7;    // last value written by LD R,A; its bit 7 is what LD A,R reports
    uint8_t im;    // interrupt mode 0-2
    uint8_t iff1, iff2;
  };

  static constexpr uint32_t kStateSize = 64;
  static constexpr uint8_t kStateVersion = 1;

  explicit CZ80(uint32_t id);
  ~CZ80() override;

  // memory, when given, is the manager that fills the page tables: the CPU listens to its read
  // remaps so that the fetch window never outlives a mapping. intAckPort is read for the vector.
  bool Init(MemoryManager* memory, IOBus* bus, uint32_t intAckPort);

  // Runs about `clocks` clocks (at least one instruction, whatever the request) and returns the
  // clocks executed, never negative: more than asked by the last instruction's overrun, less
  // only when a sync-port access ended the run early.
  int32_t Run(int32_t clocks);
  // Ends the run in progress once that many more clocks have been counted.
  void Stop(int32_t clocks);
  // Executes one instruction, resolves the flags and returns the instruction's clocks.
  int32_t ExecuteOne();
  // Runs until the count reaches `stop` with every CPU clock counting two units, as a run that
  // began at `start`; returns the units since `start`. Nothing in the machine calls it.
  int32_t RunUntilHalfSpeed(int32_t stop, int32_t start);
  // Run, with the budget tested only after every fourth instruction; the same run start,
  // running-CPU marker and result as Run. Nothing in the machine calls it.
  int32_t RunInBatches(int32_t clocks);
  // Bit 1 of the wait state: stored in the state block, consulted by nothing.
  void SetWait(bool wait) { waitState = wait ? (waitState | kWaitBit) : (waitState & ~kWaitBit); }

  int32_t GetClockCount() const {
    return int32_t(base + (uint32_t(countdown) << countShift));
  }
  uint32_t GetPC() const {
    assert(pc <= 0xFFFF);
    return pc;
  }
  void SetPC(uint32_t newPC);
  // Resolves every pending flag and returns AF (F in the low byte).
  uint32_t GetFlags();

  // Out functions, in the order of the port table.
  enum OutIndex : uint8_t { OutReset, OutSetInterrupt, OutNMI };
  static void Reset(IDevice* device, uint32_t port, uint32_t data);
  static void SetInterrupt(IDevice* device, uint32_t port, uint32_t data);
  static void NMI(IDevice* device, uint32_t port, uint32_t data);

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override { return kStateSize; }
  bool StoreState(uint8_t* block) override;
  bool RestoreState(const uint8_t* block) override;

  // Read directly by the register monitor; F is complete only after GetFlags.
  Registers regs = {};
  MemoryPage readPages[64] = {};
  MemoryPage writePages[64] = {};

  // The CPU whose run is in progress (null between runs) and the count at which it began.
  static CZ80* runningCPU;
  static int32_t runStartCount;

 private:
  using Handler = void (*)(CZ80& z);
  using CBHandler = void (*)(CZ80& z, uint32_t address);
  // The instruction handlers (Z80Tables.cpp) and the tables of the CB and ED forms.
  struct Ops;
  static const CBHandler cbTable[256];  // CB op and DD/FD CB d op, given the operand's address
  static const Handler edTable[256];

  // F bits and the pending mask (bit 3 of the mask selects the 16-bit operand pair).
  enum : uint8_t {
    CF = 0x01, NF = 0x02, PF = 0x04, XF = 0x08, HF = 0x10, YF = 0x20, ZF = 0x40, SF = 0x80,
    kPair16 = 0x08,
    kArith = SF | ZF | HF | PF | CF,
  };
  enum FollowOnKind : uint8_t { kFollowNone = 0, kFollowEI = 1, kFollowOut = 2 };
  // Wait state bits. A HALT given as the IM 0 vector is not in memory: the CPU waits on the
  // interrupted instruction instead, and fetches HALT there until it is woken.
  enum : uint32_t { kHalted = 1, kWaitBit = 2, kHaltedInPlace = 4 };

  void ResetCPU();
  // What the dispatch does after an instruction: return (one instruction), go on while the
  // countdown is negative, or go on in batches, until a HALT or a sync port cuts the run and
  // testing the countdown only after every fourth instruction.
  enum GoOn : uint8_t { kOnce, kLoopEach, kLoopBatches };
  // The variants of a run: whether it opens with one instruction and an interrupt sample
  // whatever its budget, the count shift, and the loop.
  struct RunKind {
    bool firstStep;
    uint8_t shift;
    GoOn loop;
  };
  static constexpr RunKind kPlainRun{true, 0, kLoopEach};
  static constexpr RunKind kBatchedRun{true, 0, kLoopBatches};
  static constexpr RunKind kHalfSpeedRun{false, 1, kLoopEach};
  // The one run: from `start` (the count at which the run counts as begun) up to `stop`;
  // returns the units of the count since `start`.
  template <RunKind K>
  int32_t RunCore(uint32_t stop, uint32_t start);
  // Budgets the run up to `stop` (or an earlier Stop) at the given count shift; false when
  // nothing is left to run.
  bool Budget(uint32_t stop, uint32_t shift);
  // The one dispatch of the main opcodes (Z80Tables.cpp): counts the opcode in R and runs it
  // under index mode M (0 HL, 1 IX, 2 IY), then, in a loop, the instructions after it; the hot
  // loop of every run.
  template <GoOn G, int M = 0>
  void Execute(uint32_t op);
  void Step() { ExecuteOpcode(Fetch()); }
  void ExecuteOpcode(uint32_t op) { Execute<kOnce>(op); }
  void CheckInterrupt();
  void CheckInterruptAfterOut() {
    if (regs.iff1 && intLine) FollowOn(kFollowOut);
  }
  void FollowOn(FollowOnKind kind);
  bool FollowEI();
  bool FollowOut();
  void Halt();
  void LeaveHalt();
  bool SyncPortAccess(uint32_t port);

  // Fetch window. The fast path is one bound test: the PC never lies below the window's start
  // while the window is in use (every move backwards checks it), so the end alone decides. The
  // PC is always a 16-bit address and the window ends at FFFFh at the latest (that last byte is
  // fetched through the slow path, which wraps), so PC + 1 can never pass 4 GB.
  [[gnu::always_inline]] uint8_t Fetch() {
    if (pc < windowEnd) return fetchBase[pc++];
    return FetchSlow();
  }
  uint8_t FetchSlow();
  [[gnu::always_inline]] uint32_t FetchWord() {
    if (pc + 1 < windowEnd) {
      const uint32_t w = Load16(fetchBase + pc);
      pc += 2;
      return w;
    }
    return FetchWordSlow();
  }
  uint32_t FetchWordSlow();
  // Every move of the PC that may go backwards: below the window's start the window is given
  // up, and the next fetch rebuilds it. A target past the end is caught by the next fetch.
  [[gnu::always_inline]] void MovePC(uint32_t newPC) {
    newPC &= 0xFFFF;
    pc = newPC;
    if (newPC < windowStart) windowEnd = 0;
  }
  [[gnu::always_inline]] void Jump(uint32_t target) { MovePC(target); }
  void Refetch() { SetPC(GetPC()); }
  // Drops the fetch window: the next fetch reads the page table again and rebuilds it.
  void DropWindow() {
    fetchBase = nullptr;
    windowStart = 0;
    windowEnd = 0;
  }
  static void OnReadRemap(void* inst, const MemoryManager* detached);

  // Memory.
  static uint32_t Load16(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
  }
  [[gnu::always_inline]] uint32_t Read8(uint32_t a) {
    a &= 0xFFFF;
    const MemoryPage& p = readPages[a >> 10];
    if (!p.func) return p.memory[a & 0x3FF];
    return p.read(p.inst, a) & 0xFF;
  }
  [[gnu::always_inline]] void Write8(uint32_t a, uint32_t v) {
    a &= 0xFFFF;
    const MemoryPage& p = writePages[a >> 10];
    if (!p.func) p.memory[a & 0x3FF] = uint8_t(v);
    else p.write(p.inst, a, v & 0xFF);
  }
  [[gnu::always_inline]] uint32_t Read16(uint32_t a) {
    a &= 0xFFFF;
    const MemoryPage& p = readPages[a >> 10];
    uint32_t o = a & 0x3FF;
    if (!p.func && o < 0x3FF) return Load16(p.memory + o);
    return Read16Slow(a);
  }
  uint32_t Read16Slow(uint32_t a);  // handler page or across pages: high byte first
  [[gnu::always_inline]] void Write16(uint32_t a, uint32_t v) {
    a &= 0xFFFF;
    const MemoryPage& p = writePages[a >> 10];
    uint32_t o = a & 0x3FF;
    if (!p.func && o < 0x3FF) {
      const uint16_t w = uint16_t(v);
      std::memcpy(p.memory + o, &w, 2);
      return;
    }
    Write16Slow(a, v);
  }
  void Write16Slow(uint32_t a, uint32_t v);  // handler page or across pages: low byte first
  [[gnu::always_inline]] void Push(uint32_t v) {
    regs.sp = (regs.sp - 2) & 0xFFFF;
    Write16(regs.sp, v);
  }
  [[gnu::always_inline]] uint32_t Pop() {
    uint32_t v = Read16(regs.sp);
    regs.sp = (regs.sp + 2) & 0xFFFF;
    return v;
  }

  // Ports.
  uint32_t InPort(uint32_t port);
  void OutPort(uint32_t port, uint32_t data);

  [[gnu::always_inline]] void Clock(int32_t clocks) { countdown += clocks; }

  // Lazy flags.
  uint8_t F() const { return uint8_t(regs.af); }
  void SetF(uint32_t f) { regs.af = (regs.af & 0xFF00) | (f & 0xFF); }
  uint8_t A() const { return uint8_t(regs.af >> 8); }
  void SetA(uint32_t a) { regs.af = (regs.af & 0x00FF) | (a & 0xFF) << 8; }
  // Each resolver computes one pending flag from the stored operands (doubled, carry in bit 0).
  int32_t PendingSum() const {
    return (pending & kPair16) ? (subtract ? first16 - second16 : first16 + second16)
                               : (subtract ? first8 - second8 : first8 + second8);
  }
  void SetFlag(uint8_t flag, bool on) {
    SetF(on ? (F() | flag) : (F() & ~flag));
    pending &= ~flag;
  }
  void ResolveC() {
    bool c;
    if (pending & kPair16)
      c = subtract ? first16 < second16 : ((first16 + second16) >> 17) & 1;
    else
      c = subtract ? first8 < second8 : ((first8 + second8) >> 9) & 1;
    SetFlag(CF, c);
  }
  void ResolveZ() {
    SetFlag(ZF, (PendingSum() & ((pending & kPair16) ? 0x1FFFE : 0x1FE)) == 0);
  }
  void ResolveS() { SetFlag(SF, (PendingSum() >> ((pending & kPair16) ? 16 : 8)) & 1); }
  void ResolveH() {
    bool h;
    if (pending & kPair16) {
      int32_t a = first16 & 0x1FFF, b = second16 & 0x1FFF;
      h = subtract ? a < b : ((a + b) >> 13) & 1;
    } else {
      int32_t a = first8 & 0x1F, b = second8 & 0x1F;
      h = subtract ? a < b : ((a + b) >> 5) & 1;
    }
    SetFlag(HF, h);
  }
  void ResolvePV() {
    bool p16 = pending & kPair16;
    int32_t a = p16 ? first16 : first8, b = p16 ? second16 : second8;
    int32_t sum = PendingSum();
    int32_t v = subtract ? (sum ^ a) & (a ^ b) : (sum ^ a) & ~(a ^ b);
    SetFlag(PF, (v >> (p16 ? 16 : 8)) & 1);
  }
  bool TestC() {
    if (pending & CF) ResolveC();
    return F() & CF;
  }
  bool TestZ() {
    if (pending & ZF) ResolveZ();
    return F() & ZF;
  }
  bool TestS() {
    if (pending & SF) ResolveS();
    return F() & SF;
  }
  bool TestH() {
    if (pending & HF) ResolveH();
    return F() & HF;
  }
  bool TestPV() {
    if (pending & PF) ResolvePV();
    return F() & PF;
  }
  void LoadF(uint32_t f) {  // POP AF, EX AF,AF': F exactly as loaded
    SetF(f);
    pending = 0;
    xySource = uint8_t(f);
  }

  static const uint8_t FlagTable[256];  // S, Z and even parity of each byte value

  // Clock: count = base + (countdown << countShift); during a run base is the stop count.
  uint32_t base = 0;
  int32_t countdown = 0;
  uint32_t countShift = 0;       // 1 while a half-speed run is in progress
  uint32_t stopCount = 0;
  uint32_t runStart = 0;
  bool runCut = false;           // a HALT or a sync port ended the run before its budget

  // Fetch window: addresses [windowStart, windowEnd) are host memory, the byte at address a is
  // fetchBase[a]; windowEnd is 0 when there is no window (a handler page, or given up).
  uint32_t pc = 0;               // fetch position, 0000h-FFFFh
  uint32_t windowStart = 0;
  uint32_t windowEnd = 0;
  const uint8_t* fetchBase = nullptr;

  MemoryManager* memory = nullptr;  // whose read remaps drop the fetch window
  IOBus* bus = nullptr;
  uint32_t intAckPort = 0;
  int32_t intLine = 0;           // non-zero = maskable interrupt requested
  uint32_t waitState = 0;        // bit 0: halted; bit 1: SetWait; bit 2: kHaltedInPlace

  uint8_t pending = 0;           // flags still to compute from the operand pair
  uint8_t subtract = 0;          // the pending operation was a subtraction
  uint8_t xySource = 0;          // F bits 3 and 5 come from this byte
  int32_t first16 = 0, second16 = 0;  // doubled operands, carry in bit 0
  int32_t first8 = 0, second8 = 0;

  bool followOnActive = false;   // an EI or after-OUT follow-on is executing its instruction
  FollowOnKind followOnDeferred = kFollowNone;
};
