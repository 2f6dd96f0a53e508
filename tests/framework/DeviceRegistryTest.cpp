/*
 * Exercises the registration of devices by identity and the saving of their states in one block.
 * Store has the registry fill a block of the size it reports, which the tests then inspect,
 * restore or damage. A block is a run of records, each an identity, a size and data padded to a
 * multiple of 4, closed by a record of 8 zero bytes. Stateful provides comparable states and
 * counts its restores, so a test can tell a block refused up front from one refused halfway.
 */
#include "framework/DeviceRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/Device.h"

namespace {

// A device with a state of `size` bytes: a version byte (1) followed by its data.
class Stateful final : public Device {
 public:
  Stateful(uint32_t id, uint32_t size, uint8_t fill) : Device(id), state(size, fill) {
    // A size of 0 leaves the vector empty, with no version byte to write.
    if (size) state[0] = 1;
  }
  uint32_t GetStateSize() const override { return uint32_t(state.size()); }
  bool StoreState(uint8_t* block) override {
    std::memcpy(block, state.data(), state.size());
    return true;
  }
  bool RestoreState(const uint8_t* block) override {
    // The version is tested before the copy, so a refusal leaves both the state and the counter as
    // they were.
    if (block[0] != 1) return false;
    // The length comes from the device's own state, so the record must already be known to have
    // that size.
    std::memcpy(state.data(), block, state.size());
    restored++;
    return true;
  }
  std::vector<uint8_t> state;
  int restored = 0;
};

// memcpy reads the value at any offset, aligned or not, in the host's byte order.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

std::vector<uint8_t> Store(DeviceRegistry& r) {
  std::vector<uint8_t> block(r.GetStateSize(), 0xEE);  // 0xEE shows untouched padding
  EXPECT_TRUE(r.StoreState(block.data(), uint32_t(block.size())));
  return block;
}

TEST(Device, DefaultsReportNothing) {
  Device d(DeviceID("CPU1"));
  // The first character is the lowest byte: 'C' is 0x43 and '1' is 0x31.
  EXPECT_EQ(d.GetID(), 0x31555043u);
  EXPECT_EQ(d.GetPortTables(), nullptr);
  EXPECT_EQ(d.GetStateSize(), 0u);
  uint8_t block[4] = {9, 9, 9, 9};
  EXPECT_FALSE(d.StoreState(block));
  EXPECT_FALSE(d.RestoreState(block));
  EXPECT_EQ(block[0], 9);
}

TEST(DeviceRegistry, AddFindRemoveWithCounts) {
  DeviceRegistry r;
  Device cpu(DeviceID("CPU1")), anon(0);
  // Identity 0 is refused; in a state block it marks the end record.
  EXPECT_FALSE(r.Add(&anon));
  EXPECT_EQ(r.Find(0), nullptr);
  EXPECT_TRUE(r.Add(&cpu));
  // Adding the same device again succeeds and raises its count, so it takes two removals before
  // Find loses it.
  EXPECT_TRUE(r.Add(&cpu));
  EXPECT_EQ(r.FindEntry(cpu.GetID())->count, 2);
  EXPECT_TRUE(r.Remove(cpu.GetID()));
  EXPECT_EQ(r.Find(cpu.GetID()), &cpu);
  EXPECT_TRUE(r.Remove(cpu.GetID()));
  EXPECT_EQ(r.Find(cpu.GetID()), nullptr);
  EXPECT_FALSE(r.Remove(cpu.GetID()));
}

TEST(DeviceRegistry, SecondDeviceUnderATakenIdentityIsRefused) {
  DeviceRegistry r;
  auto first = std::make_unique<Device>(DeviceID("MEM1"));
  Device second(DeviceID("MEM1"));
  ASSERT_TRUE(r.Add(first.get()));
  EXPECT_FALSE(r.Add(&second));
  EXPECT_EQ(r.FindEntry(second.GetID())->count, 1);
  // The entry has to go before the device is destroyed, as the registry holds a plain pointer.
  EXPECT_TRUE(r.Remove(first->GetID()));
  first.reset();
  // Nothing points at the destroyed device; the identity is free for the second one.
  EXPECT_EQ(r.Find(second.GetID()), nullptr);
  EXPECT_TRUE(r.Add(&second));
  EXPECT_EQ(r.Find(second.GetID()), &second);
}

TEST(DeviceRegistry, StateBlockLayout) {
  DeviceRegistry r;
  Stateful cpu(DeviceID("CPU1"), 6, 0xC1), mem(DeviceID("MEM1"), 8, 0xA5);
  Stateful none(DeviceID("NONE"), 0, 0);
  ASSERT_TRUE(r.Add(&cpu));
  ASSERT_TRUE(r.Add(&none));
  ASSERT_TRUE(r.Add(&mem));
  // Each header takes 8 bytes and CPU1's 6 data bytes are padded to 8, so the total is 40. The
  // device without state adds nothing, not even a header.
  EXPECT_EQ(r.GetStateSize(), (8u + 8) + (8 + 8) + 8);
  const std::vector<uint8_t> b = Store(r);
  // Most recent first: MEM1, then CPU1 (6 bytes and 2 zero padding bytes), then the end.
  EXPECT_EQ(Get32(b, 0), DeviceID("MEM1"));
  EXPECT_EQ(Get32(b, 4), 8u);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(b[15], 0xA5);
  EXPECT_EQ(Get32(b, 16), DeviceID("CPU1"));
  EXPECT_EQ(Get32(b, 20), 6u);
  EXPECT_EQ(b[29], 0xC1);
  // Store filled the block with 0xEE, so a zero here proves that the padding was written.
  EXPECT_EQ(b[30], 0);
  EXPECT_EQ(b[31], 0);
  EXPECT_EQ(Get32(b, 32), 0u);
  EXPECT_EQ(Get32(b, 36), 0u);
}

TEST(DeviceRegistry, EmptyRegistryStoresTheEndRecordOnly) {
  DeviceRegistry r;
  EXPECT_EQ(r.GetStateSize(), 8u);
  EXPECT_EQ(Store(r), std::vector<uint8_t>(8, 0));
  uint8_t small[7];
  EXPECT_FALSE(r.StoreState(small, sizeof small));
}

TEST(DeviceRegistry, RoundTripRestoresEveryDevice) {
  DeviceRegistry r;
  Stateful a(DeviceID("DEVA"), 5, 0x11), b(DeviceID("DEVB"), 12, 0x22);
  r.Add(&a);
  r.Add(&b);
  const std::vector<uint8_t> block = Store(r);
  const auto savedA = a.state, savedB = b.state;
  // Only the data after the version byte is wiped, so equality below shows that it came back from
  // the block.
  std::fill(a.state.begin() + 1, a.state.end(), 0);
  std::fill(b.state.begin() + 1, b.state.end(), 0);
  EXPECT_TRUE(r.CheckState(block.data(), uint32_t(block.size())));
  EXPECT_TRUE(r.RestoreState(block.data(), uint32_t(block.size())));
  EXPECT_EQ(a.state, savedA);
  EXPECT_EQ(b.state, savedB);
}

TEST(DeviceRegistry, RecordsOfUnknownDevicesAreSkipped) {
  DeviceRegistry source, target;
  Stateful a(DeviceID("DEVA"), 4, 0x11), x(DeviceID("XTRA"), 3, 0x33), a2(DeviceID("DEVA"), 4, 0);
  source.Add(&a);
  // Added last, XTRA is stored first, so the restore must step over its 3 bytes and their padding
  // to reach DEVA.
  source.Add(&x);
  target.Add(&a2);
  const std::vector<uint8_t> block = Store(source);
  EXPECT_TRUE(target.RestoreState(block.data(), uint32_t(block.size())));
  EXPECT_EQ(a2.state, a.state);
}

TEST(DeviceRegistry, RefusedBlocksRestoreNothingOrStopAtTheRefusal) {
  DeviceRegistry r;
  Stateful a(DeviceID("DEVA"), 4, 0x11), b(DeviceID("DEVB"), 4, 0x22);
  r.Add(&a);
  r.Add(&b);
  const std::vector<uint8_t> good = Store(r);
  const uint32_t n = uint32_t(good.size());

  std::vector<uint8_t> sized = good;
  sized[4] = 8;  // DEVB's record claims 8 bytes: sizes disagree
  sized.resize(n + 4, 0);
  EXPECT_FALSE(r.CheckState(sized.data(), uint32_t(sized.size())));
  EXPECT_FALSE(r.RestoreState(sized.data(), uint32_t(sized.size())));
  EXPECT_EQ(a.restored + b.restored, 0);

  // Cut short, or without the end record: refused before anything is restored.
  for (uint32_t len : {0u, 7u, 12u, n - 8, n - 1}) {
    SCOPED_TRACE(len);
    // With n = 32, length 12 ends right after DEVB's record, 24 drops just the end record and 31
    // cuts into it.
    EXPECT_FALSE(r.RestoreState(good.data(), len));
  }
  std::vector<uint8_t> endless = good;
  endless[n - 4] = 1;  // end record with a size: not an end
  EXPECT_FALSE(r.RestoreState(endless.data(), n));
  std::vector<uint8_t> huge = good;
  // In 32 bits, the 8 header bytes plus 0xFFFFFFFF give 7, which would seem to lie inside the
  // block.
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;  // a size that would wrap a 32-bit step
  EXPECT_FALSE(r.CheckState(huge.data(), n));
  EXPECT_EQ(a.restored + b.restored, 0);

  // DEVA refuses its version byte: DEVB (first in the block) keeps its restored state.
  std::vector<uint8_t> version = good;
  // DEVB's record fills bytes 0 to 11 and DEVA's header the next 8, so byte 20 is DEVA's version.
  version[12 + 8] = 2;
  EXPECT_FALSE(r.RestoreState(version.data(), n));
  // The sizes still agree, so the refusal comes only from the device itself, and devices restored
  // before it are not rolled back.
  EXPECT_EQ(b.restored, 1);
  EXPECT_EQ(a.restored, 0);
}

}  // namespace
