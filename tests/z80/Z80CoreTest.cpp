// The execution core: runs and the clock, HALT, interrupt sampling in every mode, the fetch
// window, sync ports, the state block and the device functions.
#include <array>
#include <functional>
#include <vector>

#include "Z80Fixture.h"
#include "framework/Scheduler.h"

namespace {

class Z80Core : public Z80Fixture {
 protected:
  int32_t Run(int32_t clocks) { return cpu.Run(clocks); }
  void EnableInterrupts(uint8_t im) {
    cpu.regs.iff1 = cpu.regs.iff2 = 1;
    cpu.regs.im = im;
  }
  uint32_t TopOfStack() { return ram[cpu.regs.sp] | ram[(cpu.regs.sp + 1) & 0xFFFF] << 8; }
};

// --- runs and the clock ----------------------------------------------------------------------

TEST_F(Z80Core, RunOfZeroStillExecutesOneInstruction) {
  Load(0, {0x06, 0x12});  // LD B,12h
  EXPECT_EQ(Run(0), 7);
  EXPECT_EQ(cpu.regs.bc, 0x1200u);
  EXPECT_EQ(cpu.GetClockCount(), 7);
  EXPECT_EQ(Run(-50), 4);  // NOP
}

TEST_F(Z80Core, RunCountsTheOverrunOfTheLastInstruction) {
  EXPECT_EQ(Run(100), 100);  // NOPs
  EXPECT_EQ(cpu.GetClockCount(), 100);
  std::fill(ram.begin(), ram.end(), 0x3E);  // LD A,3Eh: 7 clocks
  cpu.SetPC(0);
  EXPECT_EQ(Run(100), 105);
  EXPECT_EQ(cpu.GetClockCount(), 205);
}

TEST_F(Z80Core, RunningCpuAndRunStartAreSetOnlyDuringARun) {
  int32_t seenStart = -1;
  CZ80* seenCpu = nullptr;
  int32_t seenCount = -1;
  ports.onOut = [&](uint32_t, uint32_t) {
    seenCpu = CZ80::runningCPU;
    seenStart = CZ80::runStartCount;
    seenCount = cpu.GetClockCount();
  };
  Run(40);  // 10 NOPs
  Load(0x0028, {0x00, 0xD3, 0x00});
  EXPECT_EQ(CZ80::runningCPU, nullptr);
  Run(100);
  EXPECT_EQ(seenCpu, &cpu);
  EXPECT_EQ(seenStart, 40);
  EXPECT_EQ(seenCount, 44);  // the NOP, not yet the OUT
  EXPECT_EQ(CZ80::runningCPU, nullptr);
}

TEST_F(Z80Core, StopEndsTheRunAfterTheGivenClocks) {
  ports.onOut = [&](uint32_t, uint32_t) { cpu.Stop(20); };
  Load(0x0004, {0xD3, 0x00}, false);  // OUT after four NOPs, at count 16
  // The run ends at 16 + 20; the OUT's own 11 clocks count toward it: 27, 31, 35, 39.
  EXPECT_EQ(Run(1000), 39);
}

TEST_F(Z80Core, StopDuringTheFirstInstructionBringsTheEndForward) {
  ports.onOut = [&](uint32_t, uint32_t) { cpu.Stop(8); };
  Load(0, {0xD3, 0x00});
  EXPECT_EQ(Run(1000), 11);  // the end fell inside the first instruction
}

TEST_F(Z80Core, ClockCountWrapsWithoutTrouble) {
  uint8_t block[CZ80::kStateSize];
  cpu.StoreState(block);
  block[60] = 0xF0;
  block[61] = 0xFF;
  block[62] = 0xFF;
  block[63] = 0x7F;  // base 7FFFFFF0h
  ASSERT_TRUE(cpu.RestoreState(block));
  EXPECT_EQ(Run(100), 100);
  EXPECT_EQ(cpu.GetClockCount(), int32_t(0x7FFFFFF0u + 100u));
}

// --- run modes and the wait bit ------------------------------------------------------------

TEST_F(Z80Core, HalfSpeedRunCountsEveryClockAsTwoUnits) {
  struct Case {
    uint8_t fill;
    int32_t units, expected;
    uint32_t pc;
    const char* what;
  };
  const Case cases[] = {
      {0x00, 200, 200, 25, "NOPs: 25 of 4 clocks"},
      {0x3E, 100, 112, 16, "LD A,n: 8 of 7 clocks, the last one's overrun counted double"},
      {0x00, 1, 8, 1, "one unit still runs a whole instruction"},
      {0x00, 0, 0, 0, "no units: nothing runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(ram.begin(), ram.end(), c.fill);
    cpu.SetPC(0);
    const int32_t start = cpu.GetClockCount();
    EXPECT_EQ(cpu.RunUntilHalfSpeed(start + c.units, start), c.expected);
    EXPECT_EQ(cpu.GetClockCount() - start, c.expected);
    EXPECT_EQ(cpu.GetPC(), c.pc);
    EXPECT_EQ(CZ80::runningCPU, nullptr);
  }
  std::fill(ram.begin(), ram.end(), 0x00);
  cpu.SetPC(0);
  EXPECT_EQ(Run(100), 100);  // a normal run after it counts one unit a clock
  EXPECT_EQ(cpu.GetPC(), 25u);
  EXPECT_EQ(cpu.ExecuteOne(), 4);
}

// Devices see a run in progress, counted in units from the given start, and Stop counts units.
TEST_F(Z80Core, HalfSpeedRunIsARunForTheDevices) {
  CZ80* seenCpu = nullptr;
  int32_t seenStart = -1, seenCount = -1;
  ports.onOut = [&](uint32_t, uint32_t) {
    seenCpu = CZ80::runningCPU;
    seenStart = CZ80::runStartCount;
    seenCount = cpu.GetClockCount();
    cpu.Stop(20);
  };
  Load(0x0004, {0xD3, 0x00}, false);  // OUT after four NOPs
  const int32_t start = cpu.GetClockCount();
  // OUT at 32 units; it ends the run 20 units on (10 clocks), which its own 11 clocks pass.
  EXPECT_EQ(cpu.RunUntilHalfSpeed(start + 1000, start - 6), 6 + 32 + 22);
  EXPECT_EQ(seenCpu, &cpu);
  EXPECT_EQ(seenStart, start - 6);
  EXPECT_EQ(seenCount, start + 32);
}

// RunInBatches executes what Run executes and at most the rest of a batch of four further.
TEST_F(Z80Core, BatchedRunFollowsRunAndEndsWithinThreeInstructions) {
  // LD B,5; INC B; ADD A,B; PUSH BC; POP DE; JR 0000h: 7, 4, 4, 11, 10 and 12 clocks.
  Load(0, {0x06, 0x05, 0x04, 0x80, 0xC5, 0xD1, 0x18, 0xF8});
  cpu.regs.sp = 0x8000;
  auto registers = [&] {
    std::vector<uint8_t> block = State();
    block.resize(59);  // registers, flags, interrupt state; not the clock
    return block;
  };
  struct Case {
    int32_t budget;
    bool interrupt;
  };
  const Case cases[] = {{0, false}, {1, false}, {10, false}, {37, false},
                        {100, false}, {1001, false}, {50, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    cpu.SetPC(0);
    if (c.interrupt) {
      EnableInterrupts(1);
      SetInterruptLine(1);
    }
    const std::vector<uint8_t> initial = State();
    const std::vector<uint8_t> memory(ram);
    const int32_t byRun = Run(c.budget);
    const std::vector<uint8_t> afterRun = State();
    ASSERT_TRUE(cpu.RestoreState(initial.data()));
    ram = memory;
    const int32_t batched = cpu.RunInBatches(c.budget);
    EXPECT_EQ(CZ80::runningCPU, nullptr);
    const std::vector<uint8_t> afterBatches = registers();
    ASSERT_TRUE(cpu.RestoreState(afterRun.data()));
    int32_t extra = 0;
    int steps = 0;
    while (steps < 3 && registers() != afterBatches) {
      extra += cpu.ExecuteOne();
      ++steps;
    }
    EXPECT_EQ(registers(), afterBatches) << "not within three instructions of Run";
    EXPECT_EQ(batched, byRun + extra);
    SetInterruptLine(0);
    cpu.regs.iff1 = cpu.regs.iff2 = 0;
  }
  Load(0x0100, {0x76});  // HALT with the line low ends both at once, with the whole budget
  EXPECT_EQ(cpu.RunInBatches(100), 100);
  EXPECT_EQ(cpu.GetPC(), 0x0100u);
}

TEST_F(Z80Core, WaitBitIsKeptInTheStateBlockAndStopsNothing) {
  cpu.SetWait(true);
  EXPECT_EQ(Run(40), 40);  // NOPs run on
  EXPECT_EQ(cpu.GetPC(), 10u);
  const std::vector<uint8_t> waiting = State();
  EXPECT_EQ(waiting[57], 2);
  cpu.SetWait(false);
  EXPECT_EQ(State()[57], 0);
  ASSERT_TRUE(cpu.RestoreState(waiting.data()));
  EXPECT_EQ(State()[57], 2);
  Load(0x000A, {0x76}, false);  // HALT sets the whole word to 1
  Run(10);
  EXPECT_EQ(State()[57], 1);
}

// --- HALT ------------------------------------------------------------------------------------

TEST_F(Z80Core, HaltWithTheLineLowEndsTheRunAndCountsTheWholeBudget) {
  Load(0, {0x00, 0x76});
  EXPECT_EQ(Run(1000), 1000);
  EXPECT_EQ(cpu.GetPC(), 1u);  // stays on the HALT
  EXPECT_EQ(Run(500), 500);
  EXPECT_EQ(cpu.GetPC(), 1u);
  EXPECT_EQ(State()[57], 1);  // halted
}

TEST_F(Z80Core, HaltWithTheLineSetAndInterruptsOffSpinsAt64Clocks) {
  Load(0, {0x76});
  SetInterruptLine(1);
  EXPECT_EQ(Run(100), 128);
  EXPECT_EQ(cpu.GetPC(), 0u);
  EXPECT_EQ(cpu.ExecuteOne(), 64);
}

// After an overrun, a HALT at the start of the next run used to set the countdown to 0 and so
// move the count backwards; the count only ever grows, and Run never reports a negative count.
TEST_F(Z80Core, HaltNeverMovesTheClockBackwards) {
  Load(0, {0x3E, 0x00, 0x76});  // LD A,0 (7 clocks), HALT
  EXPECT_EQ(Run(5), 7);         // overrun of 2
  int32_t before = cpu.GetClockCount();
  int32_t ran = Run(0);
  EXPECT_GE(ran, 0);
  EXPECT_GE(cpu.GetClockCount(), before);
  for (int32_t request : {-100, 0, 1, 3, 10}) {
    SCOPED_TRACE(request);
    before = cpu.GetClockCount();
    ran = Run(request);
    EXPECT_GE(ran, request > 0 ? request : 1);
    EXPECT_EQ(cpu.GetClockCount() - before, ran);
  }
}

// A halted CPU asked for no clocks still takes the HALT's 4 clocks, so a scheduler that keeps
// asking for 0 (an event that is always due) sees its time advance instead of spinning.
TEST_F(Z80Core, HaltedCpuAskedForNothingStillAdvances) {
  Load(0, {0x76});
  Run(100);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(Run(0), 4);
  EXPECT_EQ(cpu.GetClockCount(), 100 + 400);
}

// A machine's slice loop over the CPU, as the machine runs it: clocks per tick, the remainder
// carried from slice to slice.
class SliceMachine final : public Scheduler {
 public:
  static constexpr int32_t kClocksPerTick = 40;
  explicit SliceMachine(CZ80& cpu) : cpu(cpu) {}
  int32_t RunSlice(int32_t ticks) override {
    int32_t c = cpu.Run(ticks * kClocksPerTick) + remainder;
    remainder = c % kClocksPerTick;
    return c / kClocksPerTick;
  }
  void TruncateSlice(int32_t ticks) override {
    if (CZ80::runningCPU) cpu.Stop(ticks * kClocksPerTick);
  }
  int32_t GetSliceTicks() override {
    int32_t c = remainder;
    if (CZ80::runningCPU) c += cpu.GetClockCount() - CZ80::runStartCount;
    return c / kClocksPerTick;
  }
  CZ80& cpu;
  int32_t remainder = 0;
};

// A device that polls: its event re-arms itself at once, so every slice asks for 0 ticks.
struct Poller final : Device {
  Poller() : Device(DeviceID("POLL")) {}
  static void Fire(IDevice* d, int32_t) {
    auto* self = static_cast<Poller*>(d);
    if (++self->fired < kGiveUp) self->machine->ScheduleEvent(0, self, Fire, 0, false);
  }
  static constexpr int kGiveUp = 100'000;
  SliceMachine* machine = nullptr;
  int fired = 0;
};

TEST_F(Z80Core, SchedulerAdvancesPastAHaltedCpuWhileAnEventIsAlwaysDue) {
  SliceMachine machine(cpu);
  ASSERT_TRUE(machine.Init());
  Poller poller;
  poller.machine = &machine;
  Load(0, {0x76});
  machine.ScheduleEvent(0, &poller, Poller::Fire, 0, false);
  EXPECT_EQ(machine.Advance(10), 10);
  // 4 clocks per empty slice: a tick every 10 slices, 10 ticks in about 100.
  EXPECT_LT(poller.fired, 200);
}

// --- maskable interrupt ----------------------------------------------------------------------

TEST_F(Z80Core, InterruptRequestedBetweenRunsIsTakenAfterTheFirstInstruction) {
  cpu.regs.sp = 0x8000;
  EnableInterrupts(1);
  Load(0x1000, {0x00, 0x00, 0x00});
  SetInterruptLine(1);
  EXPECT_EQ(Run(0), 4 + 13);
  EXPECT_EQ(cpu.GetPC(), 0x0038u);
  EXPECT_EQ(TopOfStack(), 0x1001u);
  EXPECT_EQ(cpu.regs.iff1, 0);
  EXPECT_EQ(cpu.regs.iff2, 0);
  EXPECT_EQ(cpu.regs.r, 1);  // the acceptance itself does not count
}

TEST_F(Z80Core, LineRaisedInsideARunIsTakenAtTheStartOfTheNext) {
  EnableInterrupts(1);
  cpu.regs.sp = 0x8000;
  ports.onIn = [&](uint32_t) { SetInterruptLine(1); };
  Load(0, {0x00, 0xDB, 0x00});  // NOP; IN A,(00h) raises the line; NOPs
  EXPECT_EQ(Run(100), 103);     // 4 + 11 + 22 NOPs
  EXPECT_EQ(cpu.GetPC(), 25u);
  EXPECT_EQ(cpu.regs.iff1, 1);
  Run(0);
  EXPECT_EQ(cpu.GetPC(), 0x0038u);
  EXPECT_EQ(TopOfStack(), 26u);
}

TEST_F(Z80Core, InterruptModes) {
  struct Row {
    const char* name;
    uint8_t im;
    uint8_t vector;
    uint32_t target;
    int32_t clocks;  // the NOP, then the acceptance
  };
  const Row rows[] = {
      {"IM 0 executes the vector (RST 28h)", 0, 0xEF, 0x0028, 4 + 13 + 4},
      {"IM 1 calls 0038h whatever the vector", 1, 0x00, 0x0038, 4 + 13},
      {"IM 2 calls the word at I x 256 + vector", 2, 0x42, 0x4567, 4 + 19},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CZ80::Reset(&cpu, 0, 0);
    cpu.regs.sp = 0x8000;
    cpu.regs.i = 0x30;
    ram[0x3042] = 0x67;
    ram[0x3043] = 0x45;
    ports.inValue[kAckPort] = row.vector;
    ports.reads.clear();
    EnableInterrupts(row.im);
    Load(0x2000, {0x00});
    SetInterruptLine(1);
    EXPECT_EQ(cpu.ExecuteOne(), 4);
    int32_t before = cpu.GetClockCount();
    Run(0);
    EXPECT_EQ(cpu.GetClockCount() - before, row.clocks);
    EXPECT_EQ(cpu.GetPC(), row.target);
    EXPECT_EQ(TopOfStack(), 0x2002u);
    EXPECT_EQ(ports.reads, std::vector<uint32_t>{kAckPort});
  }
}

TEST_F(Z80Core, InterruptLineIsALevel) {
  cpu.regs.sp = 0x8000;
  EnableInterrupts(1);
  Load(0x0038, {0xFB, 0xED, 0x4D}, false);  // EI; RETI
  Load(0x1000, {0x00, 0x00, 0x00, 0x00});
  SetInterruptLine(1);
  Run(0);  // NOP, accepted
  EXPECT_EQ(cpu.GetPC(), 0x0038u);
  Run(0);  // EI, RETI, then sampled again: the line is still up
  EXPECT_EQ(cpu.GetPC(), 0x0038u);
  EXPECT_EQ(TopOfStack(), 0x1001u);
  SetInterruptLine(0);
  Run(0);
  EXPECT_EQ(cpu.GetPC(), 0x1001u);
  EXPECT_EQ(cpu.regs.iff1, 1);
}

TEST_F(Z80Core, EiTakesTheInterruptAfterTheFollowingInstruction) {
  cpu.regs.sp = 0x8000;
  cpu.regs.im = 1;
  Load(0x1000, {0x00, 0xFB, 0x00, 0x00});
  SetInterruptLine(1);
  Run(0);  // NOP; interrupts off
  EXPECT_EQ(cpu.GetPC(), 0x1001u);
  EXPECT_EQ(cpu.ExecuteOne(), 4 + 4 + 13);  // EI, NOP, acceptance
  EXPECT_EQ(cpu.GetPC(), 0x0038u);
  EXPECT_EQ(TopOfStack(), 0x1003u);
}

// The usual wait: EI; HALT. The run ends in the HALT; once the line rises the interrupt is
// taken from the HALT and returns past it.
TEST_F(Z80Core, EiThenHaltWaitsForTheInterrupt) {
  cpu.regs.sp = 0x8000;
  cpu.regs.im = 1;
  Load(0x1000, {0xFB, 0x76, 0x00});
  EXPECT_EQ(Run(300), 300);
  EXPECT_EQ(cpu.regs.iff1, 1);
  EXPECT_EQ(cpu.GetPC(), 0x1001u);
  EXPECT_EQ(Run(300), 300);
  SetInterruptLine(1);
  Run(0);
  EXPECT_EQ(cpu.GetPC(), 0x0038u);
  EXPECT_EQ(TopOfStack(), 0x1002u);
}

TEST_F(Z80Core, EiFollowedByDiOrEiDoesNothing) {
  Load(0, {0xFB, 0xF3, 0xFB, 0xFB, 0x00});
  EXPECT_EQ(cpu.ExecuteOne(), 4);
  EXPECT_EQ(cpu.GetPC(), 1u);
  EXPECT_EQ(cpu.regs.iff1, 0);
  cpu.ExecuteOne();  // DI
  cpu.ExecuteOne();  // EI before EI
  EXPECT_EQ(cpu.regs.iff1, 0);
  EXPECT_EQ(cpu.ExecuteOne(), 8);  // EI, NOP
  EXPECT_EQ(cpu.regs.iff1, 1);
  EXPECT_EQ(cpu.regs.iff2, 1);
}

TEST_F(Z80Core, OutFollowedByOutDefersTheInterruptPastBoth) {
  struct Row {
    const char* name;
    std::vector<uint8_t> second;  // the OUT form that follows OUT (00h),A
  };
  const Row rows[] = {
      {"OUT (n),A", {0xD3, 0x01}},
      {"OUT (C),r", {0xED, 0x79}},
      {"OUTI", {0xED, 0xA3}},
      {"OTDR", {0xED, 0xBB}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CZ80::Reset(&cpu, 0, 0);
    ports.outs.clear();
    cpu.regs.sp = 0x8000;
    cpu.regs.bc = 0x0101;
    EnableInterrupts(1);
    SetInterruptLine(1);
    std::fill(ram.begin() + 0x1000, ram.begin() + 0x1010, 0);
    Load(0x1000, {0xD3, 0x00});
    Load(0x1002, {row.second[0], row.second[1]}, false);
    cpu.ExecuteOne();  // the first OUT sees an OUT next and returns
    EXPECT_EQ(cpu.GetPC(), 0x1002u);
    EXPECT_EQ(cpu.regs.iff1, 1);
    cpu.ExecuteOne();  // the second OUT, then the NOP, then the interrupt
    EXPECT_EQ(cpu.GetPC(), 0x0038u);
    EXPECT_EQ(TopOfStack(), 0x1005u);
    EXPECT_EQ(ports.outs.size(), 2u);
  }
}

TEST_F(Z80Core, OutThenOtherInstructionThenInterrupt) {
  cpu.regs.sp = 0x8000;
  EnableInterrupts(1);
  SetInterruptLine(1);
  Load(0x1000, {0xD3, 0x00, 0xED, 0x44, 0x00});  // OUT, NEG
  EXPECT_EQ(cpu.ExecuteOne(), 11 + 8 + 13);
  EXPECT_EQ(TopOfStack(), 0x1004u);
}

TEST_F(Z80Core, InterruptWakesAHaltedCpuPastTheHalt) {
  cpu.regs.sp = 0x8000;
  EnableInterrupts(2);
  cpu.regs.i = 0x40;
  ram[0x4000] = 0x00;
  ram[0x4001] = 0x50;
  Load(0x1000, {0x76});
  EXPECT_EQ(Run(200), 200);
  SetInterruptLine(1);
  Run(0);
  EXPECT_EQ(cpu.GetPC(), 0x5000u);
  EXPECT_EQ(TopOfStack(), 0x1001u);
  EXPECT_EQ(State()[57], 0);  // no longer halted
}

TEST_F(Z80Core, NmiLeavesHaltAndKeepsIff1InIff2) {
  cpu.regs.sp = 0x8000;
  EnableInterrupts(1);
  Load(0x1000, {0x76});
  Run(100);
  int32_t before = cpu.GetClockCount();
  uint8_t r = cpu.regs.r;
  CZ80::NMI(&cpu, 0, 0);
  EXPECT_EQ(cpu.GetClockCount() - before, 11);
  EXPECT_EQ(cpu.GetPC(), 0x0066u);
  EXPECT_EQ(TopOfStack(), 0x1001u);
  EXPECT_EQ(cpu.regs.iff1, 0);
  EXPECT_EQ(cpu.regs.iff2, 1);
  EXPECT_EQ(cpu.regs.r, r);  // acceptance does not count in R
  Load(0x0066, {0xED, 0x45}, false);  // RETN restores IFF1
  cpu.ExecuteOne();
  EXPECT_EQ(cpu.regs.iff1, 1);
  EXPECT_EQ(cpu.GetPC(), 0x1001u);
}

// A HALT given as the IM 0 vector halts on the interrupted instruction, which is not a HALT: it
// is not run while the CPU waits, and the interrupt that wakes it returns to it.
TEST_F(Z80Core, HaltAsTheVectorHaltsOnTheInterruptedInstruction) {
  cpu.regs.sp = 0x8000;
  EnableInterrupts(0);
  ports.inValue[kAckPort] = 0x76;
  Load(0x2000, {0x00, 0x3E, 0x42});  // NOP, then LD A,42h: the interrupted instruction
  SetInterruptLine(1);
  Run(0);  // the NOP, then the vector
  EXPECT_EQ(cpu.GetPC(), 0x2001u);
  EXPECT_EQ(State()[57] & 1, 1);  // halted
  EXPECT_EQ(Run(100), 128);       // line set, interrupts off: 64 clocks a step, in place
  EXPECT_EQ(cpu.GetPC(), 0x2001u);
  SetInterruptLine(0);
  EXPECT_EQ(Run(100), 100);  // line low: the run ends in the halt
  EXPECT_EQ(cpu.GetPC(), 0x2001u);
  EXPECT_EQ(A(), 0x00);

  // Kept through the state block: the restored CPU still waits in place.
  const std::vector<uint8_t> halted = State();
  ASSERT_TRUE(cpu.RestoreState(halted.data()));
  EXPECT_EQ(Run(100), 100);
  EXPECT_EQ(cpu.GetPC(), 0x2001u);
  EXPECT_EQ(A(), 0x00);

  struct Wake {
    const char* what;
    std::function<void()> raise;
    uint32_t target;
  };
  const Wake wakes[] = {
      {"IM 1 interrupt", [&] { EnableInterrupts(1); SetInterruptLine(1); Run(0); }, 0x0038},
      {"NMI", [&] { CZ80::NMI(&cpu, 0, 0); }, 0x0066},
  };
  for (const Wake& w : wakes) {
    SCOPED_TRACE(w.what);
    ASSERT_TRUE(cpu.RestoreState(halted.data()));
    w.raise();
    EXPECT_EQ(cpu.GetPC(), w.target);
    EXPECT_EQ(TopOfStack(), 0x2001u);  // back to the interrupted instruction
    EXPECT_EQ(State()[57], 0);
    Load(w.target, {0xED, 0x45}, false);  // RETN, then the interrupted LD A,42h runs
    SetInterruptLine(0);
    cpu.ExecuteOne();
    EXPECT_EQ(cpu.ExecuteOne(), 7);
    EXPECT_EQ(A(), 0x42);
    cpu.regs.af = 0;
  }
}

// --- follow-ons that used to nest --------------------------------------------------------------

// "DD FB" repeated through memory: each EI would run the next DD FB inside itself.
TEST_F(Z80Core, ChainOfIndexedEiDoesNotNest) {
  for (size_t a = 0; a < ram.size(); a += 2) {
    ram[a] = 0xDD;
    ram[a + 1] = 0xFB;
  }
  cpu.SetPC(0);
  int32_t ran = Run(2'000'000);
  EXPECT_GE(ran, 2'000'000);
  EXPECT_LT(ran, 2'000'100);
  EXPECT_EQ(cpu.regs.iff1, 1);
}

// "OUT (n),A; EI" repeated with an interrupt pending and IFF1 set: each OUT would run the EI
// inside itself and each EI the next OUT. The IM 0 vector EI keeps re-enabling the interrupt
// from inside the sample that accepts it.
TEST_F(Z80Core, ChainOfOutAndEiDoesNotNest) {
  for (size_t a = 0; a + 3 <= ram.size(); a += 3) {
    ram[a] = 0xD3;
    ram[a + 1] = 0x00;
    ram[a + 2] = 0xFB;
  }
  cpu.SetPC(0);
  EnableInterrupts(0);
  ports.inValue[kAckPort] = 0xFB;
  SetInterruptLine(1);
  int32_t ran = Run(2'000'000);
  EXPECT_GE(ran, 2'000'000);
  EXPECT_LT(ran, 2'000'100);
}

// The instruction after DD FB (or DD D3 n) runs unprefixed: LD HL,nn, not LD IX,nn.
TEST_F(Z80Core, InstructionAfterIndexedEiOrOutIsNotIndexed) {
  Load(0, {0xDD, 0xFB, 0x21, 0x34, 0x12});
  EXPECT_EQ(cpu.ExecuteOne(), 4 + 4 + 10);
  EXPECT_EQ(cpu.regs.hl, 0x1234u);
  EXPECT_EQ(cpu.regs.ix, 0u);
  EXPECT_EQ(cpu.regs.iff1, 1);

  CZ80::Reset(&cpu, 0, 0);
  EnableInterrupts(1);
  SetInterruptLine(1);
  cpu.regs.sp = 0x8000;
  Load(0x0100, {0xFD, 0xD3, 0x00, 0x21, 0x78, 0x56});
  cpu.ExecuteOne();  // OUT, then LD HL,nn, then the interrupt
  EXPECT_EQ(cpu.regs.hl, 0x5678u);
  EXPECT_EQ(cpu.regs.iy, 0u);
  EXPECT_EQ(cpu.GetPC(), 0x0038u);
}

// 64 KB of EDh: each undefined ED takes 8 clocks, so the run ends on budget.
TEST_F(Z80Core, MemoryFullOfUndefinedEdStillMovesTheClock) {
  std::fill(ram.begin(), ram.end(), 0xED);
  cpu.SetPC(0);
  EXPECT_EQ(Run(100'000), 100'000);
  EXPECT_EQ(cpu.GetPC(), (100'000u / 8 * 2) & 0xFFFF);
}

// --- fetch window ------------------------------------------------------------------------------

class Z80Pages : public Z80Core {
 protected:
  // Pages 1 and 2 (0400h-0BFFh) from buffers of their own, owned by a second owner.
  void MapOverlay() {
    top = memory.Connect(&top, true);
    memory.MapReadMemory(top, 0x0400, 0x400, pageA.data());
    memory.MapWriteMemory(top, 0x0400, 0x400, pageA.data());
    memory.MapReadMemory(top, 0x0800, 0x400, pageB.data());
  }
  int32_t top = -1;
  std::array<uint8_t, 0x400> pageA{}, pageB{};
};

TEST_F(Z80Pages, InstructionCrossingAPageBoundaryFetchesFromBothPages) {
  MapOverlay();
  pageA[0x3FE] = 0x01;  // LD BC,nn at 07FEh ...
  pageA[0x3FF] = 0x34;
  pageB[0x000] = 0x12;  // ... whose last byte lies in the next page
  pageB[0x001] = 0x3E;  // LD A,n across nothing: then the window is page B
  pageB[0x002] = 0x99;
  cpu.SetPC(0x07FE);
  EXPECT_EQ(cpu.ExecuteOne(), 10);
  EXPECT_EQ(cpu.regs.bc, 0x1234u);
  cpu.ExecuteOne();
  EXPECT_EQ(A(), 0x99);
  EXPECT_EQ(cpu.GetPC(), 0x0803u);
}

TEST_F(Z80Pages, FetchWrapsFromFFFFhToPageZero) {
  Load(0xFFFF, {0x3E, 0x55});  // LD A,55h with its operand at 0000h
  EXPECT_EQ(cpu.ExecuteOne(), 7);
  EXPECT_EQ(A(), 0x55);
  EXPECT_EQ(cpu.GetPC(), 0x0001u);
  Load(0xFFFE, {0x01, 0x22, 0x11});  // word fetch across the wrap
  cpu.ExecuteOne();
  EXPECT_EQ(cpu.regs.bc, 0x1122u);
}

// Jumps, calls, returns and repeating block instructions that cross 0000h or FFFFh leave a 16-bit
// PC, with the window over the whole 64 KB. An IM 0 vector that needs a word operand, taken
// right after, fetches that word at the PC: a PC left past FFFFh made its bound test wrap and
// read 4 GB past the window.
TEST_F(Z80Pages, PcCrossingFFFFhStaysSixteenBitsForTheNextWordFetch) {
  struct Row {
    const char* what;
    uint32_t at;
    std::vector<uint8_t> code;
    uint32_t landing;  // the PC after the instruction
  };
  const Row rows[] = {
      {"JR back across 0000h", 0x0001, {0x18, 0xFC}, 0xFFFF},
      {"JR forward across FFFFh", 0xFFF0, {0x18, 0x20}, 0x0012},
      {"JR NZ back across 0000h", 0x0000, {0x20, 0xF0}, 0xFFF2},
      {"DJNZ back across 0000h", 0x0000, {0x10, 0xFC}, 0xFFFE},
      {"JP FFFFh", 0x1000, {0xC3, 0xFF, 0xFF}, 0xFFFF},
      {"CALL with its operand across FFFFh", 0xFFFE, {0xCD, 0x00, 0x30}, 0x3000},
      {"RET to FFFFh", 0x1000, {0xC9}, 0xFFFF},
      {"RST 38h at FFFFh", 0xFFFF, {0xFF}, 0x0038},
      {"LDIR at FFFFh repeats across 0000h", 0xFFFF, {0xED, 0xB0}, 0xFFFF},
      {"CPIR at FFFFh repeats across 0000h", 0xFFFF, {0xED, 0xB1}, 0xFFFF},
      {"INIR at FFFFh repeats across 0000h", 0xFFFF, {0xED, 0xB2}, 0xFFFF},
      {"OTIR at FFFFh repeats across 0000h", 0xFFFF, {0xED, 0xB3}, 0xFFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CZ80::Reset(&cpu, 0, 0);
    std::fill(ram.begin(), ram.end(), 0x00);
    cpu.regs.sp = 0x8000;
    ram[0x8000] = 0xFF;  // what RET pops
    ram[0x8001] = 0xFF;
    cpu.regs.bc = 0x0203;
    cpu.regs.hl = 0x4000;
    cpu.regs.de = 0x5000;
    ram[0x4000] = 0x01;  // CPIR does not find A = 0 here
    EnableInterrupts(0);
    ports.inValue[kAckPort] = 0xCD;  // CALL nn
    ram[row.landing] = 0x34;  // the vector's operand, unless the code lands on itself
    ram[(row.landing + 1) & 0xFFFF] = 0x12;
    for (size_t k = 0; k < row.code.size(); ++k) ram[(row.at + k) & 0xFFFF] = row.code[k];
    const uint32_t operand = ram[row.landing] | ram[(row.landing + 1) & 0xFFFF] << 8;
    cpu.SetPC(row.at);
    SetInterruptLine(1);
    Run(0);  // the instruction, then the vector
    EXPECT_EQ(cpu.GetPC(), operand);
    EXPECT_EQ(TopOfStack(), (row.landing + 2) & 0xFFFF);
  }
}

// A remap between runs (a reset, a module mapping its pages) reaches the very next fetch, even
// on the page the CPU is looping in; a page change inside the window is no longer needed.
TEST_F(Z80Pages, ARemapOfTheRunningPageReachesTheNextFetch) {
  MapOverlay();
  pageA[0] = 0x18;  // 0400h: JR $
  pageA[1] = 0xFE;
  cpu.SetPC(0x0400);
  Run(100);
  ASSERT_EQ(cpu.GetPC(), 0x0400u);
  pageB[0] = 0x3E;  // LD A,42h
  pageB[1] = 0x42;
  memory.MapReadMemory(top, 0x0400, 0x400, pageB.data());
  EXPECT_EQ(cpu.ExecuteOne(), 7);
  EXPECT_EQ(A(), 0x42);
  memory.UnmapRead(top, 0x0400, 0x400);  // back to the RAM below: NOPs
  EXPECT_EQ(cpu.ExecuteOne(), 4);
  EXPECT_EQ(cpu.GetPC(), 0x0403u);
}

struct HandlerMemory {
  static uint32_t Read(void* inst, uint32_t a) {
    auto* self = static_cast<HandlerMemory*>(inst);
    self->reads.push_back(a);
    return self->bytes[a & 0x3FF];
  }
  static void Write(void* inst, uint32_t a, uint32_t v) {
    auto* self = static_cast<HandlerMemory*>(inst);
    self->writes.push_back({a, v});
    self->bytes[a & 0x3FF] = uint8_t(v);
  }
  std::array<uint8_t, 0x400> bytes{};
  std::vector<uint32_t> reads;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
};

TEST_F(Z80Pages, CodeRunsFromAHandlerPage) {
  HandlerMemory h;
  int32_t id = memory.Connect(&h, true);
  memory.MapReadFunction(id, 0xC000, 0x400, HandlerMemory::Read);
  h.bytes[0] = 0x3E;  // LD A,77h; JP 0400h
  h.bytes[1] = 0x77;
  h.bytes[2] = 0xC3;
  h.bytes[3] = 0x00;
  h.bytes[4] = 0x04;
  cpu.SetPC(0xC000);
  cpu.ExecuteOne();
  cpu.ExecuteOne();
  EXPECT_EQ(A(), 0x77);
  EXPECT_EQ(cpu.GetPC(), 0x0400u);
  EXPECT_EQ(h.reads, (std::vector<uint32_t>{0xC000, 0xC001, 0xC002, 0xC003, 0xC004}));
}

// Word accesses that straddle a page: read high byte first, write low byte first.
TEST_F(Z80Pages, WordAccessAcrossAPageGoesByteByByteInItsOrder) {
  HandlerMemory h;
  int32_t id = memory.Connect(&h, true);
  for (uint32_t page : {0x0000u, 0xFC00u}) {
    memory.MapReadFunction(id, page, 0x400, HandlerMemory::Read);
    memory.MapWriteFunction(id, page, 0x400, HandlerMemory::Write);
  }
  ram[0x0400] = 0xAB;
  h.bytes[0x3FF] = 0xCD;  // 03FFh (and FFFFh)
  // LD HL,(03FFh); LD (FFFFh),HL; LD HL,(FFFFh)
  Load(0x2000, {0x2A, 0xFF, 0x03, 0x22, 0xFF, 0xFF, 0x2A, 0xFF, 0xFF});
  cpu.ExecuteOne();
  EXPECT_EQ(cpu.regs.hl, 0xABCDu);  // the high byte from the RAM page
  cpu.regs.hl = 0x1234;
  cpu.ExecuteOne();
  EXPECT_EQ(h.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0xFFFF, 0x34}, {0x0000, 0x12}}));
  h.reads.clear();
  cpu.ExecuteOne();
  EXPECT_EQ(h.reads, (std::vector<uint32_t>{0x0000, 0xFFFF}));
  EXPECT_EQ(cpu.regs.hl, 0x1234u);
}

TEST_F(Z80Pages, WordInsideAMemoryPageIsOneAccess) {
  Load(0x2000, {0xED, 0x4B, 0xFE, 0x43, 0xED, 0x43, 0x00, 0x50});  // LD BC,(43FEh); LD (5000h),BC
  ram[0x43FE] = 0x11;
  ram[0x43FF] = 0x22;
  cpu.ExecuteOne();
  cpu.ExecuteOne();
  EXPECT_EQ(cpu.regs.bc, 0x2211u);
  EXPECT_EQ(ram[0x5000], 0x11);
  EXPECT_EQ(ram[0x5001], 0x22);
}

// An OUT that switches the bank under the PC: the very next instruction comes from the new
// mapping, although the old window would still hold the page.
TEST_F(Z80Pages, OutThatRemapsTheCurrentPageIsSeenByTheNextFetch) {
  std::array<uint8_t, 0x400> bank{};
  bank[0x002] = 0x3E;  // LD A,42h at 1002h of the new bank
  bank[0x003] = 0x42;
  int32_t id = memory.Connect(&bank, true);
  ports.onOut = [&](uint32_t port, uint32_t) {
    if (port == 0x31) memory.MapReadMemory(id, 0x1000, 0x400, bank.data());
  };
  Load(0x1000, {0xD3, 0x31, 0x3E, 0x11});  // OUT (31h),A; LD A,11h in the old RAM
  cpu.ExecuteOne();
  cpu.ExecuteOne();
  EXPECT_EQ(A(), 0x42);
}

// --- sync ports --------------------------------------------------------------------------------

TEST_F(Z80Core, SyncPortEndsTheRunAndRepeatsTheAccessFirstInTheNextRun) {
  static const PortBinding sync[] = {{0x40, BindSync, 0}, {0, BindEnd, 0}};
  ASSERT_TRUE(bus.Connect(&ports, sync));
  Load(0, {0x00, 0x00, 0xD3, 0x40, 0x00});
  EXPECT_EQ(Run(100), 8);  // two NOPs, then the run ends in front of the OUT
  EXPECT_EQ(cpu.GetPC(), 2u);
  EXPECT_TRUE(ports.outs.empty());
  EXPECT_EQ(cpu.GetClockCount(), 8);
  EXPECT_EQ(Run(11), 11);  // first in the run: it proceeds
  ASSERT_EQ(ports.outs.size(), 1u);
  EXPECT_EQ(ports.outs[0].port, 0x40u);
  EXPECT_EQ(cpu.GetPC(), 4u);
}

// --- state block and device functions -----------------------------------------------------------

TEST_F(Z80Core, StateRoundTripKeepsRegistersFlagsAndClock) {
  Load(0x1234, {0x80});  // ADD A,B leaves its flags pending
  SetAF(0x7F00);
  cpu.regs.bc = 0x0102;
  cpu.regs.de = 0x0304;
  cpu.regs.hl = 0x0506;
  cpu.regs.ix = 0x0708;
  cpu.regs.iy = 0x090A;
  cpu.regs.sp = 0x0B0C;
  cpu.regs.af2 = 0x0D0E;
  cpu.regs.bc2 = 0x0F10;
  cpu.regs.de2 = 0x1112;
  cpu.regs.hl2 = 0x1314;
  cpu.regs.i = 0x15;
  cpu.regs.im = 2;
  cpu.regs.iff2 = 1;
  SetInterruptLine(1);  // stored, not taken: IFF1 is 0
  Run(0);
  std::vector<uint8_t> first = State();
  EXPECT_EQ(first[0], 0x94);  // F fully resolved: S, H, P/V
  EXPECT_EQ(first[1], 0x80);
  EXPECT_EQ(first[44] | first[45] << 8, 0x1235);
  EXPECT_EQ(first[59], 1);

  CZ80 other(DeviceID("CPU1"));
  std::copy(cpu.readPages, cpu.readPages + 64, other.readPages);
  std::copy(cpu.writePages, cpu.writePages + 64, other.writePages);
  other.Init(&memory, &bus, kAckPort);
  Load(0x0000, {0x90}, false);
  other.ExecuteOne();  // pending flags in the CPU that is restored into
  ASSERT_TRUE(other.RestoreState(first.data()));
  std::vector<uint8_t> second(CZ80::kStateSize);
  other.StoreState(second.data());
  EXPECT_EQ(first, second);
  EXPECT_EQ(other.GetPC(), 0x1235u);
  EXPECT_EQ(other.GetFlags(), cpu.GetFlags());
  EXPECT_EQ(second[56], 1);  // the line
  EXPECT_EQ(second[53], 1);  // IFF2
}

TEST_F(Z80Core, RestoreRefusesAnotherVersionAndChangesNothing) {
  cpu.regs.hl = 0x4242;
  std::vector<uint8_t> block = State();
  block[59] = 2;
  block[4] = 0x00;
  EXPECT_FALSE(cpu.RestoreState(block.data()));
  EXPECT_EQ(cpu.regs.hl, 0x4242u);
  EXPECT_EQ(cpu.GetStateSize(), 64u);
}

TEST_F(Z80Core, FetchAfterRestoreGoesThroughThePageTable) {
  Load(0x2000, {0x3E, 0x5A});
  std::vector<uint8_t> block = State();
  block[44] = 0x00;
  block[45] = 0x20;
  ASSERT_TRUE(cpu.RestoreState(block.data()));
  cpu.ExecuteOne();
  EXPECT_EQ(A(), 0x5A);
}

TEST_F(Z80Core, OutFunctionsDriveResetAndTheInterruptLineThroughTheBus) {
  static const PortBinding binding[] = {
      {0x108, BindOut, CZ80::OutReset},
      {0x109, BindOut, CZ80::OutSetInterrupt},
      {0x10C, BindOut, CZ80::OutNMI},
      {0, BindEnd, 0}};
  ASSERT_TRUE(bus.Connect(&cpu, binding));
  EXPECT_EQ(cpu.GetID(), 0x31555043u);
  cpu.regs.sp = 0x8000;
  EnableInterrupts(1);
  bus.Out(0x109, 1);
  Load(0x1000, {0x00});
  Run(0);
  EXPECT_EQ(cpu.GetPC(), 0x0038u);
  bus.Out(0x10C, 0);  // NMI
  EXPECT_EQ(cpu.GetPC(), 0x0066u);
  Load(0x0066, {0x3E, 0x00}, false);  // LD A,n: 7 clocks, so the run below overruns by 1..6
  std::fill(ram.begin() + 0x68, ram.begin() + 0x1000, 0x3E);
  Run(1000);
  bus.Out(0x108, 0);  // reset: registers 0, the count restarts from the last run's overrun
  EXPECT_EQ(cpu.GetPC(), 0u);
  EXPECT_EQ(cpu.regs.sp, 0u);
  EXPECT_EQ(cpu.regs.iff1, 0);
  EXPECT_EQ(State()[56], 0);  // line cleared
  EXPECT_GT(cpu.GetClockCount(), 0);
  EXPECT_LT(cpu.GetClockCount(), 7);
}

}  // namespace
