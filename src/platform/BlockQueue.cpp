/*
 * Plays caller-owned blocks through a linked list that the device's thread drains in Feed while
 * the caller appends in Write. One mutex covers the list, the offset into its head and the flag
 * changes. A block goes through Prepare, then Write, and comes back through FinishLocked, after
 * which it can be written again without another Prepare.
 */
#include "platform/BlockQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/ThreadMessages.h"

namespace platform {

BlockQueue::~BlockQueue() { Close(); }

bool BlockQueue::Open(const AudioFormat& format, ThreadMessages* doneTo) {
  Close();
  if (format.channels == 0 || format.rate == 0 || doneTo == nullptr) return false;
  {
    // Set before the device exists, so the first pull already finds where to post.
    std::lock_guard<std::mutex> hold(mutex);
    done = doneTo;
  }
  device = GetAudioBackend().CreateDevice();
  if (!device || !device->Open(format, this)) {
    device.reset();
    return false;
  }
  device->SetPaused(false);
  return true;
}

void BlockQueue::Close() {
  // Done before taking the mutex: the device's Close lets no feed call outlast it, and a Feed
  // waiting for a mutex held here could never finish.
  if (device) device->Close();
  device.reset();
  std::lock_guard<std::mutex> hold(mutex);
  // Blocks still queued are the caller's again; nothing is posted for them any more.
  for (AudioBlock* b = head; b != nullptr; b = b->next) {
    b->flags = (b->flags & ~AudioBlock::Queued) | AudioBlock::Done;
  }
  head = tail = nullptr;
  offset = 0;
  done = nullptr;
}

bool BlockQueue::Prepare(AudioBlock* block) {
  std::lock_guard<std::mutex> hold(mutex);
  if (!device || block == nullptr || block->data == nullptr) return false;
  if (block->flags & AudioBlock::Queued) return false;
  block->flags |= AudioBlock::Prepared;
  return true;
}

bool BlockQueue::Unprepare(AudioBlock* block) {
  std::lock_guard<std::mutex> hold(mutex);
  if (block == nullptr || (block->flags & AudioBlock::Queued)) return false;
  block->flags &= ~AudioBlock::Prepared;
  return true;
}

bool BlockQueue::Write(AudioBlock* block) {
  std::lock_guard<std::mutex> hold(mutex);
  if (!device || block == nullptr) return false;
  if (!(block->flags & AudioBlock::Prepared) || (block->flags & AudioBlock::Queued)) return false;
  block->flags = (block->flags & ~AudioBlock::Done) | AudioBlock::Queued;
  block->next = nullptr;
  if (tail != nullptr)
    tail->next = block;
  else
    head = block;
  tail = block;
  return true;
}

void BlockQueue::Reset() {
  std::lock_guard<std::mutex> hold(mutex);
  while (head != nullptr) {
    AudioBlock* b = head;
    head = b->next;
    FinishLocked(b);
  }
  tail = nullptr;
  offset = 0;
}

// The caller must hold the mutex and have unlinked the block already, since its link is cleared
// here.
void BlockQueue::FinishLocked(AudioBlock* block) {
  block->next = nullptr;
  block->flags = (block->flags & ~AudioBlock::Queued) | AudioBlock::Done;
  if (done != nullptr) done->Post(kBlockDone, reinterpret_cast<uintptr_t>(block));
}

void BlockQueue::Feed(uint8_t* dest, uint32_t bytes) {
  std::lock_guard<std::mutex> hold(mutex);
  uint32_t filled = 0;
  // One pull may span blocks: for 100 bytes with blocks of 60 and 80 queued, it copies 60,
  // finishes the first block, copies 40 and leaves offset at 40.
  while (filled < bytes && head != nullptr) {
    const uint32_t n = std::min(bytes - filled, head->bytes - offset);
    std::memcpy(dest + filled, head->data + offset, n);
    filled += n;
    offset += n;
    // A block of zero bytes also ends here, after copying nothing, so it cannot stall the loop.
    if (offset >= head->bytes) {
      AudioBlock* b = head;
      head = b->next;
      if (head == nullptr) tail = nullptr;
      offset = 0;
      FinishLocked(b);
    }
  }
  if (filled < bytes) std::memset(dest + filled, 0, bytes - filled);  // the queue ran dry
}

}  // namespace platform
