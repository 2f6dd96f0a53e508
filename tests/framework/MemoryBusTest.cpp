/*
 * Checks a page table that maps bus addresses to host memory in 1 KB pages. Unmapped or
 * out-of-range addresses read 0xFF and ignore writes.
 */
#include "framework/MemoryBus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MemoryBus, MapsWholeKilobytesOnly) {
  std::vector<uint8_t> mem(0x1000);
  // Mixing in the high byte makes pages differ: offset 0 holds 0x00 but offset 0x400 holds 0x04.
  for (size_t i = 0; i < mem.size(); i++) mem[i] = uint8_t(i ^ (i >> 8));
  MemoryBus bus;
  ASSERT_TRUE(bus.Init(4));
  for (uint32_t a : {0u, 0x7FFu, 0xFFFu}) EXPECT_EQ(bus.ReadByte(a), 0xFFu);
  bus.WriteByte(0x400, 0x12);  // unmapped: ignored
  // The second argument is a length, and 0x3FF is one byte short of a page, so nothing is mapped.
  bus.MapMemory(0, 0x3FF, mem.data());
  EXPECT_EQ(bus.ReadByte(0), 0xFFu);
  bus.MapMemory(0x400, 0x7FF, mem.data());  // one whole kilobyte and a dropped remainder
  EXPECT_EQ(bus.ReadByte(0x400), mem[0]);
  EXPECT_EQ(bus.ReadByte(0x800), 0xFFu);
  bus.MapMemory(0x400, 0x800, mem.data());
  // 0xBFF - 0x400 = 0x7FF, the last byte of the second page mapped.
  EXPECT_EQ(bus.ReadByte(0x0BFF), mem[1023 + 1024]);
  EXPECT_EQ(bus.ReadByte(0x0000), 0xFFu);
}

TEST(MemoryBus, WritesReachHostMemory) {
  std::vector<uint8_t> mem(0x800, 0);
  MemoryBus bus;
  ASSERT_TRUE(bus.Init(4));
  bus.MapMemory(0x800, 0x800, mem.data());
  // 0xC05 lies 0x405 bytes into the mapping, and only the low byte of 0x1A5 is stored.
  bus.WriteByte(0xC05, 0x1A5);
  EXPECT_EQ(mem[0x405], 0xA5);
  EXPECT_EQ(bus.ReadByte(0xC05), 0xA5u);
}

TEST(MemoryBus, NothingBeyondThePages) {
  std::vector<uint8_t> mem(0x2000, 0x77);
  MemoryBus bus;
  ASSERT_TRUE(bus.Init(2));
  bus.MapMemory(0x400, 0x2000, mem.data());  // only page 1 exists of the eight asked for
  EXPECT_EQ(bus.ReadByte(0x400), 0x77u);
  EXPECT_EQ(bus.ReadByte(0x800), 0xFFu);
  bus.WriteByte(0x12345, 0);
  EXPECT_EQ(bus.ReadByte(0xFFFFFFFF), 0xFFu);
}

TEST(MemoryBus, AdoptsACallersPagesAndUnmapsThemOnInit) {
  uint8_t mem[0x400] = {0x42};
  MemoryBus::Page pages[2];
  MemoryBus bus;
  ASSERT_TRUE(bus.Init(2, pages));
  bus.MapMemory(0, 0x400, mem);
  EXPECT_EQ(pages[0].read, mem);
  EXPECT_EQ(bus.ReadByte(0), 0x42u);
  // The caller's table still holds the old mapping, so Init has to clear it.
  ASSERT_TRUE(bus.Init(2, pages));
  EXPECT_EQ(pages[0].read, nullptr);
  EXPECT_EQ(bus.ReadByte(0), 0xFFu);
}

}  // namespace
