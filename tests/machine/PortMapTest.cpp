#include <gtest/gtest.h>

#include "framework/IOBus.h"
#include "machine/PortMap.h"

using namespace PC8801;

namespace {

// The call order that these tables give on the machine's bus is checked on the bus the host
// builds (WinCore.BusChainsFollowThePortMap).
TEST(PortMap, EveryTableStaysInsideTheBus) {
  using namespace MachinePortMap;
  const struct {
    const char* id;
    const PortBinding* table;
  } tables[] = {
      {"CPU1", CPUPorts},     {"BASE", BasePorts},  {"DMAC", DMACPorts},     {"CRTC", CRTCPorts},
      {"MEM1", MemoryPorts},  {"KNJ1", Kanji1Ports}, {"KNJ2", Kanji2Ports},  {"SCRN", ScreenPorts},
      {"INTC", INTCPorts},    {"SIO ", SIOPorts},   {"TAPE", TapePorts},     {"OPN1", OPN1Ports},
      {"OPN2", OPN2Ports},    {"CALN", CalendarPorts}, {"BEEP", BeepPorts}, {"SIOM", SIOMPorts},
      {"KEY ", KeyPorts},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.id);
    int entries = 0;
    for (const PortBinding* p = t.table; p->rule != BindEnd; ++p, ++entries) {
      EXPECT_LT(p->port, kMachinePortCount);
      EXPECT_EQ(p->rule & BindSync, 0);  // no port of this machine is a sync port
    }
    EXPECT_GT(entries, 0);
  }
}

}  // namespace
