// The real-chip boards against the fake outside libraries beside this test program: which board
// is found, how the PCI board's registers are written, the chip handles, and the timed queue
// reaching the board through its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeBoards.h"
#include "win/Piccolo.h"

namespace {

using Clock = std::chrono::steady_clock;
using FakePci::Op;

// The memory base handed to the fake PCI board. Any nonzero value would do, since the expected
// addresses are derived from it.
constexpr uint32_t kBar = 0xE0000000;
constexpr uint32_t kBase = kBar + 0x100;  // where the chip registers sit

// Queued writes reach the board on its own thread, so a test has to poll for them. The predicate
// is tried about once a millisecond; after 5 s the result is false, which fails the caller's
// ASSERT_TRUE instead of hanging the run.
template <typename Pred>
bool WaitFor(Pred pred) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Folds the recorded bus calls into whole register writes. The log runs from the last
// FakePci::Reset, so a test that wants only later writes resets the log first.
std::vector<FakePci::RegisterWrite> Registers() {
  return FakePci::RegisterWrites(FakePci::Calls(), kBase);
}

// The writes of Piccolo::Mute, in order.
std::vector<std::pair<uint32_t, uint32_t>> MuteWrites() {
  std::vector<std::pair<uint32_t, uint32_t>> w = {{0x07, 0x3F}};
  for (uint32_t r = 0x40; r <= 0x4E; ++r) {
    // Skips 43h, 47h and 4Bh, which leaves 12 registers in each bank. With the leading write to
    // 07h the list is 1 + 2 * 12 = 25 writes long, the length the size checks below rely on.
    if ((r & 3) == 3) continue;
    w.push_back({r, 0x7F});
    w.push_back({r + 0x100, 0x7F});
  }
  return w;
}

// Drops the times, which differ from run to run, so that addresses and data can be compared
// exactly and in order.
std::vector<std::pair<uint32_t, uint32_t>> Pairs(const std::vector<FakePci::RegisterWrite>& w) {
  std::vector<std::pair<uint32_t, uint32_t>> p;
  for (const auto& r : w) p.push_back({r.address, r.data});
  return p;
}

// The board is a singleton and would outlive the test that found it. Shutdown after each test
// makes the next Instance search again, on fakes that SetUp has emptied.
struct Boards : ::testing::Test {
  void SetUp() override {
    FakePci::Reset();
    FakeModule::Reset();
  }
  void TearDown() override { Piccolo::Shutdown(); }
};

TEST_F(Boards, NoBoardOnEitherLibraryLeavesNoInstance) {
  EXPECT_EQ(Piccolo::Instance(), nullptr);
  // Both device ids were looked for, then the module library was asked and let go again.
  std::vector<uint32_t> looked;
  for (const auto& c : FakePci::Calls())
    if (c.op == Op::FindDevice) looked.push_back(c.address);
  EXPECT_EQ(looked, (std::vector<uint32_t>{0x8121, 0x2151}));
  const FakeModule::Log log = FakeModule::Snapshot();
  EXPECT_EQ(log.initialize, 1);
  EXPECT_EQ(log.deinitialize, 1);
}

TEST_F(Boards, PciBoardIsFoundUnderEitherIdAndResetAtInit) {
  for (uint32_t device : {0x8121u, 0x2151u}) {
    // Reset takes the board away along with the log, so SetBoard has to follow it each time.
    FakePci::Reset();
    FakePci::SetBoard(device, kBar);
    Piccolo* board = Piccolo::Instance();
    ASSERT_NE(board, nullptr) << std::hex << device;
    EXPECT_EQ(Piccolo::Instance(), board) << "one singleton";
    EXPECT_EQ(board->chipType, Piccolo::ChipOPN);
    EXPECT_EQ(Pairs(Registers()), MuteWrites()) << "muted before the reset pulse";
    // The reset pulse: 0, then 80h 150 ms later, at +1Ch.
    std::vector<FakePci::Call> pulse;
    // The reset pulse goes out as long writes and the chip registers as byte writes, so this
    // filter leaves the mute sequence out.
    for (const auto& c : FakePci::Calls())
      if (c.op == Op::WriteLong) pulse.push_back(c);
    ASSERT_EQ(pulse.size(), 2u);
    EXPECT_EQ(pulse[0].address, kBase + 0x1C);
    EXPECT_EQ(pulse[0].value, 0u);
    EXPECT_EQ(pulse[1].value, 0x80u);
    // Times are in microseconds. Only the lower bound is checked, so a slow host cannot fail the
    // test.
    EXPECT_GE(pulse[1].time - pulse[0].time, 150000u);
    EXPECT_TRUE(FakeModule::Snapshot().initialize == 0) << "the module library is not tried";
    Piccolo::Shutdown();
  }
}

TEST_F(Boards, PciBoardWithoutMemoryBaseIsAbsent) {
  // The device id is found here, but a memory base of 0 leaves no registers to write to, so it
  // counts as no board.
  FakePci::SetBoard(0x8121, 0);
  EXPECT_EQ(Piccolo::Instance(), nullptr);
}

TEST_F(Boards, PciRegisterWritesUseTheBankPortsAndWaitForTheChip) {
  FakePci::SetBoard(0x8121, kBar);
  Piccolo* board = Piccolo::Instance();
  ASSERT_NE(board, nullptr);
  // Forgets the calls made while the board was set up, so that the byte list and the poll count
  // below cover the two writes alone. The board itself stays in use.
  FakePci::Reset();
  FakePci::SetBoard(0x8121, kBar);
  FakePci::SetBusyReads(3);
  // Bit 8 of the address selects the bank and the low byte is the register: 105h sends 05h to +08h
  // and its data to +0Ch, while 27h goes to +00h and +04h.
  board->WriteRegisterNow(0x105, 0x20);
  board->WriteRegisterNow(0x27, 0x15);
  std::vector<std::pair<uint32_t, uint32_t>> bytes;
  for (const auto& c : FakePci::Calls())
    if (c.op == Op::WriteChar) bytes.push_back({c.address, c.value});
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {kBase + 0x08, 0x05}, {kBase + 0x0C, 0x20},  // bank 1: address, data
      {kBase + 0x00, 0x27}, {kBase + 0x04, 0x15},  // bank 0
  };
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(FakePci::StatusReads(), 4 * 4) << "three busy polls and a ready one before each byte";
}

TEST_F(Boards, PciChipStuckBusyLosesTheWriteInsteadOfHanging) {
  FakePci::SetBoard(0x8121, kBar);
  Piccolo* board = Piccolo::Instance();
  ASSERT_NE(board, nullptr);
  // Made busy only after Instance, because the mute during set-up must still get through: its 25
  // writes are what the count below expects, with the write to 28h missing.
  FakePci::SetBusyReads(-1);
  board->WriteRegisterNow(0x28, 0xF0);
  EXPECT_TRUE(Registers().size() == MuteWrites().size()) << "only the writes of Init arrived";
}

TEST_F(Boards, PciBoardHandsOutOneOPNChip) {
  FakePci::SetBoard(0x2151, kBar);
  Piccolo* board = Piccolo::Instance();
  ASSERT_NE(board, nullptr);
  // A nonnull marker, never dereferenced. It shows that a refused AcquireChip sets the pointer to
  // null itself rather than leaving it alone.
  PiccoloChip* chip = reinterpret_cast<PiccoloChip*>(1);
  EXPECT_EQ(board->AcquireChip(Piccolo::ChipOPNA, &chip), PiccoloNoChip);
  EXPECT_EQ(chip, nullptr);
  ASSERT_EQ(board->AcquireChip(Piccolo::ChipOPN, &chip), 0);
  ASSERT_NE(chip, nullptr);
  PiccoloChip* second = reinterpret_cast<PiccoloChip*>(1);
  EXPECT_EQ(board->AcquireChip(Piccolo::ChipOPN, &second), PiccoloChipInUse);
  EXPECT_EQ(second, nullptr);

  // Deleting the handle mutes the chip.
  FakePci::Reset();
  FakePci::SetBoard(0x2151, kBar);
  delete chip;
  EXPECT_EQ(Pairs(Registers()), MuteWrites());

  // A board found anew has its chip to hand out again.
  Piccolo::Shutdown();
  board = Piccolo::Instance();
  ASSERT_NE(board, nullptr);
  ASSERT_EQ(board->AcquireChip(Piccolo::ChipOPN, &chip), 0);
  delete chip;
}

TEST_F(Boards, PciChipPlaysQueuedWritesAtTheirTimes) {
  FakePci::SetBoard(0x8121, kBar);
  Piccolo* board = Piccolo::Instance();
  ASSERT_NE(board, nullptr);
  PiccoloChip* chip = nullptr;
  ASSERT_EQ(board->AcquireChip(Piccolo::ChipOPN, &chip), 0);
  FakePci::Reset();
  FakePci::SetBoard(0x8121, kBar);

  // Read once, so that all three due times share one origin. The last two entries are due at the
  // same moment with the higher address first, so sorting by address would be noticed.
  const uint32_t t0 = Piccolo::NowMicroseconds();
  const FakePci::RegisterWrite sent[] = {
      {0x28, 0xF0, t0 + 30000},
      {0x1A4, 0x22, t0 + 60000},
      {0x0B0, 0x07, t0 + 60000},
  };
  for (const auto& w : sent) chip->WriteRegister(w.time, w.address, w.data);
  ASSERT_TRUE(WaitFor([] { return Registers().size() >= 3; }));
  const auto got = Registers();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].address, sent[i].address);
    EXPECT_EQ(got[i].data, sent[i].data);
    // The unsigned difference read as signed stays right when the clock wraps. A write due at t0 +
    // 30000 that arrives at t0 + 29200 gives -800, which a window of 1000 us allows.
    EXPECT_GE(int32_t(got[i].time - sent[i].time), -Piccolo::kDueWindow) << "written early";
  }
  // The handle mutes through the board when deleted, so it has to go before TearDown shuts the
  // board down.
  delete chip;
}

TEST_F(Boards, PciChipResetDropsPendingWritesAndPulsesReset) {
  FakePci::SetBoard(0x8121, kBar);
  Piccolo* board = Piccolo::Instance();
  ASSERT_NE(board, nullptr);
  PiccoloChip* chip = nullptr;
  ASSERT_EQ(board->AcquireChip(Piccolo::ChipOPN, &chip), 0);
  FakePci::Reset();
  FakePci::SetBoard(0x8121, kBar);

  chip->WriteRegister(Piccolo::NowMicroseconds() + 400000, 0x28, 0xF1);  // would play in 0.4 s
  // Mutes before it returns, so the next line can compare the log without waiting.
  chip->Reset(true);
  EXPECT_EQ(Pairs(Registers()), MuteWrites());
  chip->WriteRegister(Piccolo::NowMicroseconds(), 0x29, 0x83);
  // Entries play in queue order: had the earlier entry stayed, it would come first, 0.4 s on.
  ASSERT_TRUE(WaitFor([] { return Registers().size() > MuteWrites().size(); }));
  const auto got = Registers();
  // Exactly 26 writes: 25 from the mute and the one to 29h.
  ASSERT_EQ(got.size(), MuteWrites().size() + 1);
  EXPECT_EQ(got.back().address, 0x29u) << "the write queued before the reset never arrives";
  delete chip;
}

struct ModuleCase {
  std::vector<std::string> names;
  int32_t chipType;   // of the board found; 0 = none
  int32_t module;     // the index used
};

TEST_F(Boards, ModuleIsChosenByItsName) {
  const ModuleCase cases[] = {
      {{"GMC-OPNA"}, Piccolo::ChipOPNA, 0},
      {{"GMC-OPN3L"}, Piccolo::ChipOPN, 0},
      {{"GMC-S2149", "GMC-OPNA"}, Piccolo::ChipOPNA, 1},     // others are skipped
      {{"GMC-OPNA-X", "GMC-OPN3L"}, Piccolo::ChipOPN, 1},    // compared in full, not as a prefix
      {{"GMC-OPNAxxxxxxxx"}, 0, 0},                          // 16 characters, no terminator
      {{"GMC-OPM"}, 0, 0},
      {{}, 0, 0},
  };
  for (const ModuleCase& c : cases) {
    // Clears the call counts too, so the deinitialize count of 1 expected below belongs to this
    // case alone.
    FakeModule::Reset();
    FakeModule::SetModules(c.names);
    Piccolo* board = Piccolo::Instance();
    const FakeModule::Log log = FakeModule::Snapshot();
    const std::string what = c.names.empty() ? "(none)" : c.names.back();
    if (c.chipType == 0) {
      EXPECT_EQ(board, nullptr) << what;
      EXPECT_EQ(log.deinitialize, 1) << what << ": the library is let go";
      // No instance was made, so there is nothing to shut down.
      continue;
    }
    ASSERT_NE(board, nullptr) << what;
    EXPECT_EQ(board->chipType, c.chipType) << what;
    EXPECT_EQ(log.chipResets, std::vector<int32_t>{c.module}) << what;
    // Only an OPNA module gets a clock and an SSG volume during set-up; for an OPN module both
    // lists must stay empty.
    if (c.chipType == Piccolo::ChipOPNA) {
      EXPECT_EQ(log.pllClocks, (std::vector<std::pair<int32_t, uint32_t>>{{c.module, 7987200}}));
      EXPECT_EQ(log.ssgVolumes, (std::vector<std::pair<int32_t, uint8_t>>{{c.module, 63}}));
    } else {
      EXPECT_TRUE(log.pllClocks.empty() && log.ssgVolumes.empty()) << what;
    }
    Piccolo::Shutdown();
    EXPECT_EQ(FakeModule::Snapshot().deinitialize, 1) << what << ": shut down with the board";
  }
}

TEST_F(Boards, ModuleLibraryThatMisbehavesGivesNoBoard) {
  FakeModule::SetModules({"GMC-OPNA"});
  FakeModule::SetCreateFails(true);
  EXPECT_EQ(Piccolo::Instance(), nullptr);

  // Counts that make no sense end the search instead of being trusted.
  for (int32_t count : {-5, 0x7FFFFFFF}) {
    FakeModule::Reset();
    // This name matches neither board, so no early hit ends the search and only the limit on the
    // count can.
    FakeModule::SetModules({"GMC-PCM"});
    FakeModule::SetModuleCount(count);
    EXPECT_EQ(Piccolo::Instance(), nullptr) << count;
    EXPECT_LE(FakeModule::Snapshot().interfaceRequests, 512) << count;
  }
}

TEST_F(Boards, ModuleChipWritesAtOnceAndResetsWithItsSSGVolume) {
  FakeModule::SetModules({"GMC-S2149", "GMC-OPNA"});
  Piccolo* board = Piccolo::Instance();
  ASSERT_NE(board, nullptr);
  PiccoloChip* chip = reinterpret_cast<PiccoloChip*>(1);
  EXPECT_EQ(board->AcquireChip(3, &chip), PiccoloNoChip);
  EXPECT_EQ(chip, nullptr);
  ASSERT_EQ(board->AcquireChip(Piccolo::ChipOPNA, &chip), 0);
  PiccoloChip* second = nullptr;
  // The single chip is held as OPNA, and a request for OPN is answered as in use too, not as no
  // chip.
  EXPECT_EQ(board->AcquireChip(Piccolo::ChipOPN, &second), PiccoloChipInUse);
  EXPECT_EQ(second, nullptr);

  FakeModule::Reset();
  FakeModule::SetModules({"GMC-S2149", "GMC-OPNA"});
  chip->WriteRegister(Piccolo::NowMicroseconds() + 900000, 0x1B4, 0xC0);  // the time is ignored
  // Read without waiting: a module write skips the queue, so it is in the log although stamped 0.9
  // s ahead.
  auto log = FakeModule::Snapshot();
  ASSERT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(log.writes[0].module, 1);
  EXPECT_EQ(log.writes[0].address, 0x1B4u);
  EXPECT_EQ(log.writes[0].data, 0xC0);

  chip->Reset(true);
  chip->Reset(false);
  log = FakeModule::Snapshot();
  EXPECT_EQ(log.chipResets, (std::vector<int32_t>{1, 1}));
  // Reset(true) restores 63, the volume given at set-up, and Reset(false) selects 68.
  EXPECT_EQ(log.ssgVolumes, (std::vector<std::pair<int32_t, uint8_t>>{{1, 63}, {1, 68}}));

  delete chip;  // mutes through the chip
  log = FakeModule::Snapshot();
  // The earlier write to 1B4h plus the 25 of the mute, which therefore starts at index 1.
  ASSERT_EQ(log.writes.size(), 1 + MuteWrites().size());
  EXPECT_EQ(log.writes[1].address, 0x07u);
  EXPECT_EQ(log.writes[1].data, 0x3F);
}

}  // namespace
