// The timed write queue of the real-chip boards, on a board that records what reaches it: the
// lead and ring limits, the 1000 us due window, queue order, the clock's wrap, and the queue
// thread's drain, stop and join (also under ThreadSanitizer).
#include "win/Piccolo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Played {
  uint32_t address;
  uint32_t data;
  uint32_t time;  // when it reached the board
};

class RecordingBoard final : public Piccolo {
 public:
  ~RecordingBoard() override { Cleanup(); }
  int32_t AcquireChip(int32_t, PiccoloChip** chip) override {
    *chip = nullptr;
    return PiccoloNoChip;
  }
  void WriteRegisterNow(uint32_t address, uint32_t data) override {
    std::lock_guard<std::mutex> guard(mutex);
    played.push_back({address, data, NowMicroseconds()});
  }
  std::vector<Played> Writes() {
    std::lock_guard<std::mutex> guard(mutex);
    return played;
  }
  size_t WriteCount() { return Writes().size(); }

  using Piccolo::PlayDue;
  using Piccolo::QueueWriteAt;

 private:
  std::mutex mutex;
  std::vector<Played> played;
};

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A board with its ring set up and no queue thread, for passes at chosen times.
struct StillBoard : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(board.SetQueueSize(Piccolo::kQueueSize)); }
  RecordingBoard board;
};

TEST_F(StillBoard, RefusesEntriesMoreThanASecondAhead) {
  struct Case {
    uint32_t now;
    int32_t lead;  // us ahead of now
    bool accepted;
  } cases[] = {
      {5000000, 1000001, false},
      {5000000, 1000000, true},
      {5000000, -4000000, true},     // long overdue
      {0xFFFFFF00u, 1000000, true},  // the stamp wraps past 2^32
      {0xFFFFFF00u, 1000001, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board.QueueWriteAt(c.now, c.now + uint32_t(c.lead), 0x30, 1), c.accepted)
        << "now " << c.now << " lead " << c.lead;
  }
}

TEST_F(StillBoard, PlaysWhatIsDueWithin1000usInQueueOrder) {
  const uint32_t now = 7000000;
  ASSERT_TRUE(board.QueueWriteAt(now, now - 50000, 0x01, 1));  // overdue
  ASSERT_TRUE(board.QueueWriteAt(now, now + 999, 0x02, 2));
  ASSERT_TRUE(board.QueueWriteAt(now, now + 1000, 0x03, 3));   // waits for a later pass
  ASSERT_TRUE(board.QueueWriteAt(now, now, 0x04, 4));          // due, but behind 03h
  EXPECT_EQ(board.PlayDue(now), 2);
  std::vector<Played> w = board.Writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].address, 0x01u);
  EXPECT_EQ(w[1].address, 0x02u);

  EXPECT_EQ(board.PlayDue(now + 500), 2) << "a later pass plays 03h, then what it held back";
  w = board.Writes();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[2].address, 0x03u);
  EXPECT_EQ(w[3].address, 0x04u);
  EXPECT_EQ(board.PlayDue(now + 500), 0);
}

TEST_F(StillBoard, DueWindowHoldsAcrossTheClockWrap) {
  const uint32_t now = 0xFFFFFE00u;
  ASSERT_TRUE(board.QueueWriteAt(now, now + 999, 0x10, 0));   // stamp 3E7h past the wrap
  ASSERT_TRUE(board.QueueWriteAt(now, now + 1000, 0x11, 0));
  EXPECT_EQ(board.PlayDue(now), 1);
  EXPECT_EQ(board.PlayDue(now + 0x300), 1) << "now itself has wrapped to 100h";
}

TEST_F(StillBoard, ClearQueueDropsPendingWrites) {
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(board.QueueWriteAt(100, 100, i, i));
  board.ClearQueue();
  EXPECT_EQ(board.PlayDue(100), 0);
  EXPECT_TRUE(board.Writes().empty());
  ASSERT_TRUE(board.QueueWriteAt(100, 100, 0x55, 1)) << "the ring is usable afterwards";
  EXPECT_EQ(board.PlayDue(100), 1);
}

TEST_F(StillBoard, MuteSilencesSSGAndEveryOperatorOfBothBanks) {
  board.Mute();
  std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x07, 0x3F}};
  for (uint32_t r = 0x40; r <= 0x4E; ++r) {
    if (r == 0x43 || r == 0x47 || r == 0x4B) continue;  // no operator at ch 3 of a row
    expected.push_back({r, 0x7F});
    expected.push_back({r + 0x100, 0x7F});
  }
  std::vector<std::pair<uint32_t, uint32_t>> written;
  for (const Played& p : board.Writes()) written.push_back({p.address, p.data});
  EXPECT_EQ(written, expected);
}

TEST(PiccoloQueue, RingHolds16383WritesAndRefusesTheNext) {
  RecordingBoard board;
  ASSERT_EQ(board.Init(), 0);
  // Stamped 0.9 s ahead, so the running queue thread plays none of them meanwhile.
  const uint32_t now = Piccolo::NowMicroseconds();
  const uint32_t at = now + 900000;
  for (int32_t i = 0; i < Piccolo::kQueueSize - 1; ++i)
    ASSERT_TRUE(board.QueueWriteAt(now, at, uint32_t(i) & 0x1FF, 0)) << i;
  EXPECT_FALSE(board.QueueWriteAt(now, at, 0x20, 0));
  board.ClearQueue();
  EXPECT_TRUE(board.QueueWriteAt(now, at, 0x20, 0));
}

TEST(PiccoloQueue, ThreadPlaysEachWriteAtItsTimeInQueueOrder) {
  RecordingBoard board;
  ASSERT_EQ(board.Init(), 0);
  const uint32_t t0 = Piccolo::NowMicroseconds();
  struct Entry {
    uint32_t address;
    int32_t lead;
  } entries[] = {
      {0x28, -20000},  // overdue: played at once
      {0x29, 40000},
      {0x2A, 0},       // due, but held behind 29h
      {0x2B, 120000},
  };
  for (const Entry& e : entries)
    ASSERT_TRUE(board.QueueWrite(t0 + uint32_t(e.lead), e.address, 0));

  ASSERT_TRUE(WaitFor([&] { return board.WriteCount() >= 4; }));
  const std::vector<Played> w = board.Writes();
  ASSERT_EQ(w.size(), 4u);
  for (size_t i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w[i].address, entries[i].address) << "queue order";
    // Never earlier than the due window allows.
    EXPECT_GE(int32_t(w[i].time - (t0 + uint32_t(entries[i].lead))), -Piccolo::kDueWindow)
        << "entry " << i;
  }
  EXPECT_GE(int32_t(w[2].time - t0), 40000 - Piccolo::kDueWindow)
      << "the entry behind a later one waits for it";
}

TEST(PiccoloQueue, StopsAndJoinsWhileProducersWrite) {
  auto board = std::make_unique<RecordingBoard>();
  ASSERT_EQ(board->Init(), 0);
  EXPECT_EQ(board->Init(), 0) << "a second Init keeps the one thread";
  std::atomic<bool> producing{true};
  std::atomic<int> accepted{0};
  std::thread producer([&] {
    uint32_t i = 0;
    while (producing) {
      if (board->QueueWrite(Piccolo::NowMicroseconds(), i++ & 0x1FF, 0)) accepted++;
      if ((i & 63) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(WaitFor([&] { return board->WriteCount() >= 200; }));
  producing = false;
  producer.join();
  EXPECT_GE(accepted.load(), 200);
  // The producer's writes, all due, are played before the far ones come, so that none of them
  // lands between the count and the clearing below.
  ASSERT_TRUE(WaitFor([&] { return board->WriteCount() >= size_t(accepted.load()); }));
  // Writes stamped far ahead stay queued; deleting the board stops and joins its thread.
  for (int i = 0; i < 100; ++i) board->QueueWrite(Piccolo::NowMicroseconds() + 900000, 0x30, 0);
  const size_t before = board->WriteCount();
  board->ClearQueue();
  EXPECT_EQ(board->WriteCount(), before);
  board.reset();
}

}  // namespace
