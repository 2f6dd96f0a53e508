#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "display/CRTC.h"
#include "framework/Error.h"
#include "machine/Base.h"
#include "machine/INTC.h"
#include "machine/Key.h"
#include "machine/PD8257.h"
#include "machine/PortMap.h"
#include "sound/OPNIF.h"
#include "storage/Cmt.h"
#include "storage/DiskManger.h"

using namespace machine_test;
using namespace PC8801;

namespace {

constexpr uint32_t kResult = 0x8800;
constexpr uint32_t kTextVRAM = 0xF300;
constexpr uint32_t kRowBytes = 120;

TEST_F(MachineTest, DefaultResetSetsTheSystemPorts) {
  ASSERT_TRUE(Boot("crtcdma.rom"));
  EXPECT_EQ(In(0x30), 0xE5u);
  EXPECT_EQ(In(0x31), 0x39u);
  EXPECT_EQ(In(0x6E), 0xFFu);  // 4 MHz: below 6 MHz
  // No disk: bit 3 set (no autoboot); no retrace; calendar data out off (bit 4); others undriven.
  EXPECT_EQ(In(0x40), 0xCDu);
  EXPECT_EQ(pc.GetBase()->modeWord, 0);
}

TEST_F(MachineTest, SettingsReachTheSystemPortsAtReset) {
  struct Case {
    const char* what;
    int32_t cpuClock, dipSw, basicMode;
    uint32_t port30, port31, port6E, port40;
  };
  const Case cases[] = {
      {"8 MHz CPU", 80, 0x725, 0x20, 0xE5, 0x39, 0x7F, 0xDD},
      {"5.9 MHz CPU", 59, 0x725, 0x20, 0xE5, 0x39, 0xFF, 0xDD},
      {"every DIP bit on: 31h never shows bits 6-7", 40, 0x1FFF, 0x20, 0xFF, 0x3F, 0xFF, 0xDD},
      {"BASICMode 20h, DIP bit 0 off: the second reset leaves 30h bit 0 clear", 40, 0x724, 0x20,
       0xE4, 0x39, 0xFF, 0xDD},
      {"BASICMode 0, DIP bit 0 off: the second reset sets it", 40, 0x724, 0, 0xE5, 0x39, 0xFF,
       0xDD},
  };
  ASSERT_TRUE(Boot("crtcdma.rom"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config.CPUClock = c.cpuClock;
    config.DipSw = c.dipSw;
    config.BASICMode = c.basicMode;
    pc.Configure(config);
    pc.Reset();
    EXPECT_EQ(In(0x30), c.port30);
    EXPECT_EQ(In(0x31), c.port31);
    EXPECT_EQ(In(0x6E), c.port6E);
    EXPECT_EQ(In(0x40) | 0x10, c.port40);  // bit 4 is the calendar's
  }
}

TEST_F(MachineTest, DevicesAreCreatedInTheOrderOfThePortMap) {
  CPC machine;
  CCmt tape;  // goes first, as the host deletes it: its destructor cancels its events
  roms.Copy(TestROM("crtcdma.rom"), "n88.rom");
  roms.Copy(TestROM("FONT.ROM"), "FONT.ROM");
  ASSERT_TRUE(machine.Init(&draw, nullptr, &tape, roms.path));
  // The registry lists the devices newest first; the last one created is "SIOM". The tape is
  // registered early and bound later at its own step.
  const std::vector<std::string> order = {"CPU1", "BASE", "TAPE", "DMAC", "CRTC", "MEM1",
                                          "KNJ1", "KNJ2", "SCRN", "INTC", "SIO ", "OPN1",
                                          "OPN2", "CALN", "BEEP", "SIOM"};
  std::vector<std::string> created;
  for (const DeviceRegistry::Entry* e = machine.GetRegistry()->FindEntry(DeviceID("SIOM")); e;
       e = e->next)
    created.insert(created.begin(), std::string(reinterpret_cast<const char*>(&e->id), 4));
  EXPECT_EQ(created, order);
  EXPECT_EQ(machine.GetRegistry()->Find(DeviceID("TAPE")), &tape);
}

// Each FM board's interrupt mask has a port of its own: OUT 32h reaches only the first board,
// OUT AAh only the second (seen in the mask bit of each board's saved state).
TEST_F(MachineTest, EachFMBoardsMaskPortReachesOnlyThatBoard) {
  ASSERT_TRUE(Boot("crtcdma.rom"));
  config.Flags |= Config::FlagOPN2Enable;
  pc.Configure(config);
  pc.Reset();
  auto maskOpen = [](OPNIF* board) {
    std::vector<uint8_t> state(board->GetStateSize());
    EXPECT_GT(state.size(), 5u) << "the board is enabled";
    return state.size() > 5 && board->StoreState(state.data()) && (state[5] & 1);
  };
  const struct {
    uint32_t port, data;
    bool opn1Open, opn2Open;
  } steps[] = {
      {0xAA, 0x00, false, true},  // reset closed the first board's mask through 32h
      {0xAA, 0x80, false, false},
      {0x32, 0x00, true, false},
      {0xAA, 0x00, true, true},
      {0x32, 0x80, false, true},
  };
  for (const auto& s : steps) {
    Out(s.port, s.data);
    EXPECT_EQ(maskOpen(pc.GetOPN1()), s.opn1Open) << std::hex << s.port << "h := " << s.data;
    EXPECT_EQ(maskOpen(pc.GetOPN2()), s.opn2Open) << std::hex << s.port << "h := " << s.data;
  }
}

TEST_F(MachineTest, ADiskInDrive0Autoboots) {
  roms.Copy(TestROM("crtcdma.rom"), "n88.rom");
  roms.Copy(TestROM("FONT.ROM"), "FONT.ROM");
  {
    std::string blank(688, '\0');  // a D88 file of one unformatted disk: the header alone
    std::memcpy(&blank[0], "BLANK", 5);
    blank[0x1C] = char(0xB0);  // disk size 688, little-endian
    blank[0x1D] = char(0x02);
    std::ofstream(roms.path + "/blank.d88", std::ios::binary) << blank;
  }
  DiskManger disks;
  ASSERT_TRUE(disks.Init());
  ASSERT_TRUE(pc.Init(&draw, &disks, nullptr, roms.path));
  InitConfig(&config);
  pc.Configure(config);
  pc.Reset();
  EXPECT_EQ(In(0x40) & 0x08, 0x08u);
  ASSERT_TRUE(disks.Mount(0, roms.path + "/blank.d88", false, 0, false));
  pc.Reset();
  EXPECT_EQ(In(0x40) & 0x08, 0x00u);
  config.DipSw = 0x725 | 0x800;  // DIP bit 11 keeps the machine from autobooting
  pc.Configure(config);
  pc.Reset();
  EXPECT_EQ(In(0x40) & 0x08, 0x08u);
  disks.Unmount(0);
}

TEST_F(MachineTest, CDInterfaceWithModeBit6Autoboots) {
  ASSERT_TRUE(Boot("crtcdma.rom"));
  EXPECT_EQ(In(0x40) & 0x08, 0x08u);  // no disk: no autoboot
  Device cdif(DeviceID("cdif"));      // what an extension module would add
  ASSERT_TRUE(pc.GetRegistry()->Add(&cdif));
  pc.Reset();
  EXPECT_EQ(In(0x40) & 0x08, 0x08u);  // BASICMode bit 6 clear
  config.BASICMode = 0x60;
  pc.Configure(config);
  pc.Reset();
  EXPECT_EQ(In(0x40) & 0x08, 0x00u);
  pc.GetRegistry()->Remove(DeviceID("cdif"));
}

TEST_F(MachineTest, MissingBASICROMFailsInit) {
  Error::Set(Error::ErrorUnknown);
  CPC machine;
  MemoryDraw frame;
  EXPECT_FALSE(machine.Init(&frame, nullptr, nullptr, roms.path));
  EXPECT_EQ(Error::Get(), Error::ErrorRomMissing);
}

TEST_F(MachineTest, MissingFontFailsInit) {
  roms.Copy(TestROM("crtcdma.rom"), "n88.rom");
  Error::Set(Error::ErrorUnknown);
  EXPECT_FALSE(pc.Init(&draw, nullptr, nullptr, roms.path));
  EXPECT_EQ(Error::Get(), Error::ErrorFontMissing);
}

TEST_F(MachineTest, FailingFrameFailsInit) {
  // Every ROM is there: the frame alone decides.
  roms.Copy(TestROM("crtcdma.rom"), "n88.rom");
  roms.Copy(TestROM("FONT.ROM"), "FONT.ROM");
  draw.initResult = false;
  EXPECT_FALSE(pc.Init(&draw, nullptr, nullptr, roms.path));
  MemoryDraw good;
  CPC machine;
  EXPECT_TRUE(machine.Init(&good, nullptr, nullptr, roms.path)) << "the same folder boots";
}

TEST_F(MachineTest, TextAndDMASetUpByTheGuest) {
  ASSERT_TRUE(Boot("crtcdma.rom"));
  ASSERT_TRUE(RunUntilDone());
  const uint8_t* ram = RAM();
  // DMA registers as the guest read them back: address F300h, count 2999 with the read mode.
  EXPECT_EQ(ram[kResult + 0], 0x00);
  EXPECT_EQ(ram[kResult + 1], 0xF3);
  EXPECT_EQ(ram[kResult + 2], 0xB7);
  EXPECT_EQ(ram[kResult + 3], 0x8B);
  EXPECT_EQ(ram[kResult + 4], 0x00);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram + kTextVRAM), 13), "CRTC DMA TEST");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram + kTextVRAM + 2 * kRowBytes + 10), 16),
            "Row 2, column 10");
  EXPECT_EQ(ram[kTextVRAM + 80], 0x00);  // first attribute pair: column 0, white
  EXPECT_EQ(ram[kTextVRAM + 81], 0xE8);

  // The rows come through channel 2 as the CRTC fetches them; autoload restarts the screen.
  // The CRTC has fetched rows already: the next block is the row at the channel's address.
  PD8257* dmac = pc.GetDMAC();
  const uint32_t low = In(0x64);
  const uint32_t at = low | In(0x64) << 8;
  std::vector<uint8_t> row(kRowBytes);
  for (int r = 0; r < 25; ++r) ASSERT_EQ(dmac->ReadBlock(2, row.data(), kRowBytes), kRowBytes);
  ASSERT_EQ(dmac->ReadBlock(2, row.data(), kRowBytes), kRowBytes);
  EXPECT_EQ(std::memcmp(row.data(), ram + at, kRowBytes), 0);
  EXPECT_EQ(dmac->ReadStatus(dmac, 0x68) & 0x04, 0u);
}

TEST_F(MachineTest, BankingAsTheGuestSeesIt) {
  struct Step {
    uint8_t value;
    const char* what;
  };
  const Step steps[] = {
      {0xA5, "N88 ROM at 5FF0h"},
      {0xA5, "a write under the ROM leaves the ROM visible"},
      {0x11, "31h bit 1: RAM at 0000-7FFF holds the write"},
      {0xFF, "31h bit 2: N80 ROM without a file reads FFh"},
      {0xFF, "N80 ROM 6000-7FFF without a file reads FFh"},
      {0xB6, "N88 ROM at 6000-7FFF"},
      {0xFE, "71h 00h reads back FEh: absent extension ROMs keep their bits"},
      {0xFF, "N88 extension bank 0 without a file reads FFh"},
      {0xB6, "71h FFh: N88 ROM again"},
      {0x77, "70h C0h: the window shows RAM C000h"},
      {0xC0, "70h reads back"},
      {0x66, "78h advanced the window to C100h"},
      {0x00, "78h after 70h FFh wraps to 00h"},
      {0x5A, "the window at 0000h shows RAM under the ROM"},
      {0x5A, "70h FDh: 8300h wraps to RAM 0000h"},
      {0x3C, "a write through the wrapping window"},
      {0x33, "E2h bit 0: extended RAM bank 0 holds the write made with bit 4"},
      {0x5E, "E2h 00h: the ROM again"},
      {0x44, "E3h 1: bank 1"},
      {0x33, "E3h 0: bank 0 kept its byte"},
      {0xEE, "E2h 11h reads back EEh"},
      {0xFF, "E2h 00h reads back FFh"},
      {0xA5, "E3h 4 of 4 banks: no bank, the ROM stays"},
      {0xEE, "E2h still reads its value"},
      {0x04, "E3h reads back"},
      {0x55, "the bank covers 6000-7FFF"},
      {0x77, "5Fh: main RAM at C000h"},
      {0x0F, "5Ch: plane 0"},
      {0xF9, "5Ch reads F9h"},
      {0xF0, "5Dh: plane 1"},
      {0xFA, "5Ch reads FAh"},
      {0x3C, "5Eh: plane 2"},
      {0xFC, "5Ch reads FCh"},
      {0xF8, "5Fh: 5Ch reads F8h"},
      {0x00, "a plane write at FFFFh leaves main RAM"},
      {0x03, "ALU compare read, colour 1"},
      {0x00, "logic write inverted plane 0"},
      {0x00, "latch copy: plane 0 of C002h"},
      {0xFF, "copy plane 1 to 0 at C004h"},
      {0xFF, "logic write inverted plane 1"},
      {0xFF, "latch copy: plane 1 of C002h"},
      {0x33, "logic write inverted plane 2"},
      {0x33, "latch copy: plane 2 of C002h"},
  };
  ASSERT_TRUE(Boot("banking.rom"));
  ASSERT_TRUE(RunUntilDone());
  for (size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(RAM()[kResult + i], steps[i].value) << "step " << i << ": " << steps[i].what;
  EXPECT_EQ(pc.GetMemory()->gvram[0x3FFF].plane[0], 0x81);
}

TEST_F(MachineTest, ClockAndRetraceInterruptsInMode2) {
  ASSERT_TRUE(Boot("interrupts.rom"));
  ASSERT_TRUE(RunUntilDone());
  const int32_t start = pc.GetTime();
  const uint16_t clocksBefore = uint16_t(RAM()[kResult] | RAM()[kResult + 1] << 8);
  const uint16_t retracesBefore = uint16_t(RAM()[kResult + 2] | RAM()[kResult + 3] << 8);
  // Ten frames; the CRTC raises the retrace. A probe behind the system board counts its starts
  // and sees port 40h bit 5 follow each edge.
  struct RetraceProbe final : Device {
    RetraceProbe() : Device(0) {}
    static void OnRetrace(IDevice* dev, uint32_t, uint32_t data) {
      auto* probe = static_cast<RetraceProbe*>(dev);
      probe->starts += data & 1;
      probe->mismatches += ((probe->bus->In(0x40) & 0x20) != 0) != ((data & 1) != 0);
    }
    IOBus* bus = nullptr;
    int starts = 0, mismatches = 0;
  } probe;
  probe.bus = pc.GetBus();
  ASSERT_TRUE(pc.GetBus()->AttachOut(VRTCNotify, &probe, &RetraceProbe::OnRetrace));
  for (int frame = 0; frame < 10; ++frame) pc.Run(pc.GetFrameTicks(), 40, 40);
  const int32_t ticks = pc.GetTime() - start;
  const uint16_t clocks = uint16_t(RAM()[kResult] | RAM()[kResult + 1] << 8) - clocksBefore;
  const uint16_t retraces = uint16_t(RAM()[kResult + 2] | RAM()[kResult + 3] << 8) - retracesBefore;
  // The clock fires every 167 ticks from Init; each request is served before the next.
  EXPECT_EQ(clocks, pc.GetTime() / 167 - start / 167);
  EXPECT_GE(ticks, 10 * 1792);
  EXPECT_GE(probe.starts, 10);
  EXPECT_EQ(probe.mismatches, 0);
  EXPECT_EQ(retraces, probe.starts);
  EXPECT_EQ(RAM()[kResult + 4] | RAM()[kResult + 5] << 8, 0);
  EXPECT_EQ(pc.GetINTC()->GetRegisters().sourceMask & 0x07, 0x06);  // E6h 03h: lines 1, 2
}

// A restored CRTC state re-arms the timing event its event kind names, and a block that names
// none still gets one: in every case the CPU goes on taking one retrace interrupt per frame.
TEST_F(MachineTest, RestoredCRTCStateKeepsTheRetraceInterruptComing) {
  struct Case {
    uint8_t version, eventKind;
    const char* shows;
  } cases[] = {
      {2, 0, "version 2 naming no event"},
      {1, 0, "version 1 naming no event"},
      {2, 1, "the next row"},
      {2, 5, "a retrace after four skipped rows"},
      {2, 0xFF, "the frame start after the retrace"},
  };
  ASSERT_TRUE(Boot("interrupts.rom"));
  ASSERT_TRUE(RunUntilDone());
  CRTC& crtc = *pc.GetCRTC();
  std::vector<uint8_t> block(crtc.GetStateSize());
  ASSERT_TRUE(crtc.StoreState(block.data()));
  const auto retraces = [&] { return RAM()[kResult + 2] | RAM()[kResult + 3] << 8; };
  for (const Case& c : cases) {
    block[0] = c.version;
    block[19] = c.eventKind;
    ASSERT_TRUE(crtc.RestoreState(block.data())) << c.shows;
    const int before = retraces();
    for (int frame = 0; frame < 10; ++frame) pc.Run(pc.GetFrameTicks(), 40, 40);
    // The CRTC's cycle is a row shorter than the frame: 10 or 11 retraces in 10 frames.
    EXPECT_GE(retraces() - before, 9) << c.shows;
    EXPECT_LE(retraces() - before, 11) << c.shows << ": one chain of timing events only";
  }
}

TEST_F(MachineTest, TwoRetraceStartsWithoutAcknowledgeRequestOnce) {
  ASSERT_TRUE(Boot("crtcdma.rom"));  // interrupts stay disabled
  Out(0xE6, 0x02);
  Out(0xE4, 0x08);
  Out(VRTCNotify, 1);
  Out(VRTCNotify, 1);
  EXPECT_EQ(pc.GetINTC()->GetRegisters().pending, 0x02);
  EXPECT_EQ(In(IntAcknowledge), 2u);
  EXPECT_EQ(In(IntAcknowledge), 0u);
}

TEST_F(MachineTest, RunCarriesTheClockRemainder) {
  ASSERT_TRUE(Boot("busy.rom"));
  EXPECT_EQ(pc.GetFrameTicks(), 1792);  // the CRTC's defaults: 25 + 3 rows of 64 ticks
  pc.Run(10, 0, -5);                    // clocks per tick below 1 count as 1
  EXPECT_EQ(pc.GetClocksPerTick(), 1);
  EXPECT_EQ(pc.soundClocksPerTick, 1);
  pc.Run(1, 40, 40);
  for (int i = 0; i < 50; ++i) {
    const int32_t clocksBefore = pc.GetClockCount();
    const int32_t remainderBefore = pc.clockRemainder;
    const int32_t ticks = pc.RunSlice(1);
    const int32_t ran = pc.GetClockCount() - clocksBefore;
    ASSERT_GE(ran, 40);
    EXPECT_EQ(ticks, (ran + remainderBefore) / 40);
    EXPECT_EQ(pc.clockRemainder, (ran + remainderBefore) % 40);
  }
}

TEST_F(MachineTest, AnEventInsideTheRunningSliceCutsItShort) {
  ASSERT_TRUE(Boot("busy.rom"));
  ASSERT_TRUE(RunUntilDone());
  // The busy loop reads port 31h; the first read schedules an event one tick ahead.
  struct Probe final : Device {
    Probe() : Device(DeviceID("PRB1")) {}
    static uint32_t OnRead(IDevice* dev, uint32_t) {
      auto* p = static_cast<Probe*>(dev);
      if (!p->slot) {
        p->scheduledAt = p->pc->GetClockCount();
        p->timeAt = p->pc->GetTime();
        p->slot = p->pc->ScheduleEvent(1, p, &Probe::Fire, 0, false);
      }
      return 0xFF;
    }
    static void Fire(IDevice* dev, int32_t) {
      auto* p = static_cast<Probe*>(dev);
      p->firedAt = p->pc->GetClockCount();
      p->firedTime = p->pc->GetTime();
    }
    CPC* pc = nullptr;
    EventSlot* slot = nullptr;
    int32_t scheduledAt = 0, timeAt = 0, firedAt = -1, firedTime = -1;
  } probe;
  probe.pc = &pc;
  ASSERT_TRUE(pc.GetBus()->AttachIn(0x31, &probe, &Probe::OnRead));
  pc.Run(pc.GetFrameTicks(), 40, 40);
  ASSERT_NE(probe.slot, nullptr);
  ASSERT_GE(probe.firedAt, 0);
  // 40 clocks later, plus at most the overrun of the instruction in progress.
  EXPECT_GE(probe.firedAt - probe.scheduledAt, 40);
  EXPECT_LT(probe.firedAt - probe.scheduledAt, 40 + 24);
  // It fires once its tick has passed: the overrun may carry the time one tick further.
  EXPECT_GE(probe.firedTime, probe.timeAt + 1);
  EXPECT_LE(probe.firedTime, probe.timeAt + 2);
}

TEST_F(MachineTest, TheTapeCountsTheClocksTheCPURan) {
  // The tape counts a gap unit per 833 CPU clocks while it records. It is given the clocks each
  // slice ran, not the remainder the machine carries from slice to slice.
  CCmt tape;
  roms.Copy(TestROM("busy.rom"), "n88.rom");
  roms.Copy(TestROM("FONT.ROM"), "FONT.ROM");
  ASSERT_TRUE(pc.Init(&draw, nullptr, &tape, roms.path));
  InitConfig(&config);
  pc.Configure(config);
  pc.Reset();
  ASSERT_TRUE(RunUntilDone());
  ASSERT_TRUE(tape.Open(roms.path + "/recording.t88"));
  Out(0x21, 0x4E);  // USART mode, then a command with the transmitter on: recording
  Out(0x21, 0x01);
  Out(0x30, 0x08);  // motor on
  const int32_t start = pc.GetClockCount();
  pc.Run(1, 40, 40);
  ASSERT_FALSE(tape.HasGap());
  int32_t ranTotal = 0, withRemainders = pc.GetClockCount() - start;
  while (pc.GetClockCount() - start < 780) {
    withRemainders += pc.clockRemainder;
    const int32_t before = pc.GetClockCount();
    pc.RunSlice(1);
    withRemainders += pc.GetClockCount() - before;
  }
  ranTotal = pc.GetClockCount() - start;
  ASSERT_LT(ranTotal, 833);
  ASSERT_GE(withRemainders, 833);  // counting the remainders again would have made a unit
  EXPECT_FALSE(tape.HasGap());
  while (pc.GetClockCount() - start < 833) pc.RunSlice(1);
  EXPECT_TRUE(tape.HasGap());
  Out(0x30, 0x00);
}

TEST_F(MachineTest, RenderFrameFollowsTheDrawFlags) {
  struct Case {
    const char* what;
    bool lowPriority;
    uint32_t flags;
    int locks, presented;
  };
  const Case cases[] = {
      {"ready: render and present", false, Draw::DrawReady, 1, 1},
      {"not ready: render, present nothing", false, 0, 1, 0},
      {"refresh due: render", false, Draw::DrawRefreshDue, 1, 0},
      {"low priority, neither flag: nothing", true, 0, 0, 0},
      {"low priority, ready", true, Draw::DrawReady, 1, 1},
      {"low priority, refresh due", true, Draw::DrawRefreshDue, 1, 0},
  };
  ASSERT_TRUE(Boot("crtcdma.rom"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config.Flags = c.lowPriority ? int32_t(Config::FlagDrawLowPriority) : 0;
    pc.Configure(config);
    draw.flags = Draw::DrawReady;  // present whatever an earlier case left waiting
    pc.RenderFrame(false);
    draw.flags = c.flags;
    draw.locks = draw.unlocks = draw.presented = 0;
    pc.RenderFrame(false);
    EXPECT_EQ(draw.locks, c.locks);
    EXPECT_EQ(draw.unlocks, c.locks);
    EXPECT_EQ(draw.presented, c.presented);
  }
}

TEST_F(MachineTest, ResetKeepsTheClockInterruptPeriod) {
  ASSERT_TRUE(Boot("interrupts.rom"));
  // A probe on the clock's request line notes the time of every request.
  struct ClockProbe final : Device {
    ClockProbe() : Device(0) {}
    static void OnRequest(IDevice* dev, uint32_t, uint32_t) {
      auto* probe = static_cast<ClockProbe*>(dev);
      probe->times.push_back(probe->pc->GetTime());
    }
    CPC* pc = nullptr;
    std::vector<int32_t> times;
  } probe;
  probe.pc = &pc;
  ASSERT_TRUE(pc.GetBus()->AttachOut(IntLevelClock, &probe, &ClockProbe::OnRequest));
  ASSERT_TRUE(RunUntilDone());
  ASSERT_FALSE(probe.times.empty());
  // Distance from the clock's grid of 167-tick steps that the first request set.
  const int32_t phase = probe.times.front() % 167;
  auto offGrid = [phase](int32_t t) { return ((t - phase) % 167 + 167 + 83) % 167 - 83; };

  // Reset halfway between two requests: a clock armed anew there would run half a period off.
  pc.Run(167 + (83 - offGrid(pc.GetTime()) + 167) % 167, 40, 40);
  ASSERT_GE(std::abs(offGrid(pc.GetTime())), 80);
  RAM()[0x8FFF] = 0;
  pc.Reset();  // the program starts again; the clock event goes on from Init
  probe.times.clear();
  ASSERT_TRUE(RunUntilDone());
  const uint16_t before = uint16_t(RAM()[kResult] | RAM()[kResult + 1] << 8);
  const size_t requestsBefore = probe.times.size();
  pc.Run(1670, 40, 40);
  const uint16_t after = uint16_t(RAM()[kResult] | RAM()[kResult + 1] << 8);
  ASSERT_FALSE(probe.times.empty());
  for (int32_t t : probe.times) EXPECT_LE(std::abs(offGrid(t)), 1) << "request at tick " << t;
  EXPECT_EQ(probe.times.size() - requestsBefore, 10u);
  EXPECT_EQ(after - before, 10) << "the guest served every request";
}

// The benchmark ROM must really load the machine: at both clocks it repaints once per
// frame, each repaint leaves the whole screen to be drawn again, and the CPU works in between.
TEST_F(MachineTest, BusyScreenROMChangesTheWholeScreenEveryFrame) {
  ASSERT_TRUE(Boot("busyscreen.rom"));
  ASSERT_TRUE(RunUntilDone());
  auto word = [this](int offset) {
    return RAM()[kResult + offset] | RAM()[kResult + offset + 1] << 8;
  };
  for (int32_t clocksPerTick : {40, 80}) {
    SCOPED_TRACE(clocksPerTick);
    for (int i = 0; i < 3; ++i) pc.Run(pc.GetFrameTicks(), clocksPerTick, clocksPerTick);
    pc.RenderFrame(false);
    const int frames = word(2), repaints = word(4);
    for (int i = 0; i < 20; ++i) {
      const int before = word(4), loops = word(6);
      pc.Run(pc.GetFrameTicks(), clocksPerTick, clocksPerTick);
      // A repaint marks every segment of the 200 lines for drawing.
      if (word(4) != before) {
        EXPECT_EQ(std::count(pc.GetMemory()->dirty, pc.GetMemory()->dirty + 1000, 0), 0);
      }
      pc.RenderFrame(false);
      EXPECT_GT(word(6) - loops, 1);
      EXPECT_EQ(draw.lastRegion.left, 0);
      EXPECT_EQ(draw.lastRegion.top, 0);
      EXPECT_EQ(draw.lastRegion.right, 640);
      EXPECT_EQ(draw.lastRegion.bottom, 399);
    }
    // A retrace may fall on either side of a run's end; every one brings a repaint.
    EXPECT_NEAR(word(2) - frames, 20, 1);
    EXPECT_EQ(word(4) - repaints, word(2) - frames);
  }
  EXPECT_EQ(In(0x31) & 0x19, 0x19u);  // colour graphics of 200 lines
}

// Keeps the last byte written to port 40h (the beeper's bit 5).
class Port40Probe final : public Device {
 public:
  Port40Probe() : Device(DeviceID("PRB4")) {}
  const PortTables* GetPortTables() const override { return &kTables; }
  static void Write(IDevice* dev, uint32_t, uint32_t data) {
    static_cast<Port40Probe*>(dev)->last = int(data);
  }
  int last = -1;

 private:
  static constexpr OutFunction kOut[] = {&Port40Probe::Write};
  static constexpr PortTables kTables = {nullptr, kOut};
};
constexpr PortBinding kPort40Probe[] = {{0x40, BindOut, 0}, {0, BindEnd, 0}};

class DemoTest : public MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot("demo.rom"));
    ASSERT_TRUE(key.Init(nullptr));
    ASSERT_TRUE(pc.GetBus()->Connect(&key, MachinePortMap::KeyPorts));  // as the host binds it
    ASSERT_TRUE(pc.GetBus()->Connect(&probe, kPort40Probe));
    key.Activate(true);
    ASSERT_TRUE(RunUntilDone());
  }
  // One frame with its retrace, as the CRTC gives it.
  void Frame() {
    Out(VRTCNotify, 1);
    pc.Run(192, 40, 40);
    Out(VRTCNotify, 0);
    pc.Run(1600, 40, 40);
  }
  void Press(uint32_t vk) {
    key.KeyDown(vk, 0);
    Frame();
    key.KeyUp(vk, 0);
    Frame();
  }
  std::string Row(int row, int column, int length) {
    return std::string(reinterpret_cast<const char*>(RAM() + kTextVRAM + row * kRowBytes + column),
                       length);
  }

  CKey key;
  Port40Probe probe;
};

TEST_F(DemoTest, ShowsTheTitleScreen) {
  EXPECT_EQ(Row(1, 33, 13), "Tarvolin demo");
  EXPECT_NE(Row(3, 2, 20).find("Type"), std::string::npos);
  EXPECT_EQ(Row(5, 0, 80), std::string(80, '-'));
  EXPECT_EQ(RAM()[kTextVRAM + 6 * kRowBytes], 0x7F);                       // the cursor
  EXPECT_EQ(pc.GetDMAC()->GetRegisters().address[3], int32_t(kTextVRAM));  // autoload source
}

TEST_F(DemoTest, TheTitleReachesTheFrame) {
  for (int i = 0; i < 3; ++i) {  // as the host runs it: a frame, then its picture
    pc.Run(pc.GetFrameTicks(), 40, 40);
    pc.RenderFrame(false);
  }
  // Text dots (pixel bit 3) in a band of the frame: 16 lines per text row, 8 dots per column.
  auto litDots = [&](int row, int firstColumn, int columns) {
    int lit = 0;
    for (int y = row * 16; y < row * 16 + 16; ++y)
      for (int x = firstColumn * 8; x < (firstColumn + columns) * 8; ++x)
        lit += (draw.frame[y * 640 + x] & 0x08) != 0;
    return lit;
  };
  EXPECT_GT(litDots(1, 33, 13), 100);   // "Tarvolin demo"
  EXPECT_EQ(litDots(0, 0, 80), 0);      // the empty top row
  EXPECT_EQ(litDots(6, 0, 1), 8 * 16);  // the cursor block fills its cell
  EXPECT_EQ(litDots(6, 1, 79), 0);
}

TEST_F(DemoTest, EchoesKeysAndBeepsOnEachPress) {
  key.KeyDown('H', 0);
  Frame();
  EXPECT_EQ(probe.last, 0x20);  // the beeper sounds
  key.KeyUp('H', 0);
  Frame();
  Press('I');
  key.KeyDown(0x10, 0);  // SHIFT: '1' gives '!'
  Press('1');
  key.KeyUp(0x10, 0);
  Frame();
  EXPECT_EQ(Row(6, 0, 4), "HI!\x7F");
  for (int i = 0; i < 8; ++i) Frame();
  EXPECT_EQ(probe.last, 0x00);  // and stops a few frames later
  Press(0x08);                  // back space
  EXPECT_EQ(Row(6, 0, 3), "HI\x7F");
  Press(0x0D);  // return
  Press('8');
  EXPECT_EQ(Row(6, 0, 3), "HI ");
  EXPECT_EQ(Row(7, 0, 2), "8\x7F");
}

TEST_F(DemoTest, AHeldKeyTypesOnce) {
  key.KeyDown('Q', 0);
  for (int i = 0; i < 5; ++i) Frame();
  key.KeyUp('Q', 0);
  Frame();
  EXPECT_EQ(Row(6, 0, 3), "Q\x7F ");
}

}  // namespace
