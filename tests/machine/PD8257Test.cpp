/*
 * Checks the DMA controller from both sides: the guest programs it through ports 0x60 to 0x68 on
 * an IOBus, and a device then moves bytes with ReadBlock or WriteBlock. The fixture gives the
 * controller one 64 KB array as both read and write window, so a transfer can be compared with the
 * array directly. A typical test writes address and count, low byte before high byte, sets the
 * channel's enable bit through port 0x68, moves a block and reads the registers back. The port
 * order matters because a single flip-flop selects the low or high byte for all these registers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "framework/IOBus.h"
#include "machine/PD8257.h"
#include "machine/PortMap.h"

using namespace PC8801;

namespace {

class PD8257Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Init(kMachinePortCount, nullptr));
    ASSERT_TRUE(bus.Connect(&dmac, MachinePortMap::DMACPorts));
    // Mixing in the page number makes equal offsets in different pages differ: 0x1000 holds 0x10
    // and 0x2000 holds 0x20, so a block copied from the wrong page fails the comparison.
    for (size_t a = 0; a < memory.size(); ++a) memory[a] = uint8_t(a ^ (a >> 8));
    ASSERT_TRUE(dmac.SetReadWindow(memory.data(), 0, 0x10000));
    ASSERT_TRUE(dmac.SetWriteWindow(memory.data(), 0, 0x10000));
  }
  // Programs a channel through its ports as a guest would.
  void Program(int ch, uint16_t address, uint16_t count, uint8_t mode) {
    // The four writes leave the flip-flop where they found it, so calls can follow each other; it
    // must stand at the low byte on entry.
    bus.Out(0x60 + 2 * ch, address & 0xFF);
    bus.Out(0x60 + 2 * ch, address >> 8);
    bus.Out(0x61 + 2 * ch, count & 0xFF);
    // The high count byte carries six count bits and the mode in its top two: count 0x0FFF with
    // mode 0x80 is sent as 0xFF, then 0x8F.
    bus.Out(0x61 + 2 * ch, ((count >> 8) & 0x3F) | mode);
  }
  uint16_t ReadAddress(int ch) {
    // The low byte is read in its own statement because the order of two reads inside one
    // expression is not fixed, and the first read is the low byte.
    const uint32_t low = bus.In(0x60 + 2 * ch);
    return uint16_t(low | bus.In(0x60 + 2 * ch) << 8);
  }
  uint16_t ReadCount(int ch) {  // 14-bit count with the mode bits
    const uint32_t low = bus.In(0x61 + 2 * ch);
    return uint16_t(low | bus.In(0x61 + 2 * ch) << 8);
  }

  IOBus bus;
  PD8257 dmac{DeviceID("DMAC")};
  std::array<uint8_t, 0x10000> memory;
};

TEST_F(PD8257Test, ReadBlockAdvancesAddressAndCount) {
  bus.Out(0x68, 0x00);
  Program(2, 0xF300, 0x0FFF, 0x80);
  bus.Out(0x68, 0x04);
  uint8_t buffer[120];
  EXPECT_EQ(dmac.ReadBlock(2, buffer, 120), 120u);
  EXPECT_EQ(std::memcmp(buffer, &memory[0xF300], 120), 0);
  // 0xF300 + 120 is 0xF378, and the count falls by the same 120, from 0x0FFF to 0x0F87.
  EXPECT_EQ(ReadAddress(2), 0xF378);
  EXPECT_EQ(ReadCount(2), 0x0F87 | 0x8000);
}

TEST_F(PD8257Test, TerminalCountStopsAChannel) {
  // The count register holds the length less one, so 9 stands for 10 bytes and the request for 16
  // is cut short.
  Program(1, 0x1000, 9, 0x80);
  bus.Out(0x68, 0x02);
  uint8_t buffer[16];
  EXPECT_EQ(dmac.ReadBlock(1, buffer, 16), 10u);
  // Bit 1 is the terminal count of channel 1.
  EXPECT_EQ(bus.In(0x68) & 0x0F, 0x02);
  EXPECT_EQ(dmac.ReadBlock(1, buffer, 16), 0u);
  bus.Out(0x68, 0x02);  // enabling again clears the status bit
  EXPECT_EQ(bus.In(0x68) & 0x0F, 0x00);
}

TEST_F(PD8257Test, ReprogrammingAfterTerminalCountGivesTheNewLength) {
  // The count is -1 after terminal count; a new count must not keep its upper bits.
  Program(1, 0x1000, 3, 0x80);
  bus.Out(0x68, 0x02);
  uint8_t buffer[32];
  ASSERT_EQ(dmac.ReadBlock(1, buffer, 32), 4u);
  Program(1, 0x2000, 9, 0x80);
  bus.Out(0x68, 0x02);
  EXPECT_EQ(ReadCount(1), 9 | 0x8000);
  EXPECT_EQ(dmac.ReadBlock(1, buffer, 32), 10u);
  // The first block came from 0x1000, whose bytes differ, so stale data in the buffer cannot pass.
  EXPECT_EQ(std::memcmp(buffer, &memory[0x2000], 10), 0);
}

TEST_F(PD8257Test, AutoloadReloadsChannel2WithinTheSameCall) {
  bus.Out(0x68, 0x80);  // autoload first: channel 2 writes reach channel 3
  Program(2, 0x4000, 3, 0x80);
  EXPECT_EQ(ReadAddress(3), 0x4000);
  EXPECT_EQ(ReadCount(3), 3);  // the count only: channel 3 keeps its own mode bits
  bus.Out(0x68, 0x84);
  uint8_t buffer[10];
  // Channel 3 supplies the reload values. With count 3 a pass is 4 bytes, so 10 bytes are passes
  // of 4, 4 and 2, and the address ends at 0x4002.
  EXPECT_EQ(dmac.ReadBlock(2, buffer, 10), 10u);
  const uint8_t expected[10] = {memory[0x4000], memory[0x4001], memory[0x4002], memory[0x4003],
                                memory[0x4000], memory[0x4001], memory[0x4002], memory[0x4003],
                                memory[0x4000], memory[0x4001]};
  EXPECT_EQ(std::memcmp(buffer, expected, 10), 0);
  EXPECT_EQ(bus.In(0x68) & 0x04, 0);  // autoload never reports terminal count
  EXPECT_EQ(ReadAddress(2), 0x4002);
}

TEST_F(PD8257Test, AddressWrapsFromFFFFToZero) {
  // 0x3FFF is the largest 14-bit count, which keeps terminal count out of this test.
  Program(0, 0xFFF8, 0x3FFF, 0x80);
  bus.Out(0x68, 0x01);
  uint8_t buffer[16];
  EXPECT_EQ(dmac.ReadBlock(0, buffer, 16), 16u);
  EXPECT_EQ(std::memcmp(buffer, &memory[0xFFF8], 8), 0);
  EXPECT_EQ(std::memcmp(buffer + 8, &memory[0], 8), 0);
  EXPECT_EQ(ReadAddress(0), 0x0008);
}

TEST_F(PD8257Test, OutsideTheReadWindowReadsFF) {
  // The pointer belongs to the window's first guest address, not to address 0. The transfer starts
  // 16 bytes below it, where the array itself holds 0x1F down to 0x10, never FF.
  ASSERT_TRUE(dmac.SetReadWindow(memory.data() + 0xF000, 0xF000, 0x1000));
  Program(2, 0xEFF0, 0x3FFF, 0x80);
  bus.Out(0x68, 0x04);
  uint8_t buffer[32];
  EXPECT_EQ(dmac.ReadBlock(2, buffer, 32), 32u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 0xFF) << i;
  EXPECT_EQ(std::memcmp(buffer + 16, &memory[0xF000], 16), 0);
  EXPECT_FALSE(dmac.SetReadWindow(memory.data(), 0x8000, 0x9000));  // beyond 64 KB: refused
  // The address is now 0xF010, inside the earlier window, where the array holds 0xE0. Reading FF
  // shows that a refused window does not leave the old one in use, while the bytes still count as
  // transferred.
  EXPECT_EQ(dmac.ReadBlock(2, buffer, 4), 4u);
  EXPECT_EQ(buffer[0], 0xFF);
}

TEST_F(PD8257Test, DirectionAndEnableAreChecked) {
  uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Program(0, 0x3000, 7, 0x80);                  // out of memory
  EXPECT_EQ(dmac.ReadBlock(0, buffer, 8), 0u);  // not enabled
  bus.Out(0x68, 0x01);
  EXPECT_EQ(dmac.WriteBlock(0, buffer, 8), 0u);  // wrong direction
  Program(0, 0x3000, 7, 0x40);                   // into memory
  bus.Out(0x68, 0x01);
  EXPECT_EQ(dmac.ReadBlock(0, buffer, 8), 0u);
  EXPECT_EQ(dmac.WriteBlock(0, buffer, 8), 8u);
  EXPECT_EQ(std::memcmp(&memory[0x3000], buffer, 8), 0);
  Program(0, 0x3100, 7, 0x00);  // verify: accepted by both directions
  bus.Out(0x68, 0x01);
  // Both calls draw on the same count: 7 stands for 8 bytes, 4 for each direction.
  EXPECT_EQ(dmac.ReadBlock(0, buffer, 4), 4u);
  EXPECT_EQ(dmac.WriteBlock(0, buffer, 4), 4u);
}

TEST_F(PD8257Test, FlipFlopIsSharedAcrossRegisters) {
  bus.Out(0x68, 0x00);
  bus.Out(0x60, 0x12);  // low byte of address 0
  // The address write moved the flip-flop on, so this byte lands in the high half of the count:
  // 0x0F as count bits and 0x80 as mode.
  bus.Out(0x61, 0x8F);  // high byte of count 0
  EXPECT_EQ(dmac.GetRegisters().address[0], 0x12);
  EXPECT_EQ(dmac.GetRegisters().count[0], 0x0F00);
  EXPECT_EQ(dmac.GetRegisters().mode[0], 0x80);
  bus.Out(0x68, 0x00);
  bus.Out(0x61, 0xFF);
  bus.Out(0x61, 0x8F);
  // Reads step through the same low and high order as writes.
  EXPECT_EQ(bus.In(0x61), 0xFFu);
  EXPECT_EQ(bus.In(0x61), 0x8Fu);
}

TEST_F(PD8257Test, StateRoundTripAndRefusedVersion) {
  bus.Out(0x68, 0x80);
  Program(2, 0x1234, 0x0567, 0x80);
  bus.Out(0x68, 0x84);
  std::vector<uint8_t> block(dmac.GetStateSize());
  ASSERT_EQ(block.size(), 60u);
  ASSERT_TRUE(dmac.StoreState(block.data()));
  PD8257 other{DeviceID("DMAC")};
  ASSERT_TRUE(other.RestoreState(block.data()));
  EXPECT_EQ(other.GetRegisters().address[2], 0x1234);
  // Autoload was on while channel 2 was programmed, so channel 3 received the count too.
  EXPECT_EQ(other.GetRegisters().count[3], 0x0567);
  EXPECT_TRUE(other.GetRegisters().autoload);
  EXPECT_EQ(other.GetRegisters().enableMask, 0x04);
  // The first byte is the version. The refusal must come before the registers are touched, or
  // address 2 would become 0x1234.
  block[0] = 2;
  PD8257 refused{DeviceID("DMAC")};
  EXPECT_FALSE(refused.RestoreState(block.data()));
  EXPECT_EQ(refused.GetRegisters().address[2], 0);
}

}  // namespace
