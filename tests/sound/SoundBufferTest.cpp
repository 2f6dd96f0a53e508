/*
 * Checks two sound ring buffers by feeding them stereo frames that carry their own sequence
 * number, so a lost, repeated or reordered frame breaks the run of left samples read back. One
 * buffer is filled through an overridden Fill that also records the regions it was handed; the
 * other pulls from a source that counts the frames taken from it. Each test initialises a ring,
 * moves frames in and out, then compares the output with the expected run. The cases turn on what
 * happens when a reader wants more than is buffered and when a writer offers more than fits.
 */
#include "sound/SoundBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fills frame k of its output with (k, -k), counting k across fills, and records the regions.
class CountingBuffer final : public SoundBuffer {
 public:
  explicit CountingBuffer(bool keep = true) : SoundBuffer(keep) {}
  struct Call {
    int32_t firstCount;
    bool hasSecond;
    int32_t secondCount;
  };
  std::vector<Call> calls;
  int next = 1;  // 0 is what an unfilled slot holds

 protected:
  void Fill(Sample* first, int32_t n1, Sample* second, int32_t n2) override {
    // The pointer is reduced to a flag because only its presence is checked. Without a second
    // region n2 must be 0, as Write stores through whatever pointer it gets as soon as the count
    // is positive.
    calls.push_back({n1, second != nullptr, n2});
    Write(first, n1);
    Write(second, n2);
  }

 private:
  void Write(Sample* at, int32_t n) {
    // The counter is a member, so the second region carries on where the first ended and the next
    // fill after that.
    for (int32_t i = 0; i < n; ++i, ++next) {
      at[2 * i] = static_cast<Sample>(next);
      at[2 * i + 1] = static_cast<Sample>(-next);
    }
  }
};

// A SoundSource whose frame k is (k, -k), counting from 1.
class CountingSource final : public SoundSource {
 public:
  int32_t ReadFrames(Sample* dest, int32_t frames) override {
    for (int32_t i = 0; i < frames; ++i, ++next) {
      dest[2 * i] = static_cast<Sample>(next);
      dest[2 * i + 1] = static_cast<Sample>(-next);
    }
    pulled += frames;
    return frames;
  }
  uint32_t GetSampleRate() override { return 44100; }
  int32_t GetChannelCount() override { return 2; }
  int32_t GetFramesAvailable() override { return 0x7FFFFFFF; }
  int next = 1;
  int32_t pulled = 0;
};

std::vector<int> Lefts(const std::vector<Sample>& frames) {
  std::vector<int> l;
  for (size_t i = 0; i < frames.size(); i += 2) l.push_back(frames[i]);
  return l;
}

std::vector<int> Range(int from, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(from + i);
  return v;
}

TEST(SoundBuffer, HoldsOneFrameLessThanItsSize) {
  for (bool keep : {true, false}) {
    CountingBuffer b(keep);
    ASSERT_TRUE(b.Init(2, 16));
    EXPECT_TRUE(b.IsEmpty());
    // Asks for 20 with room for 15. In both modes the first 15 counts are the ones that stay, so
    // the excess of a single Put does not push out its own earlier frames.
    b.Put(20);
    std::vector<Sample> out(2 * 15);
    b.Get(out.data(), 15);
    EXPECT_EQ(Lefts(out), Range(1, 15)) << keep;
    EXPECT_TRUE(b.IsEmpty()) << keep;
    EXPECT_EQ(out[1], -1);
  }
}

TEST(SoundBuffer, WithoutKeepUnreadAFillDropsTheOldestFrames) {
  CountingBuffer b(false);
  ASSERT_TRUE(b.Init(2, 16));
  b.Put(15);
  b.Put(5);  // frames 1-5 make room for 16-20
  std::vector<Sample> out(2 * 15);
  b.Get(out.data(), 15);
  EXPECT_EQ(Lefts(out), Range(6, 15));
}

TEST(SoundBuffer, FillGetsTwoRegionsWhenTheFreeSpaceWraps) {
  CountingBuffer b;
  ASSERT_TRUE(b.Init(2, 16));
  b.Put(10);
  std::vector<Sample> out(2 * 10);
  b.Get(out.data(), 10);  // read and write positions now at 10
  // Forgets the first Put, so that calls[0] is the wrapping one.
  b.calls.clear();
  // From slot 10 of 16, twelve frames take slots 10-15 and then 0-5, hence two regions of 6.
  b.Put(12);
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].firstCount, 6);
  EXPECT_TRUE(b.calls[0].hasSecond);
  EXPECT_EQ(b.calls[0].secondCount, 6);
  std::vector<Sample> wrapped(2 * 12);
  b.Get(wrapped.data(), 12);
  EXPECT_EQ(Lefts(wrapped), Range(11, 12));
}

// A read of the whole ring or more, with nothing buffered: the fill can store one frame less
// than the stretch up to the end of the ring, and the read must not run past what was stored.
TEST(SoundBuffer, KeepUnreadReadOfTheWholeRingStaysConsistent) {
  // At most 15 frames fit at once, so 40 needs at least three fills within one Get.
  for (int32_t n : {16, 17, 40}) {
    CountingBuffer b;
    ASSERT_TRUE(b.Init(2, 16));
    std::vector<Sample> out(2 * n);
    b.Get(out.data(), n);
    EXPECT_EQ(Lefts(out), Range(1, n)) << n;
    EXPECT_TRUE(b.IsEmpty()) << n;
    // Reading n + 1 next proves that the long read left no frame generated but undelivered.
    b.Put(3);
    std::vector<Sample> more(2 * 3);
    b.Get(more.data(), 3);
    EXPECT_EQ(Lefts(more), Range(n + 1, 3)) << n;
  }
}

TEST(SoundBuffer, WithoutKeepUnreadAReaderAheadHearsSilence) {
  CountingBuffer b(false);
  ASSERT_TRUE(b.Init(2, 16));
  b.Put(4);
  // The 7s tell silence that was written from samples that were never touched.
  std::vector<Sample> out(2 * 10, 7);
  b.Get(out.data(), 10);
  std::vector<int> expected = Range(1, 4);
  expected.resize(10, 0);
  EXPECT_EQ(Lefts(out), expected);
}

TEST(SoundBuffer, ARingThatHoldsNothingReadsSilenceAndReturns) {
  CountingBuffer b;
  // One slot holds zero frames, so a Get that kept filling until satisfied would never end.
  ASSERT_TRUE(b.Init(2, 1));
  std::vector<Sample> out(2 * 5, 7);
  b.Get(out.data(), 5);
  EXPECT_EQ(Lefts(out), std::vector<int>(5, 0));
}

TEST(SoundBuffer2, ReaderAheadPullsTheMissingFramesFirst) {
  CountingSource src;
  SoundBuffer2 b;
  ASSERT_TRUE(b.Init(&src, 16));
  EXPECT_EQ(b.GetChannelCount(), 2);
  EXPECT_EQ(b.GetSampleRate(), 44100u);
  EXPECT_EQ(b.Fill(4), 4);
  std::vector<Sample> out(2 * 10);
  // Four frames are buffered and six are missing; pulling just those brings the source's count to
  // 10.
  EXPECT_EQ(b.ReadFrames(out.data(), 10), 10);
  EXPECT_EQ(Lefts(out), Range(1, 10));
  EXPECT_EQ(src.pulled, 10);
  EXPECT_TRUE(b.IsEmpty());

  EXPECT_EQ(b.Fill(20), 15);
  EXPECT_EQ(b.GetFramesAvailable(), 15);
  EXPECT_EQ(b.Fill(1), 0);
}

TEST(SoundBuffer2, WithoutKeepUnreadReaderAheadGetsZeros) {
  CountingSource src;
  SoundBuffer2 b(false);
  ASSERT_TRUE(b.Init(&src, 16));
  b.Fill(4);
  std::vector<Sample> out(2 * 10, 7);
  EXPECT_EQ(b.ReadFrames(out.data(), 10), 10);
  std::vector<int> expected = Range(1, 4);
  expected.resize(10, 0);
  EXPECT_EQ(Lefts(out), expected);
  // The six zeros were made up by the buffer, not taken from the source.
  EXPECT_EQ(src.pulled, 4);
}

TEST(SoundBuffer2, WholeRingReadStaysConsistent) {
  CountingSource src;
  SoundBuffer2 b;
  ASSERT_TRUE(b.Init(&src, 16));
  std::vector<Sample> out(2 * 16);
  b.ReadFrames(out.data(), 16);
  EXPECT_EQ(Lefts(out), Range(1, 16));
  EXPECT_EQ(b.GetFramesAvailable(), 0);
}

TEST(SoundBuffer2, InertWithoutSourceOrRing) {
  SoundBuffer2 b;
  Sample out[2] = {7, 7};
  // A null source is accepted, whereas a ring of size 0 is refused below.
  EXPECT_TRUE(b.Init(nullptr, 16));
  EXPECT_EQ(b.ReadFrames(out, 1), 0);
  EXPECT_EQ(b.Fill(5), 0);
  EXPECT_EQ(b.GetSampleRate(), 0u);
  EXPECT_EQ(b.GetChannelCount(), 0);
  // Returning 0 frames also means leaving the caller's samples alone, unlike the zero padding of a
  // working ring.
  EXPECT_EQ(out[0], 7);

  CountingSource src;
  EXPECT_FALSE(b.Init(&src, 0));
  ASSERT_TRUE(b.Init(&src, 16));
  b.Release();
  EXPECT_EQ(b.ReadFrames(out, 1), 0);
  EXPECT_EQ(b.Fill(5), 0);
  EXPECT_EQ(src.pulled, 0);
}

}  // namespace
