// A queue of sample blocks over one AudioDevice, in place of the wave output device.
//
//   block     the caller's memory and length, with flags: prepared (Prepare, before Write),
//             queued (written, not yet played), done (played or taken back by Reset)
//   Write     appends a prepared block; the device plays the queue in order, silence when it is
//             empty
//   done      each finished block is posted to the caller's ThreadMessages as
//             {kBlockDone, the block's address}, from the device's thread
//   Reset     takes every queued block back, marked done and posted like a played one
//   Close     closes the device; no pull runs after it returns
//
// Threads: the device's thread reads queued blocks and flags them done under the queue's lock;
// the caller must not touch a queued block's memory or free it before it is done.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/AudioBackend.h"

namespace platform {

class ThreadMessages;

struct AudioBlock {
  enum Flag : uint32_t {
    Done = 0x1,
    Prepared = 0x2,
    Queued = 0x10,
  };
  uint8_t* data;
  uint32_t bytes;     // whole frames
  uint32_t flags;     // Flag bits; written by the queue while the block is queued
  uintptr_t user;     // the caller's
  AudioBlock* next;   // the queue's link
};

class BlockQueue final : private AudioFeed {
 public:
  static constexpr uint32_t kBlockDone = 0x3BD;  // message posted for a finished block

  BlockQueue() = default;
  ~BlockQueue();
  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;

  // Opens a device of the current backend, playing from the start.
  bool Open(const AudioFormat& format, ThreadMessages* doneTo);
  void Close();
  bool IsOpen() const { return device != nullptr; }

  bool Prepare(AudioBlock* block);
  bool Unprepare(AudioBlock* block);  // refused while the block is queued
  bool Write(AudioBlock* block);      // a prepared block that is not queued
  void Reset();

 private:
  void Feed(uint8_t* dest, uint32_t bytes) override;
  void FinishLocked(AudioBlock* block);

  std::unique_ptr<AudioDevice> device;
  ThreadMessages* done = nullptr;
  std::mutex mutex;               // guards the queue and the flags of queued blocks
  AudioBlock* head = nullptr;     // playing block
  AudioBlock* tail = nullptr;
  uint32_t offset = 0;            // bytes of head already played
};

}  // namespace platform
