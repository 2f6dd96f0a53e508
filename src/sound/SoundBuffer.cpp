/*
 * Moves int16 frames between a producer and a reader through a ring, with one shared fill and read
 * routine behind two front ends. The front ends take the lock, check that a ring exists and pass
 * in a callable that writes frames straight into ring memory: one forwards to a virtual method,
 * the other pulls from another source. A read on a ring that keeps unread frames calls that
 * callable itself when it runs short, so production can happen inside a read, under the lock.
 * Until an Init has allocated a ring, fills and reads do nothing.
 */
#include "sound/SoundBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sound_detail {

// A count of zero or less succeeds but leaves no ring, so callers test the ring pointer and not
// only this result. New memory is zeroed.
bool SampleRing::Allocate(int32_t ch, int32_t frames) {
  ring.reset();
  ringFrames = frames;
  channels = ch;
  readPos = writePos = 0;
  if (ch <= 0 || frames <= 0) return true;
  ring.reset(new (std::nothrow) Sample[static_cast<size_t>(frames) * ch]());
  return ring != nullptr;
}

int32_t SampleRing::Buffered() const {
  // Adding ringFrames keeps the dividend from going negative after a wrap: with 8 frames, write 2
  // and read 6 give 4. Equal positions mean empty, which is why a fill must never close the gap
  // completely.
  return ringFrames > 0 ? (writePos - readPos + ringFrames) % ringFrames : 0;
}

template <typename Produce>
int32_t SampleRing::Fill(int32_t n, Produce&& produce) {
  int32_t buffered = Buffered();
  int32_t space = ringFrames - buffered;
  if (!keepUnread && n > space - 1) {
    // Example with 8 frames, 5 buffered, and 4 to store: space is 3, so 2 old frames are dropped,
    // space becomes 5 and all 4 fit beside the empty slot.
    const int32_t drop = std::min(n - space + 1, buffered);
    readPos = (readPos + drop) % ringFrames;
    space += drop;
  }
  n = std::min(n, space - 1);
  if (n <= 0) return 0;
  const int32_t first = std::min(n, ringFrames - writePos);
  // Writing 4 frames at position 6 of 8 gives 2 at the end and 2 at the start.
  if (n > first) {
    produce(At(writePos), first, At(0), n - first);
  } else {
    produce(At(writePos), first, static_cast<Sample*>(nullptr), 0);
  }
  writePos = (writePos + n) % ringFrames;
  return n;
}

template <typename Produce>
void SampleRing::Get(Sample* dest, int32_t n, Produce&& produce) {
  while (n > 0) {
    // Each pass stops at the end of the ring, so the copy below is one contiguous block.
    const int32_t c = std::min(n, ringFrames - readPos);
    int32_t a = Buffered();
    int32_t copy = c;
    int32_t silence = 0;
    if (c > a) {
      if (keepUnread) {
        // The fill may store one frame less than asked (the empty slot): copy only what is
        // really there, so the read position never passes the write position.
        Fill(c - a, produce);
        copy = std::min(c, Buffered());
        if (copy == 0) silence = n;  // a ring that can hold nothing: the rest is silence
      } else {
        // The read position advances only over real frames; the silence uses up none.
        copy = a;
        silence = c - a;
      }
    }
    std::memcpy(dest, At(readPos), static_cast<size_t>(copy) * channels * sizeof(Sample));
    readPos = (readPos + copy) % ringFrames;
    dest += static_cast<size_t>(copy) * channels;
    std::memset(dest, 0, static_cast<size_t>(silence) * channels * sizeof(Sample));
    dest += static_cast<size_t>(silence) * channels;
    n -= copy + silence;
  }
}

}  // namespace sound_detail

// ---- SoundBuffer ----

SoundBuffer::SoundBuffer(bool keepUnread) { r.keepUnread = keepUnread; }

SoundBuffer::~SoundBuffer() { Release(); }

bool SoundBuffer::Init(int32_t channels, int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return r.Allocate(channels, frames);
}

void SoundBuffer::Release() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  r.ring.reset();
}

void SoundBuffer::Put(int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (r.ring) PutLocked(frames);
}

int32_t SoundBuffer::PutLocked(int32_t frames) {
  return r.Fill(frames, [this](Sample* first, int32_t n1, Sample* second, int32_t n2) {
    Fill(first, n1, second, n2);
  });
}

void SoundBuffer::Get(Sample* dest, int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!r.ring) return;
  r.Get(dest, frames, [this](Sample* first, int32_t n1, Sample* second, int32_t n2) {
    Fill(first, n1, second, n2);
  });
}

bool SoundBuffer::IsEmpty() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return r.Buffered() == 0;
}

// ---- SoundBuffer2 ----

SoundBuffer2::SoundBuffer2(bool keepUnread) { r.keepUnread = keepUnread; }

SoundBuffer2::~SoundBuffer2() { Release(); }

bool SoundBuffer2::Init(SoundSource* src, int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Dropping the old ring and source first leaves the buffer inert on every early return.
  r.ring.reset();
  source = nullptr;
  if (src == nullptr) return true;
  const int32_t ch = src->GetChannelCount();
  // Checked here because Allocate would report success for these counts without making a ring.
  if (ch <= 0 || frames <= 0) return false;
  if (!r.Allocate(ch, frames)) return false;
  source = src;
  return true;
}

void SoundBuffer2::Release() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  r.ring.reset();
}

int32_t SoundBuffer2::Fill(int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (source == nullptr || !r.ring) return 0;
  return FillLocked(frames);
}

namespace {

// Pulls from a SoundSource into the ring; whatever the source does not deliver is silence, so
// no stale frames of an earlier pass are played again.
struct PullFrom {
  SoundSource* source;
  int32_t channels;
  void Region(Sample* at, int32_t n) const {
    if (n <= 0) return;
    // A negative or oversized result is clamped, so the clearing below stays inside the region.
    const int32_t got = std::clamp(source->ReadFrames(at, n), 0, n);
    std::memset(at + static_cast<size_t>(got) * channels, 0,
                static_cast<size_t>(n - got) * channels * sizeof(Sample));
  }
  void operator()(Sample* first, int32_t n1, Sample* second, int32_t n2) const {
    Region(first, n1);
    Region(second, n2);
  }
};

}  // namespace

// The count returned includes frames padded with silence, so it does not show how much the source
// delivered.
int32_t SoundBuffer2::FillLocked(int32_t frames) {
  return r.Fill(frames, PullFrom{source, r.channels});
}

bool SoundBuffer2::IsEmpty() { return GetFramesAvailable() == 0; }

int32_t SoundBuffer2::ReadFrames(Sample* dest, int32_t frames) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!r.ring || source == nullptr) return 0;
  r.Get(dest, frames, PullFrom{source, r.channels});
  // The full count is returned even when part of it is silence.
  return frames;
}

uint32_t SoundBuffer2::GetSampleRate() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return source ? source->GetSampleRate() : 0;
}

int32_t SoundBuffer2::GetChannelCount() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return source ? r.channels : 0;
}

int32_t SoundBuffer2::GetFramesAvailable() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return r.ring ? r.Buffered() : 0;
}
