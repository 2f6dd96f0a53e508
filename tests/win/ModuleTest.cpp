#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "framework/Error.h"
#include "machine/Key.h"
#include "machine/PortMap.h"
#include "modules/ModuleProbe.h"
#include "win/ProgramEntry.h"
#include "win/WinCore.h"

namespace {

namespace fs = std::filesystem;
using namespace ExtensionInterfaceId;

std::string Built(const std::string& name) {
  return std::string(TARVOLIN_BUILD_DIR) + "/testmodules/" + name;
}

// A machine whose program folder holds the given files (module name -> name in the folder).
struct Machine {
  explicit Machine(std::initializer_list<std::pair<const char*, const char*>> files = {}) {
    for (const auto& [from, to] : files) fs::copy_file(Built(from), folder.dir.File(to));
  }
  ~Machine() { DebugOPNMix = 0; }
  bool Init() { return keyboard.Init(nullptr) && core.Init(&draw, nullptr, &keyboard, nullptr); }
  // Whether the folder's file is loaded in the process now.
  bool Loaded(const char* name) {
    void* h = dlopen(folder.dir.File(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  void Run(int32_t ticks) { core.Run(ticks, 40, 40); }
  const MemoryPage& ReadPage(uint32_t address) {
    return core.GetMemoryManager()->GetReadPages()[address >> 10];
  }
  int64_t MixOneFrame() {
    SampleL frame[2] = {};
    core.GetSound().ReadFrames(frame, 1);
    return frame[0];
  }

  ProgramFolder folder{true};
  MemoryDraw draw;
  PC8801::CKey keyboard;
  WinCore core;
};

class Modules : public ::testing::Test {
 protected:
  void SetUp() override { ResetProbe(); }
  ModuleProbe& p = Probe();
};

TEST_F(Modules, FilesOtherThanModulesAreIgnoredAndStartUpSucceeds) {
  Machine m({{"general.kxm", "general.so"}, {"general.kxm", "general.kxm.bak"}});
  TempDir::Write(m.folder.dir.File("notes.txt"), "not a module");
  TempDir::Write(m.folder.dir.File("garbage.kxm"), "not a library either");
  fs::create_directory(m.folder.dir.File("folder.kxm"));
  ASSERT_TRUE(m.Init()) << Error::GetText();
  EXPECT_EQ(p.creates, 0);
  EXPECT_FALSE(m.Loaded("general.so"));
  EXPECT_FALSE(m.Loaded("general.kxm.bak"));
  EXPECT_EQ(m.core.GetBus()->In(0xC8), 0xFFu);
}

TEST_F(Modules, GeneralModuleReachesTheMachineAndIsReleasedAtCleanup) {
  Machine m({{"general.kxm", "General.KXM"}});
  ASSERT_TRUE(m.Init()) << Error::GetText();
  ASSERT_EQ(p.creates, 1);
  ASSERT_TRUE(m.Loaded("General.KXM"));
  const GUID* ids[15] = {&IID_MainIOBus,          &IID_SecondIOBus,      &IID_MainIOAccess,
                         &IID_SecondIOAccess,     &IID_MainMemoryManager, &IID_SecondMemoryManager,
                         &IID_MainMemoryAccess,   &IID_SecondMemoryAccess, &IID_SoundControl,
                         &IID_Scheduler,          &IID_Time,             &IID_CPUTime,
                         &IID_DMAAccess,          &IID_LockCore,         &IID_MemoryBank};
  for (int i = 0; i < 15; i++) {
    EXPECT_NE(p.found[i], nullptr) << i;
    EXPECT_EQ(p.found[i], m.core.FindInterface(*ids[i])) << i;
  }
  EXPECT_EQ(p.lockRounds, 1);
  EXPECT_EQ(p.generalExportConnects, 0);  // both exports: a general module, never a device

  // What it added, the machine uses: its port, its memory, its event, its sound.
  EXPECT_EQ(m.core.GetBus()->In(0xC8), 0x5Au);
  EXPECT_EQ(m.core.GetMemoryManager()->ReadByte(0xC123), 0x77u);
  m.Run(1000);
  EXPECT_GE(p.generalEvents, 9);
  EXPECT_EQ(m.MixOneFrame(), 100);

  EXPECT_TRUE(m.core.Cleanup());
  EXPECT_EQ(p.releases, 1);
  EXPECT_FALSE(m.Loaded("General.KXM"));
  EXPECT_EQ(m.core.GetBus()->In(0xC8), 0xFFu);
  m.Run(1000);
  EXPECT_EQ(m.MixOneFrame(), 0);
  EXPECT_TRUE(m.core.Cleanup());
  EXPECT_EQ(p.releases, 1);
  EXPECT_EQ(p.callsAfterRelease, 0);
}

uint32_t ReadHandler(void* inst, uint32_t address) {
  return inst == Probe().handle ? (address & 0xFF) ^ 0x80 : 0;
}

TEST_F(Modules, ExtensionDeviceJoinsBusAndRegistryAndUsesTheHostCallbacks) {
  Machine m({{"device.kxm", "device.kxm"}});
  ASSERT_TRUE(m.Init()) << Error::GetText();
  ASSERT_EQ(p.connects, 1);
  ASSERT_NE(p.host, nullptr);
  const auto& host = *p.host;
  void* dev = p.handle;
  IDevice* registered = m.core.GetRegistry()->Find(DeviceID("XDEV"));
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->GetStateSize(), 4u);

  IOBus& bus = *m.core.GetBus();
  EXPECT_EQ(bus.In(0xCA), 0x5Au);
  EXPECT_EQ(bus.In(0xCB), 0x5Bu);
  bus.Out(0xC9, 0x12);
  EXPECT_EQ(p.outs, 1);
  EXPECT_EQ(p.lastOutPort, 0xC9u);
  EXPECT_EQ(p.lastOutData, 0x12u);

  // Memory: nothing to give back before the first map; handlers get the device handle.
  EXPECT_FALSE(host.UnmapMemory(dev, 0xE000, 0x400));
  EXPECT_TRUE(host.MapMemory(dev, 0xE000, 0x400, reinterpret_cast<void*>(ReadHandler), nullptr,
                             3));
  EXPECT_EQ(m.core.GetMemoryManager()->ReadByte(0xE012), 0x92u);
  static uint8_t ram[0x400];
  ram[5] = 0xA5;
  EXPECT_TRUE(host.MapMemory(dev, 0xF000, 0x400, ram, ram, 0));
  EXPECT_EQ(m.core.GetMemoryManager()->ReadByte(0xF005), 0xA5u);
  m.core.GetMemoryManager()->WriteByte(0xF006, 0x3C);
  EXPECT_EQ(ram[6], 0x3C);
  EXPECT_FALSE(host.MapMemory(dev, 0xFC00, 0x800, ram, nullptr, 0));  // beyond 64 KB
  EXPECT_TRUE(host.UnmapMemory(dev, 0xF000, 0x400));
  EXPECT_NE(m.ReadPage(0xF000).target, ram);

  // Events: one fires with its argument; a null event cancels them all; an event the device
  // was never given cancels nothing.
  EXPECT_EQ(host.GetTime(dev), m.core.GetTime());
  EXPECT_NE(host.AddEvent(dev, 10, 9), nullptr);
  m.Run(20);
  EXPECT_EQ(p.events, 1);
  EXPECT_EQ(p.lastEventArg, 9);
  host.AddEvent(dev, 10, 1);
  host.AddEvent(dev, 15, 2);
  host.RemoveEvent(dev, nullptr);
  m.Run(30);
  EXPECT_EQ(p.events, 1);
  int notAnEvent = 0;
  host.AddEvent(dev, 10, 3);
  host.RemoveEvent(dev, &notAnEvent);
  m.Run(20);
  EXPECT_EQ(p.events, 2);
  EXPECT_EQ(p.lastEventArg, 3);

  // Without DebugOPNMix the device is never mixed and asks no update.
  host.UpdateSound(dev);
  EXPECT_EQ(m.MixOneFrame(), 0);
  EXPECT_EQ(p.mixes, 0);

  // A handle that is no device does nothing.
  int stranger = 0;
  EXPECT_EQ(host.AddEvent(&stranger, 10, 0), nullptr);
  EXPECT_FALSE(host.MapMemory(&stranger, 0xE000, 0x400, ram, ram, 0));
  EXPECT_EQ(host.GetTime(&stranger), 0);

  // Cleanup: the pending event, the ports, the memory and the registry entry go with it.
  host.AddEvent(dev, 10, 4);
  EXPECT_TRUE(m.core.Cleanup());
  EXPECT_EQ(p.disconnects, 1);
  EXPECT_FALSE(m.Loaded("device.kxm"));
  EXPECT_EQ(bus.In(0xCA), 0xFFu);
  EXPECT_EQ(m.core.GetRegistry()->Find(DeviceID("XDEV")), nullptr);
  EXPECT_NE(m.ReadPage(0xE000).target, reinterpret_cast<void*>(ReadHandler));
  m.Run(50);
  bus.Out(0xC9, 0);
  EXPECT_EQ(p.events, 2);
  EXPECT_EQ(p.callsAfterRelease, 0);
}

// Counts the requests written to one interrupt line.
class LineRecorder final : public Device {
 public:
  LineRecorder() : Device(0) {}
  static void Record(IDevice* d, uint32_t, uint32_t data) {
    static_cast<LineRecorder*>(static_cast<Device*>(d))->raised += data != 0;
  }
  int raised = 0;
};

// An extension device's bursts of events take every free slot in turn; afterwards every slot
// serves the machine's devices again, so the FM board's timer still interrupts.
TEST_F(Modules, ExtensionDeviceEventsLeaveEverySlotToTheMachine) {
  Machine m({{"device.kxm", "device.kxm"}});
  ASSERT_TRUE(m.Init()) << Error::GetText();
  const auto& host = *p.host;
  void* dev = p.handle;
  // Slots a newcomer can take, counted by arming until refused and giving them back.
  LineRecorder newcomer;
  const auto freeSlots = [&] {
    int n = 0;
    while (m.core.ScheduleEvent(1000000, &newcomer, [](IDevice*, int32_t) {}, 0, false)) n++;
    m.core.CancelDeviceEvents(&newcomer);
    return n;
  };
  const int freeBefore = freeSlots();
  ASSERT_GT(freeBefore, 0);

  // 1000 events in bursts that take every free slot: half cancelled, half left to fire.
  std::vector<void*> burst;
  int fired = 0;
  for (int n = 0; n < 1000;) {
    const int wanted = std::min(freeBefore, 1000 - n);
    for (void* e; n < 1000 && (e = host.AddEvent(dev, 5, n)); n++) burst.push_back(e);
    ASSERT_EQ(int(burst.size()), wanted) << "every free slot serves the module, burst after burst";
    for (size_t i = 0; i < burst.size(); i += 2) host.RemoveEvent(dev, burst[i]);
    fired += int(burst.size() / 2);
    burst.clear();
    m.Run(10);
  }
  EXPECT_EQ(p.events, fired);
  EXPECT_EQ(freeSlots(), freeBefore);

  LineRecorder sound;
  IOBus& bus = *m.core.GetBus();
  ASSERT_TRUE(bus.AttachOut(PC8801::IntLevelSound, &sound, &LineRecorder::Record));
  bus.Out(0x32, 0x00);  // sound interrupt mask open
  const uint32_t timerA[][2] = {{0x24, 0xFF}, {0x25, 0x03}, {0x27, 0x05}};  // shortest, load A
  for (const auto& w : timerA) {
    bus.Out(0x44, w[0]);
    bus.Out(0x45, w[1]);
  }
  m.Run(100);
  EXPECT_EQ(bus.In(0x44) & 3, 1u) << "timer A's flag";
  EXPECT_EQ(sound.raised, 1) << "the timer interrupt arrives";
  bus.Disconnect(&sound);
}

TEST_F(Modules, SoundDeviceIsMixedOnlyUnderDebugOPNMix) {
  DebugOPNMix = 1;
  Machine m({{"device.kxm", "device.kxm"}});
  ASSERT_TRUE(m.Init()) << Error::GetText();
  EXPECT_EQ(p.rate, MixingRate);
  EXPECT_EQ(m.MixOneFrame(), 1000);
  p.host->UpdateSound(p.handle);
  EXPECT_TRUE(m.core.Cleanup());
  EXPECT_EQ(m.MixOneFrame(), 0);
  EXPECT_EQ(p.callsAfterRelease, 0);
}

TEST_F(Modules, ShortInformationBlockDropsTheFieldsBeyondItsSize) {
  struct Case {
    int32_t size;
    bool mixKept, portsKept;
    const char* shows;
  } cases[] = {
      {80, true, true, "the whole block"},
      {48, true, false, "mix and rate kept; out, in, event and status dropped"},
      {52, true, false, "a field cut in half counts as absent"},
      {36, false, false, "the mix pointer cut in half"},
  };
  for (const Case& c : cases) {
    ResetProbe();
    p.deviceInfoSize = c.size;
    DebugOPNMix = 1;
    Machine m({{"device.kxm", "device.kxm"}});
    ASSERT_TRUE(m.Init()) << Error::GetText();
    ASSERT_EQ(p.connects, 1) << c.shows;
    EXPECT_EQ(m.MixOneFrame(), c.mixKept ? 1000 : 0) << c.shows;
    EXPECT_EQ(m.core.GetBus()->In(0xCA), c.portsKept ? 0x5Au : 0xFFu) << c.shows;
    m.core.GetBus()->Out(0xC9, 1);
    EXPECT_EQ(p.outs, c.portsKept ? 1 : 0) << c.shows;
    EXPECT_EQ(m.core.GetRegistry()->Find(DeviceID("XDEV"))->GetStateSize(), c.portsKept ? 4u : 0u)
        << c.shows;
  }
}

TEST_F(Modules, HostileDeviceIsRefusedAndGivesBackWhatItTookInConnect) {
  struct Case {
    int mode;
    bool told;  // Connect succeeded, so the module hears Disconnect
    const char* shows;
  } cases[] = {
      {0, false, "Connect refuses after mapping memory and adding an event"},
      {1, true, "negative block size"},
      {2, true, "block size beyond 80"},
      {3, true, "port list without its end"},
      {4, true, "port beyond the bus"},
      {5, true, "negative port"},
  };
  for (const Case& c : cases) {
    ResetProbe();
    p.hostileMode = c.mode;
    Machine m({{"hostile.kxm", "hostile.kxm"}});
    ASSERT_TRUE(m.Init()) << Error::GetText();
    ASSERT_EQ(p.connects, 1) << c.shows;
    EXPECT_EQ(p.disconnects, c.told ? 1 : 0) << c.shows;
    EXPECT_FALSE(m.Loaded("hostile.kxm")) << c.shows;
    EXPECT_EQ(m.core.GetRegistry()->Find(DeviceID("XBAD")), nullptr) << c.shows;
    EXPECT_NE(m.ReadPage(0xD000).target, p.hostilePage) << c.shows;
    EXPECT_EQ(m.core.GetBus()->In(0xCC), 0xFFu) << c.shows;
    m.Run(20);  // the event it added must not reach the freed library
    EXPECT_EQ(p.callsAfterRelease, 0) << c.shows;
  }
}

TEST_F(Modules, HalfPointerInBlockIsNotCalled) {
  p.hostileMode = 6;  // size 52: in and out functions cut, their ports listed
  Machine m({{"hostile.kxm", "hostile.kxm"}});
  ASSERT_TRUE(m.Init()) << Error::GetText();
  EXPECT_NE(m.core.GetRegistry()->Find(DeviceID("XBAD")), nullptr);
  EXPECT_EQ(m.core.GetBus()->In(0xCC), 0xFFu);
  m.core.GetBus()->Out(0xCC, 0);
  m.Run(20);
  EXPECT_EQ(p.callsAfterRelease, 0);
  EXPECT_TRUE(m.core.Cleanup());
  EXPECT_EQ(p.disconnects, 1);
  EXPECT_NE(m.ReadPage(0xD000).target, p.hostilePage);
}

TEST_F(Modules, RefusingOrEmptyLibrariesAreSkippedAndUnloaded) {
  p.generalRefuses = true;  // general.kxm then offers its Connect, which refuses too
  Machine m({{"refuse.kxm", "refuse.kxm"}, {"empty.kxm", "empty.kxm"},
             {"general.kxm", "general.kxm"}, {"device.kxm", "zdevice.kxm"}});
  ASSERT_TRUE(m.Init()) << Error::GetText();
  EXPECT_EQ(p.refuseCalls, 1);
  EXPECT_EQ(p.creates, 1);
  EXPECT_EQ(p.generalExportConnects, 1);
  for (const char* name : {"refuse.kxm", "empty.kxm", "general.kxm"})
    EXPECT_FALSE(m.Loaded(name)) << name;
  // The loadable device beside them is there.
  EXPECT_TRUE(m.Loaded("zdevice.kxm"));
  EXPECT_EQ(m.core.GetBus()->In(0xCA), 0x5Au);
}

}  // namespace
