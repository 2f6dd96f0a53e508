/*
 * Exercises the interrupt controller over a bus, with a fake CPU recording what arrives on its
 * interrupt line. A request is a write to IntRequest0 plus the line number; port E6h decides which
 * sources may become pending, and port E4h sets the level that lets pending lines through to the
 * CPU. An acknowledge returns the vector, clears that request and closes the level until E4h is
 * written again. GetRegisters gives the tests the pending bits and masks directly.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework/IOBus.h"
#include "machine/INTC.h"
#include "machine/PortMap.h"

using namespace PC8801;

namespace {

// Stands in for the CPU's interrupt line.
class FakeCPU final : public Device {
 public:
  FakeCPU() : Device(DeviceID("CPU1")) {}
  const PortTables* GetPortTables() const override { return &tables; }
  // Static because the port table holds plain function pointers; the device arrives as the first
  // argument. Counting the writes shows repeats that leave the line unchanged.
  static void SetInterrupt(IDevice* dev, uint32_t, uint32_t data) {
    auto* self = static_cast<FakeCPU*>(dev);
    self->line = int(data);
    ++self->writes;
  }
  // Starts at a value the tests never expect, so a 0 seen later proves that the controller wrote
  // it.
  int line = -1;
  int writes = 0;

 private:
  static constexpr OutFunction out[] = {&FakeCPU::SetInterrupt};
  static constexpr PortTables tables = {nullptr, out};
};

// The last field of the first entry is an index into FakeCPU's out table, where 0 is SetInterrupt.
constexpr PortBinding kCPUBinding[] = {{CPUInterrupt, BindOut, 0}, {0, BindEnd, 0}};

class INTCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Init(kMachinePortCount, nullptr));
    ASSERT_TRUE(bus.Connect(&cpu, kCPUBinding));
    ASSERT_TRUE(bus.Connect(&intc, MachinePortMap::INTCPorts));
    ASSERT_TRUE(intc.Init(&bus, CPUInterrupt, IntRequest0));
  }
  void Raise(int line) { bus.Out(IntRequest0 + line, 1); }
  uint32_t Acknowledge() { return bus.In(IntAcknowledge); }

  IOBus bus;
  FakeCPU cpu;
  INTC intc{DeviceID("INTC")};
};

TEST_F(INTCTest, PrioritiesAndMasks) {
  struct Case {
    const char* what;
    uint8_t e6, e4;
    std::vector<int> raised;
    int cpuLine;      // after the requests
    int vector;       // of the acknowledge, -1 when none is served
    int32_t pending;  // left after the acknowledge
  };
  const Case cases[] = {
      {"clock enabled at level 3", 0x07, 0x03, {2}, 1, 4, 0},
      {"lowest line first", 0x07, 0x08, {2, 0}, 1, 0, 0x04},
      {"VRTC source off: request lost", 0x05, 0x08, {1}, 0, -1, 0},
      {"sound line needs no source bit", 0x00, 0x05, {4}, 1, 8, 0},
      {"level above 8 acts as 8", 0x07, 0x20, {2}, 1, 4, 0},
      {"level 2 masks line 2", 0x07, 0x02, {2}, 0, -1, 0x04},
      {"level 0 masks everything", 0x07, 0x00, {0, 1, 2}, 0, -1, 0x07},
      {"line 7 at level 8", 0x00, 0x08, {7}, 1, 14, 0},
      {"line 7 at level 7", 0x00, 0x07, {7}, 0, -1, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears requests an earlier case left pending. E6h has to be written before the lines are
    // raised, since requests before the first source mask are lost.
    bus.Out(SystemReset, 0);
    bus.Out(0xE6, c.e6);
    bus.Out(0xE4, c.e4);
    for (int line : c.raised) Raise(line);
    EXPECT_EQ(cpu.line, c.cpuLine);
    const uint32_t vector = Acknowledge();
    if (c.vector >= 0) {
      EXPECT_EQ(vector, uint32_t(c.vector));
      EXPECT_EQ(cpu.line, 0);
      EXPECT_EQ(intc.GetRegisters().levelMask, 0);
    } else {
      EXPECT_EQ(vector, 0u);
    }
    EXPECT_EQ(intc.GetRegisters().pending & 0xFF, c.pending);
  }
}

TEST_F(INTCTest, AcknowledgeClosesTheLevelUntilE4hIsWritten) {
  bus.Out(0xE6, 0x07);
  bus.Out(0xE4, 0x03);
  Raise(2);
  EXPECT_EQ(cpu.line, 1);
  EXPECT_EQ(Acknowledge(), 4u);
  EXPECT_EQ(cpu.line, 0);
  Raise(2);
  EXPECT_EQ(cpu.line, 0);  // pending, but the level is closed
  // Writing the same level again is enough: the waiting request reaches the CPU without a new
  // raise.
  bus.Out(0xE4, 0x03);
  EXPECT_EQ(cpu.line, 1);
}

TEST_F(INTCTest, RequestsBeforeTheFirstSourceMaskAreDiscarded) {
  bus.Out(SystemReset, 0);
  bus.Out(0xE4, 0x08);
  Raise(1);
  bus.Out(0xE6, 0x07);
  EXPECT_EQ(cpu.line, 0);
  EXPECT_EQ(intc.GetRegisters().pending, 0);
}

TEST_F(INTCTest, DisablingASourceDiscardsItsRequest) {
  bus.Out(0xE6, 0x07);
  bus.Out(0xE4, 0x08);
  Raise(0);
  EXPECT_EQ(cpu.line, 1);
  bus.Out(0xE6, 0x03);  // serial off
  EXPECT_EQ(cpu.line, 0);
  bus.Out(0xE6, 0x07);
  EXPECT_EQ(cpu.line, 0);
}

TEST_F(INTCTest, DroppingAPendingLineLowersTheCPULine) {
  bus.Out(0xE6, 0x07);
  bus.Out(0xE4, 0x08);
  Raise(1);
  Raise(2);
  bus.Out(IntRequest0 + 1, 0);
  EXPECT_EQ(cpu.line, 1);  // line 2 still qualifies
  bus.Out(IntRequest0 + 2, 0);
  EXPECT_EQ(cpu.line, 0);
  EXPECT_EQ(intc.GetRegisters().pending, 0);
}

TEST_F(INTCTest, RepeatedRaiseAndDropOfAnIdleLineWriteNothing) {
  bus.Out(0xE6, 0x07);
  bus.Out(0xE4, 0x08);
  // The fixture and the two port writes above may already have reached the CPU, so only the
  // difference counts.
  const int before = cpu.writes;
  Raise(2);
  Raise(2);
  EXPECT_EQ(cpu.writes, before + 1);
  bus.Out(IntRequest0 + 1, 0);  // not pending
  EXPECT_EQ(cpu.writes, before + 1);
}

TEST_F(INTCTest, StateRoundTrip) {
  bus.Out(0xE6, 0x07);
  bus.Out(0xE4, 0x05);
  Raise(0);
  Raise(2);
  uint8_t block[12];
  ASSERT_EQ(intc.GetStateSize(), 12u);
  ASSERT_TRUE(intc.StoreState(block));
  // Neither connected to a bus nor initialised: the block alone has to carry both masks and the
  // pending requests.
  INTC other{DeviceID("INTC")};
  ASSERT_TRUE(other.RestoreState(block));
  EXPECT_EQ(other.GetRegisters().levelMask, intc.GetRegisters().levelMask);
  EXPECT_EQ(other.GetRegisters().sourceMask, intc.GetRegisters().sourceMask);
  EXPECT_EQ(other.GetRegisters().pending, intc.GetRegisters().pending);
}

}  // namespace
