/*
 * Builds a whole host core in a temporary program folder and checks what it offers the rest of the
 * program: interfaces looked up by identifier, thread pacing taken from the settings, the state
 * after start and after Cleanup, and the order of devices on every bus port. The last test goes
 * one level up and runs the program entry with a small window that starts a core, with and without
 * ROMs. The core is given pointers to the draw object and keyboard, so each owner declares those
 * before the core and they outlive it.
 */
#include "win/WinCore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "framework/Error.h"
#include "machine/Beep.h"
#include "machine/Key.h"
#include "machine/Memory.h"
#include "machine/PD8257.h"
#include "machine/PortMap.h"
#include "platform/MessageBox.h"
#include "storage/Cmt.h"
#include "win/ProgramEntry.h"
#include "win/Settings.h"

namespace {

using namespace ExtensionInterfaceId;

// Members are destroyed in reverse order: the core goes first, then the keyboard and draw object
// it was given, and the program folder last. Init stops at the keyboard if that fails, so the core
// never starts with a half-built one.
struct Machine {
  ProgramFolder folder{true};
  MemoryDraw draw;
  PC8801::CKey keyboard;
  WinCore core;
  bool Init() { return keyboard.Init(nullptr) && core.Init(&draw, nullptr, &keyboard, nullptr); }
};

// Addresses are compared as void*, so each expected pointer is cast to its interface first: a
// class with several bases has a different address for each, and a plain object pointer could
// differ from the right answer. Rows for the second bus and memory manager take their expected
// value from FindInterface itself, so they show that the answer is not null and stays the same
// between calls.
TEST(WinCore, FindsEveryInterfaceAndRefusesOthers) {
  Machine m;
  ASSERT_TRUE(m.Init()) << Error::GetText();
  WinCore& core = m.core;
  struct Case {
    const GUID& id;
    void* expected;
  } cases[] = {
      {IID_MainIOBus, static_cast<IIOBus*>(core.GetBus())},
      {IID_SecondIOBus, core.FindInterface(IID_SecondIOBus)},
      {IID_MainIOAccess, static_cast<IIOAccess*>(core.GetBus())},
      {IID_SecondIOAccess, core.FindInterface(IID_SecondIOAccess)},
      {IID_MainMemoryManager, static_cast<IMemoryManager*>(core.GetMemoryManager())},
      {IID_SecondMemoryManager, core.FindInterface(IID_SecondMemoryManager)},
      {IID_MainMemoryAccess, static_cast<IMemoryAccess*>(core.GetMemoryManager())},
      {IID_SecondMemoryAccess, core.FindInterface(IID_SecondMemoryAccess)},
      {IID_SoundControl, static_cast<ISoundControl*>(&core.GetSound())},
      {IID_Scheduler, static_cast<IScheduler*>(&core)},
      {IID_Time, static_cast<ITime*>(&core)},
      {IID_CPUTime, static_cast<ICPUTime*>(&core)},
      {IID_DMAAccess, static_cast<IDMAAccess*>(core.GetDMAC())},
      {IID_LockCore, static_cast<ILockCore*>(&core)},
      {IID_MemoryBank, static_cast<IGetMemoryBank*>(core.GetMemory())},
  };
  // Kept in table order, because the checks after the loop pick rows by index: 0 and 1 are the
  // main and second bus, 4 and 5 the main and second memory manager.
  std::vector<void*> seen;
  for (const Case& c : cases) {
    void* got = core.FindInterface(c.id);
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(got, c.expected);
    seen.push_back(got);
  }
  // The spare bus and memory manager are objects of their own, not the main ones.
  EXPECT_NE(seen[1], seen[0]);
  EXPECT_NE(seen[5], seen[4]);

  // An identifier that differs in any one byte is unknown.
  for (size_t i = 0; i < sizeof(GUID); i++) {
    // A fresh copy each time keeps the change to a single byte. A lookup that compared only part
    // of the identifier would still find the memory bank for some i.
    GUID id = IID_MemoryBank;
    reinterpret_cast<uint8_t*>(&id)[i] ^= 0x01;
    EXPECT_EQ(core.FindInterface(id), nullptr) << "byte " << i;
  }
  EXPECT_EQ(core.FindInterface(GUID{}), nullptr);
}

TEST(WinCore, ConfigureSetsThreadPacing) {
  Machine m;
  ASSERT_TRUE(m.Init()) << Error::GetText();
  struct Case {
    uint32_t flags;
    int32_t cpuClock, speed;
    int32_t clock, threadSpeed;
    const char* shows;
  } cases[] = {
      {0, 40, 1000, 40, 100, "paced at the configured clock"},
      {Config::FlagNoWait, 40, 1000, 0, 100, "unpaced, adaptive"},
      {Config::FlagNoWaitFixed, 40, 1000, -40, 100, "unpaced at the clock's magnitude"},
      {Config::FlagNoWait | Config::FlagNoWaitFixed, 40, 1000, 0, 100, "both: adaptive, never negative"},
      {0, 80, 999, 80, 99, "speed in per mille, divided down"},
  };
  // One core takes all rows in turn, so each row must also replace what the row before it left:
  // the clock goes 40, 0, -40, 0, 80. Speed is divided by 10 with the remainder dropped, so 999
  // gives 99 where rounding would give 100.
  for (const Case& c : cases) {
    Config config;
    InitConfig(&config);
    // The row's flags are added to the defaults. The casts do the bit operation on unsigned
    // values, since the field itself is signed.
    config.Flags = int32_t(uint32_t(config.Flags) | c.flags);
    config.CPUClock = c.cpuClock;
    config.Speed = c.speed;
    config.RefreshTiming = 3;
    m.core.Configure(&config);
    EXPECT_EQ(m.core.GetThread().GetClock(), c.clock) << c.shows;
    EXPECT_EQ(m.core.GetThread().GetSpeed(), c.threadSpeed) << c.shows;
    EXPECT_EQ(m.core.GetThread().GetRefresh(), 3);
    EXPECT_FALSE(m.draw.backEndFlag);
  }
}

TEST(WinCore, StartsIdleWithTheBeeperInTheMixerAndCleanupTwiceIsHarmless) {
  Machine m;
  ASSERT_TRUE(m.Init()) << Error::GetText();
  ASSERT_NE(m.core.GetBeep(), nullptr);
  EXPECT_FALSE(m.core.GetSound().Connect(m.core.GetBeep())) << "the beeper is already a source";
  EXPECT_TRUE(m.core.GetThread().HasThread());
  EXPECT_FALSE(m.core.GetThread().IsRunning());
  // No Configure has run yet, so this is the clock the thread has from Init alone.
  EXPECT_EQ(m.core.GetThread().GetClock(), 1);
  EXPECT_TRUE(m.core.Cleanup());
  EXPECT_FALSE(m.core.GetThread().HasThread());
  EXPECT_TRUE(m.core.Cleanup());
}

// Every chain of the bus that the host builds, with the tape and the keyboard bound, against the
// machine's port map: which device is on each port, and the call order where ports are shared.
TEST(WinCore, BusChainsFollowThePortMap) {
  ProgramFolder folder{true};
  MemoryDraw draw;
  PC8801::CKey keyboard;
  WinCore core;
  CCmt tape;  // goes first, as the host deletes it: its destructor cancels its events
  ASSERT_TRUE(keyboard.Init(nullptr));
  ASSERT_TRUE(core.Init(&draw, nullptr, &keyboard, &tape)) << Error::GetText();

  // Each device's ports as its binding table lists them.
  struct Bound {
    const char* id;
    std::vector<uint32_t> out, in;
  };
  // Both ends are included: range(0x60, 0x68) yields nine ports.
  auto range = [](uint32_t first, uint32_t last) {
    std::vector<uint32_t> v;
    for (uint32_t p = first; p <= last; ++p) v.push_back(p);
    return v;
  };
  // The first list is taken by value, so the append changes a copy and calls can be nested.
  auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Names are exactly four characters, padded with a space where needed, because they are compared
  // with the four bytes of a device's ID. The order of rows matters only for the lists built from
  // them, and shared ports get their real order from the next table.
  const Bound devices[] = {
      {"CPU1", {0x108, 0x109}, {}},
      {"BASE", {0x108, 0x10B}, {0x30, 0x31, 0x40, 0x6E}},
      {"DMAC", join({0x108}, range(0x60, 0x68)), range(0x60, 0x68)},
      {"CRTC", {0x108, 0x50, 0x51, 0x00, 0x01, 0x02, 0x33}, {0x50, 0x51}},
      {"MEM1",
       join(join({0x108, 0x31, 0x32, 0x33, 0x34, 0x35}, range(0x5C, 0x5F)),
            {0x70, 0x71, 0x78, 0x99, 0xE2, 0xE3, 0xF0, 0xF1, 0x10B}),
       {0x32, 0x33, 0x5C, 0x70, 0x71, 0xE2, 0xE3}},
      {"KNJ1", {0xE8, 0xE9}, {0xE8, 0xE9}},
      {"KNJ2", {0xEC, 0xED}, {0xEC, 0xED}},
      {"SCRN", join({0x108, 0x30, 0x31, 0x32, 0x33, 0x52, 0x53, 0x54}, range(0x55, 0x5B)), {}},
      {"INTC", join(join({0x108}, range(0x100, 0x107)), {0xE4, 0xE6}), {0x10A}},
      {"SIO ", {0x108, 0x20, 0x21, 0x10E}, {0x20, 0x21}},
      {"TAPE", {0x108, 0x10F, 0x21, 0x30}, {0x40}},
      {"OPN1", {0x108, 0x32, 0x44, 0x45, 0x46, 0x47, 0x110}, {0x44, 0x45, 0x46, 0x47}},
      {"OPN2", {0x108, 0xAA, 0xA8, 0xA9, 0xAC, 0xAD}, {0xA8, 0xA9, 0xAC, 0xAD}},
      {"CALN", {0x108, 0x10, 0x40}, {0x40}},
      {"BEEP", {0x40}, {}},
      {"SIOM", {0x108, 0xC2, 0xC3}, {0xC2, 0xC3}},
      {"KEY ", {0x108, 0x10B}, range(0x00, 0x0F)},
  };
  // The order of calls on every port that more than one device shares.
  struct Shared {
    uint32_t port;
    bool out;
    std::vector<std::string> order;
  };
  const Shared shared[] = {
      {PC8801::SystemReset,
       true,
       {"CPU1", "KEY ", "SIOM", "CALN", "OPN2", "OPN1", "TAPE", "SIO ", "INTC", "SCRN", "MEM1",
        "CRTC", "DMAC", "BASE"}},
      {PC8801::VRTCNotify, true, {"BASE", "KEY ", "MEM1"}},
      {0x21, true, {"SIO ", "TAPE"}},
      {0x30, true, {"SCRN", "TAPE"}},
      {0x31, true, {"MEM1", "SCRN"}},
      {0x32, true, {"MEM1", "OPN1", "SCRN"}},
      {0x33, true, {"CRTC", "SCRN", "MEM1"}},
      {0x40, true, {"CALN", "BEEP"}},
      {0x40, false, {"BASE", "CALN", "TAPE"}},
  };

  // The key holds port and direction, so writes and reads of one port are separate chains: 0x40
  // has CALN and BEEP for output, but BASE, TAPE and CALN for input.
  std::map<std::pair<uint32_t, bool>, std::vector<std::string>> expected;
  for (const Bound& d : devices) {
    for (uint32_t p : d.out) expected[{p, true}].push_back(d.id);
    for (uint32_t p : d.in) expected[{p, false}].push_back(d.id);
  }
  for (const Shared& s : shared) {
    // Before a shared order replaces the collected list, both must name the same devices, whatever
    // their order. Input 0x40 is collected as BASE, TAPE, CALN and becomes BASE, CALN, TAPE; a
    // device missing from either table stops the test here.
    ASSERT_EQ(std::multiset<std::string>(s.order.begin(), s.order.end()),
              std::multiset<std::string>(expected[{s.port, s.out}].begin(),
                                         expected[{s.port, s.out}].end()))
        << std::hex << s.port;
    expected[{s.port, s.out}] = s.order;
  }

  IOBus* bus = core.GetBus();
  // One more than 0x110, the highest port in the device table, so the loop below reaches every
  // port listed there.
  ASSERT_EQ(bus->GetPortCount(), 0x111u);
  for (uint32_t port = 0; port < bus->GetPortCount(); ++port) {
    for (bool out : {false, true}) {
      IDevice* chain[32];
      const uint32_t n = bus->GetChain(port, out, chain, 32);
      // Must come before the loop that reads the chain: a count above 32 would index past the
      // array. The longest chain expected is the reset port's, with 14 devices.
      ASSERT_LE(n, 32u);
      std::vector<std::string> got;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = chain[i]->GetID();
        // The keyboard is recognised by its address and given a fixed name; other devices are
        // named by their ID's bytes as they lie in memory.
        got.push_back(chain[i] == &keyboard ? std::string("KEY ")
                                            : std::string(reinterpret_cast<const char*>(&id), 4));
      }
      // A port absent from the map must have an empty chain, so a device bound where no table
      // lists it fails too.
      const auto it = expected.find({port, out});
      EXPECT_EQ(got, it == expected.end() ? std::vector<std::string>{} : it->second)
          << (out ? "out " : "in ") << std::hex << port << "h";
    }
  }
  core.Cleanup();
}

// The main window's start-up as far as the machine: settings, then the core.
class StartupWindow final : public IProgramWindow {
 public:
  bool Create() override { return true; }
  int Run() override {
    // The settings are loaded but not passed to the core, which is only initialised here. The
    // value returned is what the test expects as the program's exit code.
    Config settings;
    LoadConfig(&settings, GetIniPath(), true);
    if (!keyboard.Init(nullptr) || !core.Init(&draw, nullptr, &keyboard, nullptr)) {
      platform::ShowMessageBox(nullptr, Error::GetText(), "Tarvolin", platform::MessageIcon::Error);
      return 1;
    }
    return 0;
  }

 private:
  MemoryDraw draw;
  PC8801::CKey keyboard;
  WinCore core;
};

// Stands in for the real message box: it records each text and icon and answers OK at once, so a
// run that reports an error does not wait for a user.
struct CapturingBox final : platform::IMessageBoxHandler {
  int Show(void*, const std::string& text, const std::string&, platform::MessageIcon icon) override {
    shown.push_back(text);
    icons.push_back(icon);
    return platform::kMessageBoxOK;
  }
  std::vector<std::string> shown;
  std::vector<platform::MessageIcon> icons;
};

TEST(WinCore, ProgramInAFolderWithoutROMsEndsWithExitCode1AfterTheError) {
  struct Case {
    bool roms;
    int exitCode;
    size_t boxes;
  } cases[] = {{false, 1, 1}, {true, 0, 0}};
  for (const Case& c : cases) {
    ProgramFolder folder(c.roms);
    CapturingBox box;
    platform::SetMessageBoxHandler(&box);
    // Sets a different error beforehand, so that ErrorRomMissing found afterwards must come from
    // this run and not from an earlier one.
    Error::Set(Error::ErrorUnknown);
    int code = ProgramEntry(folder.program, [] { return std::make_unique<StartupWindow>(); });
    // The handler is a pointer to a local of this loop pass, so it is taken out before the box is
    // destroyed.
    platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(code, c.exitCode);
    // Stops the test on a wrong count, so the reads of element 0 below never touch an empty list.
    ASSERT_EQ(box.shown.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(Error::Get(), Error::ErrorRomMissing);
      EXPECT_EQ(box.shown[0], Error::GetText());
      EXPECT_EQ(box.icons[0], platform::MessageIcon::Error);
    }
  }
}

}  // namespace
