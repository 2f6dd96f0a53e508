#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/IOBus.h"
#include "machine/PortMap.h"

using namespace PC8801;

namespace {

uint32_t Pack(const char* id) {
  return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
         uint32_t(uint8_t(id[3])) << 24;
}

// Stands in for a device: every function of its tables records the device's id.
class Recorder final : public Device {
 public:
  Recorder(const char* id, std::vector<std::string>* log) : Device(Pack(id)), name(id), log(log) {}
  const PortTables* GetPortTables() const override { return &kTables; }
  static void Out(IDevice* dev, uint32_t, uint32_t) {
    auto* r = static_cast<Recorder*>(dev);
    r->log->push_back(r->name);
  }
  static uint32_t In(IDevice* dev, uint32_t port) {
    Out(dev, port, 0);
    return 0xFF;
  }

 private:
  static const InFunction kIn[32];
  static const OutFunction kOut[32];
  static const PortTables kTables;
  std::string name;
  std::vector<std::string>* log;
};

#define X4(f) f, f, f, f
#define X32(f) X4(f), X4(f), X4(f), X4(f), X4(f), X4(f), X4(f), X4(f)
const InFunction Recorder::kIn[32] = {X32(&Recorder::In)};
const OutFunction Recorder::kOut[32] = {X32(&Recorder::Out)};
const IDevice::PortTables Recorder::kTables = {kIn, kOut};

TEST(PortMap, CallOrderOnSharedPorts) {
  // The order of the whole machine; devices that are not bound yet are skipped.
  struct Case {
    uint32_t port;
    bool out;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {SystemReset,
       true,
       {"CPU1", "KEY ", "SIOM", "CALN", "OPN2", "OPN1", "SIO ", "INTC", "SCRN", "MEM1", "CRTC",
        "DMAC", "BASE"}},
      {VRTCNotify, true, {"BASE", "KEY ", "MEM1"}},
      {0x21, true, {"SIO ", "TAPE"}},
      {0x30, true, {"SCRN", "TAPE"}},
      {0x31, true, {"MEM1", "SCRN"}},
      {0x32, true, {"MEM1", "OPN1", "SCRN"}},
      {0x33, true, {"CRTC", "SCRN", "MEM1"}},
      {0x40, true, {"CALN", "BEEP"}},
      {0x40, false, {"BASE", "CALN", "TAPE"}},
  };
  std::vector<std::string> log;
  IOBus bus;
  ASSERT_TRUE(bus.Init(kMachinePortCount, nullptr));
  std::vector<std::unique_ptr<Recorder>> devices;
  std::set<std::string> bound;
  for (const MachinePortMap::BoundDevice* b = MachinePortMap::BindOrder; b->id; ++b) {
    devices.push_back(std::make_unique<Recorder>(b->id, &log));
    ASSERT_TRUE(bus.Connect(devices.back().get(), b->table));
    bound.insert(b->id);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    std::vector<std::string> expected;
    for (const std::string& id : c.order)
      if (bound.count(id)) expected.push_back(id);
    log.clear();
    if (c.out)
      bus.Out(c.port, 0);
    else
      bus.In(c.port);
    EXPECT_EQ(log, expected);
  }
}

TEST(PortMap, EveryTableStaysInsideTheBus) {
  for (const MachinePortMap::BoundDevice* b = MachinePortMap::BindOrder; b->id; ++b) {
    SCOPED_TRACE(b->id);
    int entries = 0;
    for (const PortBinding* p = b->table; p->rule != BindEnd; ++p, ++entries) {
      EXPECT_LT(p->port, kMachinePortCount);
      EXPECT_EQ(p->rule & BindSync, 0);  // no port of this machine is a sync port
    }
    EXPECT_GT(entries, 0);
  }
}

}  // namespace
