#include "win/WinCore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "framework/Error.h"
#include "machine/Beep.h"
#include "machine/Key.h"
#include "machine/Memory.h"
#include "machine/PD8257.h"
#include "platform/MessageBox.h"
#include "win/ProgramEntry.h"
#include "win/Settings.h"

namespace {

using namespace ExtensionInterfaceId;

struct Machine {
  ProgramFolder folder{true};
  MemoryDraw draw;
  PC8801::CKey keyboard;
  WinCore core;
  bool Init() { return keyboard.Init(nullptr) && core.Init(&draw, nullptr, &keyboard, nullptr); }
};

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
  for (const Case& c : cases) {
    Config config;
    InitConfig(&config);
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
  EXPECT_EQ(m.core.GetThread().GetClock(), 1);
  EXPECT_TRUE(m.core.Cleanup());
  EXPECT_FALSE(m.core.GetThread().HasThread());
  EXPECT_TRUE(m.core.Cleanup());
}

// The main window's start-up as far as the machine: settings, then the core.
class StartupWindow final : public IProgramWindow {
 public:
  bool Create() override { return true; }
  int Run() override {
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
    Error::Set(Error::ErrorUnknown);
    int code = ProgramEntry(folder.program, [] { return std::make_unique<StartupWindow>(); });
    platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(code, c.exitCode);
    ASSERT_EQ(box.shown.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(Error::Get(), Error::ErrorRomMissing);
      EXPECT_EQ(box.shown[0], Error::GetText());
      EXPECT_EQ(box.icons[0], platform::MessageIcon::Error);
    }
  }
}

}  // namespace
