// Ring buffers of int16 frames.
//
//   SoundBuffer    abstract: Get reads frames, Put fills the free space through the derived
//                  class's Fill (one region, or two when the free space wraps)
//   SoundBuffer2   a SoundSource that buffers the frames of another SoundSource
//
// One slot always stays empty, so a ring of N frames holds at most N - 1. With keepUnread set
// (the default) a fill never overwrites unread frames and a reader that runs ahead makes the
// buffer fill at once; with it clear a fill drops the oldest frames to make room and a reader
// that runs ahead hears silence. Every operation holds the buffer's recursive lock.
//
// Nothing in the system creates these: the output path reads the SamplingRateConverter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "sound/SoundSource.h"

namespace sound_detail {

// The ring and the discipline the two buffers share; the caller holds the lock.
struct SampleRing {
  std::unique_ptr<Sample[]> ring;   // ringFrames x channels, interleaved per frame
  int32_t ringFrames = 0;
  int32_t readPos = 0;
  int32_t writePos = 0;
  int32_t channels = 0;
  bool keepUnread = true;

  bool Allocate(int32_t channels, int32_t frames);
  int32_t Buffered() const;
  Sample* At(int32_t frame) { return &ring[static_cast<size_t>(frame) * channels]; }

  // Makes room for up to n frames at writePos and hands the one or two regions to produce
  // (first, firstCount, second, secondCount); returns the frames stored.
  template <typename Produce>
  int32_t Fill(int32_t n, Produce&& produce);
  template <typename Produce>
  void Get(Sample* dest, int32_t n, Produce&& produce);
};

}  // namespace sound_detail

class SoundBuffer {
 public:
  bool Init(int32_t channels, int32_t frames);
  void Release();
  void Put(int32_t frames);
  void Get(Sample* dest, int32_t frames);
  bool IsEmpty();

 protected:
  explicit SoundBuffer(bool keepUnread = true);
  ~SoundBuffer();

  // Writes firstCount frames at first and secondCount at second (null and 0 without a wrap).
  virtual void Fill(Sample* first, int32_t firstCount, Sample* second, int32_t secondCount) = 0;

 private:
  int32_t PutLocked(int32_t frames);

  sound_detail::SampleRing r;
  std::recursive_mutex lock;
};

class SoundBuffer2 final : public SoundSource {
 public:
  explicit SoundBuffer2(bool keepUnread = true);
  ~SoundBuffer2();

  // A null source gives true and an inert buffer.
  bool Init(SoundSource* source, int32_t frames);
  void Release();
  // Pulls up to `frames` frames from the source into the free space; returns the frames stored.
  int32_t Fill(int32_t frames);
  bool IsEmpty();

  int32_t ReadFrames(Sample* dest, int32_t frames) override;
  uint32_t GetSampleRate() override;
  int32_t GetChannelCount() override;
  int32_t GetFramesAvailable() override;

 private:
  int32_t FillLocked(int32_t frames);

  SoundSource* source = nullptr;
  sound_detail::SampleRing r;
  std::recursive_mutex lock;
};
