// The audio layer: the looping play buffer and the block queue over a simulated device, the
// timer thread, and the SDL device with SDL_AUDIODRIVER=dummy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>

#include "LiveThreads.h"
#include "SimulatedAudio.h"
#include "platform/BlockQueue.h"
#include "platform/Event.h"
#include "platform/PlayBuffer.h"
#include "platform/ThreadMessages.h"
#include "platform/TimerThread.h"

namespace {

using platform::AudioBlock;
using platform::AudioFormat;
using platform::BlockQueue;
using platform::PlayBuffer;

// A frame is 4 bytes, two 16-bit samples, and the sizes and cursor steps below are multiples of
// it.
constexpr AudioFormat kStereo{8000, 2};

// Polls until the condition holds and gives up after ten seconds, so a dead thread fails the test
// instead of hanging it.
template <typename Pred>
bool WaitFor(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Writes bytes of value v at offset through Lock, as a driver does.
void Write(PlayBuffer& b, uint32_t offset, uint32_t bytes, uint8_t v) {
  PlayBuffer::Region r[2];
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_TRUE(b.Lock(offset, bytes, r));
  for (auto& region : r) {
    // A range that does not cross the end of the buffer leaves the second region without data.
    if (region.data != nullptr) std::memset(region.data, v, region.bytes);
  }
  b.Unlock();
}

TEST(PlayBuffer, PlaysLoopingFromTheCursorAndLocksAcrossTheEnd) {
  SimulatedAudio audio;
  PlayBuffer buffer;
  ASSERT_TRUE(buffer.Create(kStereo, 1602));  // rounded down to whole frames
  EXPECT_EQ(buffer.GetSize(), 1600u);
  SimulatedDevice* device = audio.Last();
  ASSERT_NE(device, nullptr);

  // A stopped buffer yields silence and its cursor stays where it is.
  EXPECT_EQ(device->Play(400), std::vector<uint8_t>(400, 0)) << "stopped: nothing pulled";
  EXPECT_EQ(buffer.GetPlayCursor(), 0u);

  Write(buffer, 0, 1600, 1);
  ASSERT_TRUE(buffer.Play());
  device->Play(1200);
  EXPECT_EQ(buffer.GetPlayCursor(), 1200u);

  // 800 bytes from 1200: 400 up to the end, 400 from the start.
  PlayBuffer::Region r[2];
  ASSERT_TRUE(buffer.Lock(1200, 800, r));
  EXPECT_EQ(r[0].bytes, 400u);
  EXPECT_EQ(r[1].bytes, 400u);
  std::memset(r[0].data, 2, r[0].bytes);
  std::memset(r[1].data, 3, r[1].bytes);
  buffer.Unlock();

  // Playing 800 from 1200 gives the 400 bytes of 2 at the end, then the 400 of 3 at the start, and
  // leaves the cursor at 2000 - 1600 = 400.
  const std::vector<uint8_t> out = device->Play(800);  // wraps
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 400), std::vector<uint8_t>(400, 2));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 400, out.end()), std::vector<uint8_t>(400, 3));
  EXPECT_EQ(buffer.GetPlayCursor(), 400u);

  // Valid offsets run from 0 to 1599; the size itself is already refused.
  EXPECT_FALSE(buffer.Lock(1600, 4, r)) << "offset past the end";
  EXPECT_FALSE(buffer.Lock(0, 1604, r)) << "more than the buffer";
}

TEST(PlayBuffer, NotifiesWhenTheCursorReachesAPosition) {
  SimulatedAudio audio;
  PlayBuffer buffer;
  platform::Event event;
  ASSERT_TRUE(buffer.Create(kStereo, 1600));
  const uint32_t positions[] = {0, 400, 800, 1200};
  ASSERT_TRUE(buffer.SetNotificationPositions(positions, 4, &event));
  const uint32_t beyond[] = {1600};
  // A position equal to the size is refused, and the positions set before stay in force, as the
  // checks below need.
  EXPECT_FALSE(buffer.SetNotificationPositions(beyond, 1, &event));
  ASSERT_TRUE(buffer.Play());
  SimulatedDevice* device = audio.Last();

  // One frame short of 400. Starting at 0 does not count as reaching position 0.
  device->Play(396);
  EXPECT_FALSE(event.IsSet());
  device->Play(4);  // reaches 400
  // The event resets itself when a wait succeeds, so each check starts from a clear event.
  EXPECT_TRUE(event.Wait(0));
  device->Play(396);
  EXPECT_FALSE(event.IsSet());
  // From 796 to 1596. Two positions passed in one pull leave one signal, so a listener must read
  // the cursor and not count events.
  device->Play(800);  // passes 800 and 1200 in one pull
  EXPECT_TRUE(event.Wait(0));
  device->Play(4);    // 0 at the wrap
  EXPECT_TRUE(event.Wait(0));
}

TEST(PlayBuffer, LostBufferRefusesUntilRestoredStoppedAtZero) {
  SimulatedAudio audio;
  PlayBuffer buffer;
  ASSERT_TRUE(buffer.Create(kStereo, 1600));
  Write(buffer, 0, 1600, 7);
  ASSERT_TRUE(buffer.Play());
  SimulatedDevice* device = audio.Last();
  device->Play(800);
  device->Lose();

  PlayBuffer::Region r[2];
  EXPECT_TRUE(buffer.IsLost());
  EXPECT_FALSE(buffer.Lock(0, 4, r));
  EXPECT_FALSE(buffer.Play());

  // Makes the next open fail, so the first Restore leaves the buffer lost and the second succeeds.
  audio.failOpens = 1;
  EXPECT_FALSE(buffer.Restore());
  EXPECT_TRUE(buffer.IsLost());
  ASSERT_TRUE(buffer.Restore());
  EXPECT_FALSE(buffer.IsLost());
  EXPECT_EQ(buffer.GetPlayCursor(), 0u);
  // One open from Create and one from the successful Restore; the failed attempt is not counted.
  EXPECT_EQ(device->opens, 2);
  EXPECT_EQ(device->Play(4), std::vector<uint8_t>(4, 0)) << "restored stopped";
  ASSERT_TRUE(buffer.Play());
  // The buffer held 7 before the loss, so the zeros show that a caller has to fill it again after
  // Restore.
  EXPECT_EQ(device->Play(1600), std::vector<uint8_t>(1600, 0)) << "the memory went with the device";
}

TEST(BlockQueue, PlaysBlocksInOrderAndPostsEachDone) {
  SimulatedAudio audio;
  // Declared before the queue and so destroyed after it, because the queue keeps posting to it.
  platform::ThreadMessages done;
  BlockQueue queue;
  ASSERT_TRUE(queue.Open(kStereo, &done));
  uint8_t a[8], b[8];
  std::memset(a, 1, 8);
  std::memset(b, 2, 8);
  AudioBlock blockA{a, 8, 0, 0, nullptr}, blockB{b, 8, 0, 0, nullptr};
  EXPECT_FALSE(queue.Write(&blockA)) << "not prepared";
  ASSERT_TRUE(queue.Prepare(&blockA));
  ASSERT_TRUE(queue.Prepare(&blockB));
  ASSERT_TRUE(queue.Write(&blockA));
  ASSERT_TRUE(queue.Write(&blockB));
  EXPECT_FALSE(queue.Write(&blockA)) << "already queued";
  EXPECT_FALSE(queue.Unprepare(&blockA)) << "still queued";

  SimulatedDevice* device = audio.Last();
  // Asks for 4 bytes more than the two blocks hold; the rest is filled with silence.
  const std::vector<uint8_t> out = device->Play(20);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0}));
  platform::ThreadMessage m;
  ASSERT_TRUE(done.Get(&m));
  EXPECT_EQ(m.message, BlockQueue::kBlockDone);
  // The message carries the block's address, which tells the owner which block it may reuse.
  EXPECT_EQ(m.param, reinterpret_cast<uintptr_t>(&blockA));
  ASSERT_TRUE(done.Get(&m));
  EXPECT_EQ(m.param, reinterpret_cast<uintptr_t>(&blockB));
  // The block stays prepared after playing, so it can be written again below without another
  // Prepare.
  EXPECT_EQ(blockB.flags, AudioBlock::Done | AudioBlock::Prepared);
  EXPECT_TRUE(queue.Unprepare(&blockA));

  // Reset hands back a block that has not played, as done.
  ASSERT_TRUE(queue.Write(&blockB));
  // Half of the 8 bytes, so the block is still queued when Reset runs.
  device->Play(4);
  queue.Reset();
  ASSERT_TRUE(done.Get(&m));
  EXPECT_EQ(m.param, reinterpret_cast<uintptr_t>(&blockB));
  EXPECT_EQ(blockB.flags & AudioBlock::Queued, 0u);
  EXPECT_EQ(device->Play(4), std::vector<uint8_t>(4, 0));
  done.PostQuit();
  EXPECT_FALSE(done.Get(&m));
}

// Destroying the timer must join its thread: a thread still alive afterwards could tick again.
TEST(TimerThread, TicksUntilDestroyedAndNotAfter) {
  // Declared before the timer, so it outlives the thread that writes to it. The count is atomic
  // because the test polls it meanwhile.
  struct Ticks {
    std::atomic<int> count = 0;
    LiveThreads threads;
  } ticks;
  auto timer = platform::TimerThread::Start(
      2,
      [](void* user) {
        auto* t = static_cast<Ticks*>(user);
        t->threads.Note();
        ++t->count;
      },
      &ticks);
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(WaitFor([&] { return ticks.count >= 3; }));
  EXPECT_EQ(ticks.threads.Count(), 1) << "the callback runs on the timer's thread";
  timer.reset();
  EXPECT_EQ(ticks.threads.Count(), 0) << "the timer's thread outlived the timer";
  // A period of zero is refused with a null pointer.
  EXPECT_EQ(platform::TimerThread::Start(0, [](void*) {}, nullptr), nullptr);
}

// The real device under SDL's dummy driver pulls at the real rate without a sound card.
TEST(SdlAudioDevice, DummyDriverPullsThePlayBuffer) {
  PlayBuffer buffer;
  // 44100 frames of 4 bytes over 5 is 35280 bytes, a fifth of a second of sound.
  ASSERT_TRUE(buffer.Create(AudioFormat{44100, 2}, 44100 * 4 / 5));
  ASSERT_TRUE(buffer.Play());
  EXPECT_TRUE(WaitFor([&] { return buffer.GetPlayCursor() != 0; }));
  EXPECT_FALSE(buffer.IsLost());
  buffer.Release();
}

}  // namespace
