// The FM boards in the machine, through its bus: the OPN-mode filter and the register mirror,
// status and data reads, the timers on the scheduler and the sound interrupt through the
// interrupt controller, the shared clock divider (a measured tone), the saved state, and a real
// chip that the host supplies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../machine/MachineFixture.h"
#include "machine/INTC.h"
#include "machine/PortMap.h"
#include "sound/OPNIF.h"
#include "sound/RealChip.h"

namespace {

using PC8801::OPNIF;

// Counts the requests written to the sound interrupt line.
class RequestRecorder final : public Device {
 public:
  RequestRecorder() : Device(0) {}
  const PortTables* GetPortTables() const override {
    static const OutFunction out[] = {Record};
    static const PortTables tables = {nullptr, out};
    return &tables;
  }
  static void Record(IDevice* d, uint32_t, uint32_t data) {
    RequestRecorder* self = static_cast<RequestRecorder*>(static_cast<Device*>(d));
    (data ? self->raised : self->dropped)++;
  }
  int raised = 0;
  int dropped = 0;
};

// The tone of a rendered stretch: rising crossings of the midpoint per second.
double ToneHz(const std::vector<int32_t>& stereo, double rate) {
  const auto [lo, hi] = std::minmax_element(stereo.begin(), stereo.end());
  if (*hi - *lo < 64) return 0;
  const int32_t mid = (*lo + *hi) / 2;
  int crossings = 0, first = -1, last = -1;
  for (size_t i = 2; i < stereo.size(); i += 2) {
    if (stereo[i - 2] < mid && stereo[i] >= mid) {
      if (first < 0) first = int(i / 2);
      last = int(i / 2);
      crossings++;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

class FMBoards : public machine_test::MachineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(Boot("busy.rom")); }
  ~FMBoards() override { pc.DestroySoundSources(); }

  // Resets the machine with these Flags added to the defaults.
  void ResetWith(uint32_t flags) {
    config.Flags = int32_t(uint32_t(config.Flags) | flags);
    pc.Configure(config);
    pc.Reset();
  }
  void Write(uint32_t addressPort, uint32_t reg, uint32_t data) {
    Out(addressPort, reg);
    Out(addressPort + 1, data);
  }
  OPNIF& opn1() { return *pc.GetOPN1(); }
  OPNIF& opn2() { return *pc.GetOPN2(); }

  // SSG channel A of a board as a square tone of period tp.
  void PlaySSGTone(uint32_t addressPort, uint32_t tp) {
    Write(addressPort, 0x00, tp & 0xFF);
    Write(addressPort, 0x01, tp >> 8);
    Write(addressPort, 0x07, 0x3E);  // tone A only
    Write(addressPort, 0x08, 0x0F);
  }
  double RenderTone(OPNIF& opn, int frames = 11093) {
    std::vector<int32_t> buffer(size_t(frames) * 2, 0);
    opn.AddSamples(buffer.data(), frames);
    return ToneHz(buffer, MixingRate);
  }
};

TEST_F(FMBoards, OPNModeFiltersBankZeroWrites) {
  struct Case {
    uint32_t reg, data;
    int mirrored;  // what the mirror holds afterwards; -1: the write is dropped
  } cases[] = {
      {0x22, 0xFF, 0x00},   // no LFO
      {0x28, 0x06, -1},     // key of a channel the OPN does not have
      {0x28, 0x01, 0x01},
      {0x29, 0x80, 0x03},
      {0xB4, 0x40, 0xC0},   // pan and LFO: both outputs
      {0xB6, 0x00, 0xC0},
      {0xFF, 0x12, 0xC0},
      {0x10, 0x3F, -1},     // rhythm
      {0x1F, 0x3F, -1},
      {0x30, 0x71, 0x71},
      {0xB0, 0x32, 0x32},
  };
  for (const Case& c : cases) {
    opn1().registerMirror[c.reg] = 0x5A;
    Write(0x44, c.reg, c.data);
    EXPECT_EQ(opn1().registerMirror[c.reg], c.mirrored < 0 ? 0x5A : c.mirrored)
        << std::hex << c.reg << " " << c.data;
  }
  // Bank 1 does nothing in OPN mode.
  Write(0x46, 0x30, 0x11);
  EXPECT_EQ(opn1().registerMirror[0x130], 0);
  EXPECT_EQ(In(0x46), 0xFFu);
  EXPECT_EQ(In(0x47), 0xFFu);
}

TEST_F(FMBoards, OPNAModeTakesEveryWriteAndBothBanks) {
  ResetWith(Config::FlagOPN1IsOPNA);
  for (uint32_t reg : {0x22u, 0x28u, 0x29u, 0xB4u, 0x18u}) {
    Write(0x44, reg, 0x86);
    EXPECT_EQ(opn1().registerMirror[reg], 0x86) << std::hex << reg;
  }
  Write(0x46, 0x30, 0x11);
  EXPECT_EQ(opn1().registerMirror[0x130], 0x11);
  EXPECT_EQ(In(0x47), 0x11u) << "bank 1 data reads the last byte written there";
  Out(0x46, 0x0B);
  EXPECT_EQ(In(0x47), 0x0Bu) << "...or through its address port";
}

TEST_F(FMBoards, ReadsOfStatusDataAndIdentification) {
  struct Case {
    uint32_t flags;
    uint32_t port;
    uint32_t address;  // latched first on the address port before `port`
    uint32_t expected;
  } cases[] = {
      {0, 0x45, 0xFF, 0x00},                        // OPN: no identification
      {Config::FlagOPN1IsOPNA, 0x45, 0xFF, 0x01},   // OPNA
      {0, 0x45, 0x0E, 0xFF},                        // SSG ports read the joystick ports
      {Config::FlagOPN1IsOPNA, 0x45, 0x0F, 0xFF},
      {0, 0x45, 0x02, 0x34},                        // SSG registers read back
      {0, 0x44, 0x00, 0x00},                        // no timer flag yet
  };
  for (const Case& c : cases) {
    ResetWith(c.flags);
    Write(0x44, 0x02, 0x34);
    Write(0x44, 0x0E, 0x12);
    Out(0x44, c.address);
    EXPECT_EQ(In(c.port), c.expected) << std::hex << c.port << " " << c.address;
    config.Flags &= ~int32_t(Config::FlagOPN1IsOPNA);
  }
}

TEST_F(FMBoards, DisabledBoardIgnoresDataAndReadsFF) {
  // The second board is off by default: reads FFh, data writes ignored, latches still taken.
  ASSERT_FALSE(opn2().enabled);
  for (uint32_t port : {0xA8u, 0xA9u, 0xACu, 0xADu}) EXPECT_EQ(In(port), 0xFFu);
  Write(0xA8, 0x30, 0x12);
  EXPECT_EQ(opn2().registerMirror[0x30], 0);
  Out(0xA8, 0x2E);
  EXPECT_EQ(opn2().registerMirror[0x2F], 0) << "no divider choice on a disabled board";
  EXPECT_EQ(opn2().GetStateSize(), 0u);

  ResetWith(Config::FlagOPN2Enable);
  ASSERT_TRUE(opn2().enabled);
  Write(0xA8, 0x30, 0x12);
  EXPECT_EQ(opn2().registerMirror[0x30], 0x12);

  // The first board is gated by port 31h bit 6 (0 on this machine) under Flag2OPN1Gated.
  config.Flag2 |= Config::Flag2OPN1Gated;
  pc.Configure(config);
  pc.Reset();
  EXPECT_FALSE(opn1().enabled);
  EXPECT_EQ(In(0x44), 0xFFu);
}

TEST_F(FMBoards, DividerAddressIsSelectedByTheAddressWriteAndSharedByBothBoards) {
  ResetWith(Config::FlagOPN2Enable);
  EXPECT_EQ(opn1().registerMirror[0x2F], 0) << "cleared at reset";
  opn1().SetSampleRate(MixingRate);
  PlaySSGTone(0x44, 250);
  const double base = RenderTone(opn1());
  EXPECT_NEAR(base, 7987200.0 / (64 * 250), 5) << "divider 2Dh: the SSG's tone at clock / 64 / TP";

  Out(0xA8, 0x2E);  // no data follows
  EXPECT_EQ(opn2().registerMirror[0x2F], 1);
  EXPECT_EQ(PC8801::OPNDividerAddress, 0x2Eu);
  EXPECT_NEAR(RenderTone(opn1()), base, 5) << "the first board keeps its own divider until...";
  pc.Configure(config);  // ...its rate is applied again, with the divider chosen anywhere
  EXPECT_NEAR(RenderTone(opn1()), 2 * base, 10);

  pc.Reset();
  EXPECT_EQ(PC8801::OPNDividerAddress, 0x2Du);
}

TEST_F(FMBoards, TimerInterruptIsRequestedOnTheRisingEdgeWithTheMaskOpen) {
  RequestRecorder recorder;
  const PortBinding binding[] = {{PC8801::IntLevelSound, BindOut, 0}, {0, BindEnd, 0}};
  ASSERT_TRUE(pc.GetBus()->Connect(&recorder, binding));
  Out(0x32, 0x00);                // mask open
  Write(0x44, 0x24, 0xFF);        // timer A: the shortest period
  Write(0x44, 0x25, 0x03);
  Write(0x44, 0x27, 0x05);        // load A, flag enable A
  pc.Run(100, 40, 40);
  EXPECT_EQ(In(0x44) & 3, 1u) << "timer A's flag";
  EXPECT_EQ(recorder.raised, 1) << "one request while the line stays high";
  EXPECT_NE(pc.GetINTC()->GetRegisters().pending & 0x10, 0) << "line 4 waits at the controller";

  Out(0x32, 0x80);  // closing and opening the mask with the line high requests again
  Out(0x32, 0x00);
  EXPECT_EQ(recorder.raised, 2);
  Out(0x32, 0x00);
  EXPECT_EQ(recorder.raised, 2) << "no edge, no request";

  Write(0x44, 0x27, 0x10);  // reset flag A and stop: the line drops
  EXPECT_EQ(In(0x44) & 3, 0u);
  pc.Run(100, 40, 40);
  EXPECT_EQ(recorder.raised, 2);
  EXPECT_EQ(recorder.dropped, 0) << "the line is never written low";
  pc.GetBus()->Disconnect(&recorder);
}

TEST_F(FMBoards, MaskedTimerRequestsNothing) {
  RequestRecorder recorder;
  const PortBinding binding[] = {{PC8801::IntLevelSound, BindOut, 0}, {0, BindEnd, 0}};
  ASSERT_TRUE(pc.GetBus()->Connect(&recorder, binding));
  // The machine's reset wrote 80h to port 32h: masked.
  Write(0x44, 0x26, 0xF0);
  Write(0x44, 0x27, 0x0A);  // load B, flag enable B
  pc.Run(2000, 40, 40);
  EXPECT_EQ(In(0x44) & 3, 2u);
  EXPECT_EQ(recorder.raised, 0);
  pc.GetBus()->Disconnect(&recorder);
}

class FMInterruptROM : public machine_test::MachineTest {
 protected:
  ~FMInterruptROM() override { pc.DestroySoundSources(); }
};

TEST_F(FMInterruptROM, TimerBInterruptsTheCPUAtItsPeriod) {
  ASSERT_TRUE(Boot("opnirq.rom"));
  ASSERT_TRUE(RunUntilDone());
  const auto count = [&] { return RAM()[0x8800] | RAM()[0x8801] << 8; };
  const int before = count();
  for (int f = 0; f < 30; ++f) pc.Run(1666, 40, 40);  // 0.5 s
  // Timer B: 1152 x (256 - 200) clocks of the chip's 3993600 Hz (half the board's clock), 16.2 ms.
  const double expected = 0.4998 / (1152.0 * 56 / 3993600);
  EXPECT_NEAR(count() - before, expected, 2);
  EXPECT_EQ(RAM()[0x8802] & 3, 2) << "the handler saw timer B's flag";

  // Masked, the CPU hears nothing; opened again, the flag still up interrupts at once.
  Out(0x32, 0x80);
  pc.Run(1666, 40, 40);
  const int masked = count();
  for (int f = 0; f < 5; ++f) pc.Run(1666, 40, 40);
  EXPECT_EQ(count(), masked);
  Out(0x32, 0x00);
  pc.Run(100, 40, 40);
  EXPECT_EQ(count(), masked + 1);
}

// Muting parts of the board's chip: FM channel 1 (bit 0) and SSG channel A (bit 6) each fall
// silent while their bit is set, and only then.
TEST_F(FMBoards, MuteMaskSilencesThePartsItNames) {
  opn1().SetSampleRate(MixingRate);
  // FM channel 1: operator 4 alone (connection 7) at full level, F-number 618 block 4.
  Write(0x44, 0xB0, 0x07);
  for (uint32_t reg : {0x40u, 0x44u, 0x48u}) Write(0x44, reg, 0x7F);
  Write(0x44, 0x4C, 0x00);
  Write(0x44, 0x5C, 0x1F);
  Write(0x44, 0x8C, 0x0F);  // fast release
  Write(0x44, 0x3C, 0x01);
  Write(0x44, 0xA4, 0x22);
  Write(0x44, 0xA0, 0x6A);
  Write(0x44, 0x28, 0x80);
  const double fm = RenderTone(opn1());
  ASSERT_NEAR(fm, 261.5, 2);
  struct Case {
    uint32_t mask;
    bool silent;
  } cases[] = {
      {0x001, true},   // FM channel 1
      {0x002, false},  // channel 2 plays nothing here
      {0x040, false},  // SSG channel A
      {0x000, false},
  };
  for (const Case& c : cases) {
    opn1().SetMuteMask(c.mask);
    EXPECT_NEAR(RenderTone(opn1()), c.silent ? 0 : fm, fm / 100) << std::hex << c.mask;
  }
  Write(0x44, 0x28, 0x00);  // key off: now the SSG alone
  RenderTone(opn1());       // the release ends
  PlaySSGTone(0x44, 250);
  const double ssg = RenderTone(opn1());
  ASSERT_NEAR(ssg, 7987200.0 / (64 * 250), 5);
  opn1().SetMuteMask(0x040);
  EXPECT_EQ(RenderTone(opn1()), 0);
  opn1().SetMuteMask(0x001);
  EXPECT_NEAR(RenderTone(opn1()), ssg, 5);
}

TEST_F(FMBoards, StateSizeFollowsTheMode) {
  struct Case {
    uint32_t flags;
    uint32_t size;
  } cases[] = {{0, 518}, {Config::FlagOPN1IsOPNA, 262662}};
  for (const Case& c : cases) {
    config.Flags = int32_t(uint32_t(config.Flags) & ~Config::FlagOPN1IsOPNA);
    ResetWith(c.flags);
    EXPECT_EQ(opn1().GetStateSize(), c.size);
  }
}

TEST_F(FMBoards, StateRoundTripRestoresRegistersToneAndADPCMMemory) {
  ResetWith(Config::FlagOPN1IsOPNA);
  opn1().SetSampleRate(MixingRate);
  PlaySSGTone(0x44, 300);
  Write(0x44, 0x30, 0x71);
  Write(0x46, 0x31, 0x0C);
  Write(0x44, 0xA4, 0x22);
  Write(0x44, 0xA0, 0x69);
  // 16 bytes into the ADPCM memory at 0.
  Write(0x46, 0x00, 0x60);  // memory write
  Write(0x46, 0x01, 0x02);  // 8-bit RAM
  Write(0x46, 0x02, 0x00);
  Write(0x46, 0x03, 0x00);
  Write(0x46, 0x04, 0xFF);
  Write(0x46, 0x05, 0xFF);
  Out(0x46, 0x08);
  for (int i = 0; i < 16; ++i) Out(0x47, 0xA0 + i);
  Write(0x46, 0x00, 0x00);
  Out(0x44, 0x02);
  const double tone = RenderTone(opn1());
  ASSERT_GT(tone, 0);

  std::vector<uint8_t> saved(opn1().GetStateSize());
  ASSERT_TRUE(opn1().StoreState(saved.data()));
  EXPECT_EQ(saved[0], 3);
  EXPECT_EQ(saved[1], 0x02) << "address0";
  EXPECT_TRUE(std::any_of(saved.begin() + 518, saved.end(), [](uint8_t b) { return b != 0; }))
      << "the ADPCM bytes are in the block";

  // Wipe: a reset clears the registers; new ADPCM bytes overwrite the memory.
  pc.Reset();
  Write(0x46, 0x00, 0x60);
  Write(0x46, 0x01, 0x02);
  Out(0x46, 0x08);
  for (int i = 0; i < 16; ++i) Out(0x47, 0x00);
  Write(0x46, 0x00, 0x00);
  EXPECT_EQ(RenderTone(opn1()), 0);

  ASSERT_TRUE(opn1().RestoreState(saved.data()));
  std::vector<uint8_t> again(saved.size());
  ASSERT_TRUE(opn1().StoreState(again.data()));
  // The ADPCM data port's mirror byte is the one register a restore does not replay.
  const size_t dataPort = 6 + 0x108;
  again[dataPort] = saved[dataPort];
  EXPECT_TRUE(again == saved) << "registers, latches and memory as they were";
  EXPECT_NEAR(RenderTone(opn1()), tone, 5) << "the chip plays as before";

  saved[0] = 2;
  EXPECT_FALSE(opn1().RestoreState(saved.data())) << "another version is refused";
}

// A host with one board whose chip records what it is sent, on a host clock the test sets.
class FakeRealChips final : public RealChipHost {
 public:
  struct Write {
    uint32_t time, address, data;
  };
  class Chip final : public PiccoloChip {
   public:
    explicit Chip(FakeRealChips* host) : host(host) {}
    ~Chip() override { host->chipsDeleted++; }
    bool Init() override { return true; }
    void Reset(bool opna) override { host->resets.push_back(opna); }
    void WriteRegister(uint32_t time, uint32_t address, uint32_t data) override {
      host->writes.push_back({time, address, data});
    }
    FakeRealChips* host;
  };

  int32_t AcquireChip(int32_t type, PiccoloChip** chip, int32_t* chipType) override {
    *chip = nullptr;
    if (type != PiccoloChip::ChipOPN) return PiccoloNoChip;
    if (handedOut) return PiccoloChipInUse;
    handedOut = true;
    *chip = new Chip(this);
    *chipType = kind;
    return 0;
  }
  uint32_t NowMicroseconds() override { return now; }
  void Release(PiccoloChip* chip) override {
    delete chip;
    released++;
  }

  int32_t kind = PiccoloChip::ChipOPNA;
  uint32_t now = 0;
  bool handedOut = false;
  std::vector<Write> writes;
  std::vector<bool> resets;  // the opna argument of each chip reset
  int chipsDeleted = 0;
  int released = 0;
};

class FMBoardsWithRealChip : public FMBoards {
 protected:
  void SetUp() override {
    OPNIF::SetRealChipHost(&host);
    FMBoards::SetUp();
  }
  void TearDown() override { OPNIF::SetRealChipHost(nullptr); }
  ~FMBoardsWithRealChip() override { pc.DestroySoundSources(); }

  FakeRealChips host;
};

TEST_F(FMBoardsWithRealChip, FirstBoardTakesTheChipAndTheSecondRunsInSoftware) {
  EXPECT_TRUE(opn1().HasRealChip());
  EXPECT_EQ(opn1().GetClock(), OPNIF::kRealChipClock);
  EXPECT_FALSE(opn2().HasRealChip()) << "one chip per host";
  EXPECT_EQ(opn2().GetClock(), OPNIF::kClock);
  ASSERT_FALSE(host.resets.empty());
  EXPECT_FALSE(host.resets.back()) << "reset as an OPN";

  const size_t resets = host.resets.size();
  ResetWith(Config::FlagOPN1IsOPNA);
  ASSERT_EQ(host.resets.size(), resets + 1) << "every machine reset resets the chip";
  EXPECT_TRUE(host.resets.back()) << "reset as an OPNA";

  pc.DestroySoundSources();
  EXPECT_EQ(host.chipsDeleted, 1);
  EXPECT_EQ(host.released, 1) << "the board goes with the device that held its chip";
}

TEST_F(FMBoardsWithRealChip, WritesAreStampedWithLatencyHostTimeAtTheSyncAndEmulatedTimeSince) {
  config.ROMEOLatency = 250;
  ResetWith(Config::FlagOPN1IsOPNA);
  EXPECT_EQ(opn1().GetLatency(), 250000u);
  host.now = 0xFFFFF000;  // the stamps wrap with the host clock
  Out(PC8801::RealChipSync, 0);
  const int32_t synced = pc.GetTime();
  host.now += 777;  // host time after the sync does not count
  pc.Run(1000, 40, 40);
  const uint32_t elapsed = uint32_t(pc.GetTime() - synced);
  ASSERT_GT(elapsed, 0u);

  Write(0x44, 0x30, 0x71);
  Write(0x44, 0x20, 0x55);  // bank 0's register 20h is not forwarded
  Write(0x46, 0x08, 0x9C);  // bank 1 forwards everything
  Write(0xA8, 0x31, 0x01);  // the second board has no chip
  const uint32_t stamp = 0xFFFFF000u + 250000u + elapsed * 10;
  ASSERT_EQ(host.writes.size(), 2u);
  EXPECT_EQ(host.writes[0].time, stamp);
  EXPECT_EQ(host.writes[0].address, 0x30u);
  EXPECT_EQ(host.writes[0].data, 0x71u);
  EXPECT_EQ(host.writes[1].time, stamp);
  EXPECT_EQ(host.writes[1].address, 0x108u);
  EXPECT_EQ(host.writes[1].data, 0x9Cu);
}

TEST_F(FMBoardsWithRealChip, TheChipPlaysInPlaceOfTheSoftwareModel) {
  ResetWith(Config::FlagOPN2Enable);
  opn1().SetSampleRate(MixingRate);
  opn2().SetSampleRate(MixingRate);
  PlaySSGTone(0x44, 300);
  PlaySSGTone(0xA8, 300);
  EXPECT_EQ(RenderTone(opn1()), 0) << "the board with the chip is silent in software";
  EXPECT_GT(RenderTone(opn2()), 0);
}

}  // namespace
