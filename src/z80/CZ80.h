// CZ80: the main CPU, an interpreter of the Z80 instruction set run in clock-counted slices.
//
//   Device "CPU1". Out functions (index: function, what the data means):
//     0 Reset         data ignored; the machine binds it to SystemReset (108h)
//     1 SetInterrupt  the maskable interrupt line, non-zero = requested (a level); CPUInterrupt
//     2 NMI           data ignored; bound nowhere in this machine
//   No in functions. Saved state: 64 bytes, version 1 (layout at StoreState).
//
//   Memory: two page tables of 64 x 1 KB (readPages, writePages) that the memory manager fills;
//   a page is host memory or a handler. Instructions are fetched from a window on the current
//   page (page memory + integer PC); the window is rebuilt when the PC leaves it, on jumps below
//   it, and after every OUT (a port write may switch banks). Ports: IOBus, port number AND 0xFF.
//   Flags are kept lazily: arithmetic stores its operands and a mask of flags still to compute.
//
//   The maskable interrupt is sampled only at the start of a run (after its first instruction),
//   after the instruction that follows EI, after the instruction that follows an OUT, and in
//   HALT. IM 0 executes the vector byte as an opcode, IM 1 calls 0038h, IM 2 calls the word at
//   I x 256 + vector. The vector is read from the interrupt-acknowledge port of the bus.
//
//   Clock counts are this machine's own (RET 4, RST 4, LD (nn),HL 22, DJNZ 10/5, ...); an
//   instruction's clocks are added after its last memory or port access.
//
//   Not implemented: the half-speed and batched runs, the wait line (nothing drives them); the
//   internal WZ register (its effect on bits 3 and 5 of F after BIT n,(HL) is not modelled).
#pragma once

#include <cstdint>

#include "framework/Device.h"
#include "framework/MemoryManager.h"

class IOBus;

class CZ80 final : public Device {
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

  int32_t GetClockCount() const { return int32_t(base + uint32_t(countdown)); }
  uint32_t GetPC() const { return pc & 0xFFFF; }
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
  using IndexCBHandler = void (*)(CZ80& z, uint32_t address);
  // The instruction handlers (Z80Tables.cpp) and their dispatch tables.
  struct Ops;
  static const Handler mainTable[3][256];     // unprefixed, with DD (IX), with FD (IY)
  static const Handler cbTable[256];
  static const IndexCBHandler indexCBTable[256];
  static const Handler edTable[256];

  // F bits and the pending mask (bit 3 of the mask selects the 16-bit operand pair).
  enum : uint8_t {
    CF = 0x01, NF = 0x02, PF = 0x04, XF = 0x08, HF = 0x10, YF = 0x20, ZF = 0x40, SF = 0x80,
    kPair16 = 0x08,
    kArith = SF | ZF | HF | PF | CF,
  };
  enum FollowOnKind : uint8_t { kFollowNone = 0, kFollowEI = 1, kFollowOut = 2 };

  void ResetCPU();
  void Step() { ExecuteOpcode(Fetch()); }
  void ExecuteOpcode(uint32_t op) {
    ++regs.r;
    mainTable[0][op](*this);
  }
  void CheckInterrupt();
  void CheckInterruptAfterOut() {
    if (regs.iff1 && intLine) FollowOn(kFollowOut);
  }
  void FollowOn(FollowOnKind kind);
  bool FollowEI();
  bool FollowOut();
  void Halt();
  bool SyncPortAccess(uint32_t port);

  // Fetch window.
  uint8_t Fetch() {
    uint32_t offset = pc - windowStart;
    if (offset < windowSize) {
      ++pc;
      return windowMem[offset];
    }
    return FetchSlow();
  }
  uint8_t FetchSlow();
  uint32_t FetchWord() {
    uint32_t offset = pc - windowStart;
    if (offset + 1 < windowSize) {
      pc += 2;
      return windowMem[offset] | uint32_t(windowMem[offset + 1]) << 8;
    }
    uint32_t lo = Fetch();
    return lo | uint32_t(Fetch()) << 8;
  }
  // A target off the window is caught by the next fetch.
  void Jump(uint32_t target) { pc = target & 0xFFFF; }
  void Refetch() { SetPC(GetPC()); }
  // Drops the fetch window: the next fetch reads the page table again and rebuilds it.
  void DropWindow() {
    windowMem = nullptr;
    windowStart = 0;
    windowSize = 0;
  }
  static void OnReadRemap(void* inst, const MemoryManager* detached);

  // Memory.
  uint32_t Read8(uint32_t a) {
    a &= 0xFFFF;
    const MemoryPage& p = readPages[a >> 10];
    if (!p.func) return p.memory[a & 0x3FF];
    return p.read(p.inst, a) & 0xFF;
  }
  void Write8(uint32_t a, uint32_t v) {
    a &= 0xFFFF;
    const MemoryPage& p = writePages[a >> 10];
    if (!p.func) p.memory[a & 0x3FF] = uint8_t(v);
    else p.write(p.inst, a, v & 0xFF);
  }
  uint32_t Read16(uint32_t a) {
    a &= 0xFFFF;
    const MemoryPage& p = readPages[a >> 10];
    uint32_t o = a & 0x3FF;
    if (!p.func && o < 0x3FF) return p.memory[o] | uint32_t(p.memory[o + 1]) << 8;
    uint32_t hi = Read8(a + 1);
    return Read8(a) | hi << 8;
  }
  void Write16(uint32_t a, uint32_t v) {
    a &= 0xFFFF;
    const MemoryPage& p = writePages[a >> 10];
    uint32_t o = a & 0x3FF;
    if (!p.func && o < 0x3FF) {
      p.memory[o] = uint8_t(v);
      p.memory[o + 1] = uint8_t(v >> 8);
      return;
    }
    Write8(a, v);
    Write8(a + 1, v >> 8);
  }
  void Push(uint32_t v) {
    regs.sp = (regs.sp - 2) & 0xFFFF;
    Write16(regs.sp, v);
  }
  uint32_t Pop() {
    uint32_t v = Read16(regs.sp);
    regs.sp = (regs.sp + 2) & 0xFFFF;
    return v;
  }

  // Ports.
  uint32_t InPort(uint32_t port);
  void OutPort(uint32_t port, uint32_t data);

  void Clock(int32_t clocks) { countdown += clocks; }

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

  // Clock: count = base + countdown; during a run base is the stop count.
  uint32_t base = 0;
  int32_t countdown = 0;
  uint32_t stopCount = 0;
  uint32_t runStart = 0;

  // Fetch window: bytes [windowStart, windowStart + windowSize) of the address space are
  // windowMem[0 .. windowSize); windowSize is 0 on a handler page.
  uint32_t pc = 0;               // fetch position; may step off the window, masked on rebuild
  uint32_t windowStart = 0;
  uint32_t windowSize = 0;
  const uint8_t* windowMem = nullptr;

  MemoryManager* memory = nullptr;  // whose read remaps drop the fetch window
  IOBus* bus = nullptr;
  uint32_t intAckPort = 0;
  int32_t intLine = 0;           // non-zero = maskable interrupt requested
  uint32_t waitState = 0;        // bit 0: halted

  uint8_t pending = 0;           // flags still to compute from the operand pair
  uint8_t subtract = 0;          // the pending operation was a subtraction
  uint8_t xySource = 0;          // F bits 3 and 5 come from this byte
  int32_t first16 = 0, second16 = 0;  // doubled operands, carry in bit 0
  int32_t first8 = 0, second8 = 0;

  bool followOnActive = false;   // an EI or after-OUT follow-on is executing its instruction
  FollowOnKind followOnDeferred = kFollowNone;
};
