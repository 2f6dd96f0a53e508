/*
 * Checks how the I/O bus routes port reads and writes to the devices attached to a port. Probe
 * devices append a letter to a shared log when called, so a test can read the exact call order
 * from one string. Devices are attached through binding tables that name a port, a rule and a
 * function index, or directly through AttachIn and AttachOut. The fixture initialises the bus with
 * a registry first, as connecting also registers a device that has an identity. Reads combine the
 * results of a chain with AND, so an empty port gives 0xFF.
 */
#include "framework/IOBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/DeviceRegistry.h"

namespace {

// A device whose in function returns a fixed byte and whose functions log their calls.
class Probe final : public Device {
 public:
  Probe(uint32_t id, char name, uint32_t value, std::string* log)
      : Device(id), name(name), value(value), log(log) {}

  const PortTables* GetPortTables() const override { return &tables; }

  static uint32_t In(IDevice* d, uint32_t port) {
    auto* p = static_cast<Probe*>(d);
    *p->log += p->name;
    p->lastPort = port;
    return p->value;
  }
  // Returns 0xFF so that it never changes the ANDed result and shows up only in the log.
  static uint32_t InOther(IDevice* d, uint32_t) {
    auto* p = static_cast<Probe*>(d);
    *p->log += char(p->name + 32);  // lower case marks the second function
    return 0xFF;
  }
  static void Out(IDevice* d, uint32_t port, uint32_t data) {
    auto* p = static_cast<Probe*>(d);
    *p->log += p->name;
    p->lastPort = port;
    p->lastData = data;
  }

  char name;
  uint32_t value;
  std::string* log;
  uint32_t lastPort = ~0u;
  uint32_t lastData = ~0u;

 private:
  // The third field of a binding indexes these arrays: index 1 with BindIn selects InOther, index
  // 0 with BindOut selects Out.
  static constexpr InFunction ins[] = {In, InOther};
  static constexpr OutFunction outs[] = {Out};
  static constexpr PortTables tables = {ins, outs};
};

constexpr PortBinding kEnd = {0, BindEnd, 0};

class IOBusTest : public ::testing::Test {
 protected:
  // 0x111 ports means that 0x110 is the last valid one, which the range tests rely on.
  void SetUp() override { ASSERT_TRUE(bus.Init(0x111, &registry)); }

  // Takes the table by value so that the terminator can be appended. The copy dies on return, so
  // later bus calls cannot depend on it.
  bool Bind(Probe& p, std::vector<PortBinding> table) {
    table.push_back(kEnd);
    return bus.Connect(&p, table.data());
  }

  DeviceRegistry registry;
  IOBus bus;
  std::string log;
  Probe a{DeviceID("DEVA"), 'A', 0xF0, &log};
  Probe b{DeviceID("DEVB"), 'B', 0x3F, &log};
  Probe c{DeviceID("DEVC"), 'C', 0xFF, &log};
};

TEST_F(IOBusTest, FreshBusReadsAllOnesAndIgnoresWrites) {
  for (uint32_t port : {0x00u, 0x40u, 0xFFu, 0x100u, 0x110u}) {
    EXPECT_EQ(bus.In(port), 0xFFu) << port;
    bus.Out(port, 0x12);  // must not crash
    EXPECT_FALSE(bus.IsSyncPort(port));
  }
}

TEST_F(IOBusTest, ReadsAndTheResultsOfEveryDeviceOnThePort) {
  ASSERT_TRUE(Bind(a, {{0x31, BindIn, 0}}));
  ASSERT_TRUE(Bind(b, {{0x31, BindIn, 0}}));
  // 0xF0 & 0x3F = 0x30: a bit reads as one only if both devices leave it set.
  EXPECT_EQ(bus.In(0x31), 0x30u);
  EXPECT_EQ(a.lastPort, 0x31u);
  // A result with bits above the byte never leaks out of In.
  c.value = 0xFFFFFF7F;
  ASSERT_TRUE(Bind(c, {{0x32, BindIn, 0}}));
  EXPECT_EQ(bus.In(0x32), 0x7Fu);
}

TEST_F(IOBusTest, ChainsRunFirstThenLatestBackToSecond) {
  for (Probe* p : {&a, &b, &c}) ASSERT_TRUE(Bind(*p, {{0x10, BindIn, 0}, {0x10, BindOut, 0}}));
  bus.In(0x10);
  // The first device attached stays the head, and later ones are inserted right behind it.
  // Attaching A, B, C therefore gives the chain A, C, B.
  EXPECT_EQ(log, "ACB");
  log.clear();
  bus.Out(0x10, 0x55);
  EXPECT_EQ(log, "ACB");
  EXPECT_EQ(b.lastData, 0x55u);
  EXPECT_EQ(b.lastPort, 0x10u);
}

TEST_F(IOBusTest, DisconnectKeepsTheOrderOfTheOthers) {
  for (Probe* p : {&a, &b, &c}) ASSERT_TRUE(Bind(*p, {{0x10, BindIn, 0}, {0x10, BindOut, 0}}));
  EXPECT_TRUE(bus.Disconnect(&a));
  bus.In(0x10);
  bus.Out(0x10, 0);
  // Removing the head promotes C, the node behind it. The read logs "CB" and the write logs "CB"
  // again.
  EXPECT_EQ(log, "CBCB");
  log.clear();
  EXPECT_TRUE(bus.Disconnect(&b));  // the tail node
  EXPECT_TRUE(bus.Disconnect(&c));  // the only one left: the port is empty again
  EXPECT_EQ(bus.In(0x10), 0xFFu);
  bus.Out(0x10, 0);
  EXPECT_EQ(log, "");
  // A later attach becomes the chain's head again.
  ASSERT_TRUE(Bind(b, {{0x10, BindIn, 0}}));
  ASSERT_TRUE(Bind(a, {{0x10, BindIn, 0}}));
  ASSERT_TRUE(Bind(c, {{0x10, BindIn, 0}}));
  bus.In(0x10);
  // B is the new head; A goes behind it, then C goes between them.
  EXPECT_EQ(log, "BCA");
}

TEST_F(IOBusTest, DisconnectRemovesEveryNodeOfTheDeviceOnAPort) {
  // A, A', B, A on one port (A bound twice with two functions).
  ASSERT_TRUE(Bind(a, {{0x20, BindIn, 0}, {0x20, BindIn, 1}}));
  ASSERT_TRUE(Bind(b, {{0x20, BindIn, 0}}));
  ASSERT_TRUE(Bind(a, {{0x20, BindIn, 0}}));
  bus.In(0x20);
  // The head is A's first binding. Behind it come the newest node, A again, then B, then A's
  // second function in lower case.
  EXPECT_EQ(log, "AABa");
  log.clear();
  bus.Disconnect(&a);
  bus.In(0x20);
  // A's three nodes sit at the head, directly behind it and at the tail, so removal must walk the
  // whole chain and not stop at the first match.
  EXPECT_EQ(log, "B");
  EXPECT_TRUE(bus.Disconnect(&c));  // never connected: nothing changes
  log.clear();
  bus.In(0x20);
  EXPECT_EQ(log, "B");
}

// The binding rules: which kinds attach, and which mark the port.
TEST_F(IOBusTest, BindingRules) {
  struct Case {
    uint8_t rule;
    bool reads, writes, sync;
  } cases[] = {
      {BindIn, true, false, false},
      {BindOut, false, true, false},
      {3, false, false, false},                    // both low bits: nothing
      {BindSync, false, false, true},              // marks only
      {BindIn | BindSync, true, false, true},
      {BindOut | BindSync, false, true, true},
      {3 | BindSync, false, false, true},
  };
  // A new port for each case keeps earlier attachments and sync marks from affecting the next one.
  uint16_t port = 0x50;
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.rule));
    log.clear();
    ASSERT_TRUE(Bind(a, {{port, k.rule, 0}}));
    bus.In(port);
    EXPECT_EQ(log == "A", k.reads);
    log.clear();
    bus.Out(port, 1);
    EXPECT_EQ(log == "A", k.writes);
    EXPECT_EQ(bus.IsSyncPort(port), k.sync);
    port++;
  }
}

TEST_F(IOBusTest, EmptyTableBindsNothingAndSucceeds) {
  EXPECT_TRUE(bus.Connect(&a, &kEnd));
  EXPECT_EQ(bus.In(0), 0xFFu);
  EXPECT_EQ(log, "");
  // The table ends at rule 0 whatever its port and index say.
  const PortBinding t[] = {{0x01, BindIn, 0}, {0x02, BindEnd, 7}, {0x03, BindIn, 0}};
  EXPECT_TRUE(bus.Connect(&b, t));
  bus.In(0x03);
  EXPECT_EQ(log, "");
}

// The mark belongs to the port and not to the device, so removing the device that set it does not
// clear it.
TEST_F(IOBusTest, SyncFlagSurvivesDisconnectUntilInit) {
  ASSERT_TRUE(Bind(a, {{0x60, BindIn | BindSync, 0}}));
  bus.Disconnect(&a);
  EXPECT_TRUE(bus.IsSyncPort(0x60));
  ASSERT_TRUE(bus.Init(0x111, &registry));
  EXPECT_FALSE(bus.IsSyncPort(0x60));
}

TEST_F(IOBusTest, PortsBeyondTheCountAreRefusedWhenAttaching) {
  EXPECT_FALSE(bus.AttachIn(0x111, &a, Probe::In));
  EXPECT_FALSE(bus.AttachOut(0xFFFF, &a, Probe::Out));
  // 0x110 is the last port of 0x111, so it is accepted where 0x111 was not.
  EXPECT_TRUE(bus.AttachIn(0x110, &a, Probe::In));
  // The entries before the bad one stay attached.
  EXPECT_FALSE(Bind(b, {{0x05, BindIn, 0}, {0x111, BindIn, 0}, {0x06, BindIn, 0}}));
  bus.In(0x05);
  // Connect stops at the bad entry, so port 6 is never bound and only port 5 adds a letter. There
  // is no rollback for a caller to count on.
  bus.In(0x06);
  EXPECT_EQ(log, "B");
  // A sync-only entry beyond the count is refused as well.
  EXPECT_FALSE(Bind(c, {{0x200, BindSync, 0}}));
}

TEST_F(IOBusTest, DeviceWithoutTablesCannotAttachFunctions) {
  Device plain(DeviceID("PLN1"));
  // Neither entry needs a function: with both low bits set nothing is attached, so the missing
  // tables do not matter and only the sync mark is applied.
  const PortBinding marks[] = {{0x70, 3 | BindSync, 0}, kEnd};
  EXPECT_TRUE(bus.Connect(&plain, marks));
  EXPECT_TRUE(bus.IsSyncPort(0x70));
  const PortBinding reads[] = {{0x71, BindIn, 0}, kEnd};
  EXPECT_FALSE(bus.Connect(&plain, reads));
  EXPECT_EQ(bus.In(0x71), 0xFFu);
}

TEST_F(IOBusTest, ConnectRegistersNamedDevicesOnly) {
  // Identity 0 means unnamed: the functions are attached as usual, but the registry gets no entry.
  Probe anon(0, 'N', 0x0F, &log);
  ASSERT_TRUE(Bind(anon, {{0x80, BindIn, 0}}));
  EXPECT_EQ(bus.In(0x80), 0x0Fu);
  EXPECT_EQ(registry.GetStateSize(), 8u);
  EXPECT_EQ(registry.FindEntry(0), nullptr);
  ASSERT_TRUE(Bind(a, {{0x81, BindIn, 0}}));
  EXPECT_EQ(registry.Find(a.GetID()), &a);
  bus.Disconnect(&a);
  EXPECT_EQ(registry.Find(a.GetID()), nullptr);
}

// The registry keeps the first device under an identity. Disconnecting the twin must compare the
// device itself and not just its identity, or it would remove A's entry.
TEST_F(IOBusTest, DisconnectOfASecondDeviceUnderOneIdentityKeepsTheFirstRegistered) {
  Probe twin(a.GetID(), 'T', 0xFF, &log);
  ASSERT_TRUE(Bind(a, {{0x90, BindIn, 0}}));
  ASSERT_TRUE(Bind(twin, {{0x91, BindIn, 0}}));
  EXPECT_EQ(registry.Find(a.GetID()), &a);
  bus.Disconnect(&twin);
  EXPECT_EQ(registry.Find(a.GetID()), &a);
  bus.Disconnect(&a);
  EXPECT_EQ(registry.Find(a.GetID()), nullptr);
}

TEST_F(IOBusTest, InitAgainDiscardsEveryAttachment) {
  // Long chains on many ports; the sanitizer build reports any node the second Init leaks.
  for (uint16_t port = 0; port < 0x111; port++)
    for (Probe* p : {&a, &b, &c}) ASSERT_TRUE(Bind(*p, {{port, BindIn, 0}, {port, BindOut, 0}}));
  // Initialising again with fewer ports and no registry must free the old chains, including those
  // of ports above the new count.
  ASSERT_TRUE(bus.Init(0x20, nullptr));
  EXPECT_EQ(bus.GetPortCount(), 0x20u);
  EXPECT_EQ(bus.In(0x10), 0xFFu);
  EXPECT_EQ(log, "");
  EXPECT_FALSE(bus.AttachIn(0x20, &a, Probe::In));
}

TEST(IOBusDriveBits, UndrivenBitsReadOne) {
  // The result is the value with the bits outside the mask set: 0x05 | ~0x0F = 0xFFFFFFF5. With an
  // empty mask nothing is driven and the result is all ones.
  EXPECT_EQ(IOBus::DriveBits(0x05, 0x0F), 0xFFFFFFF5u);
  EXPECT_EQ(IOBus::DriveBits(0xFF, 0xFF), 0xFFFFFFFFu);
  EXPECT_EQ(IOBus::DriveBits(0x00, 0x00), 0xFFFFFFFFu);
}

}  // namespace
