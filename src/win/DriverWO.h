// DriverWO: four blocks of a quarter of the buffer each, queued on a block device.
//
//   start      the four blocks queued as silence (priming) on the calling thread
//   done       the device posts each played block to the driver's thread, which fills it from
//              the source and queues it again; a block that cannot be queued gets one more try,
//              then drops out and the output goes on with fewer blocks
//
// Cleanup ends the thread (quit message, join), takes the blocks back from the device, closes it
// and only then frees the blocks. The window is not used; the thread keeps the normal priority.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/BlockQueue.h"
#include "platform/ThreadMessages.h"
#include "win/SoundDriver.h"

namespace WinSoundDriver {

class DriverWO final : public Driver {
 public:
  static constexpr int kBlocks = 4;

  DriverWO() = default;
  ~DriverWO() override;

  bool Init(SoundSource* source, void* window, uint32_t rate, uint32_t channels,
            uint32_t bufferMs) override;
  bool Cleanup() override;

 private:
  bool QueueBlock(platform::AudioBlock* header);
  void OnBlockDone(platform::AudioBlock* header);
  void ThreadMain();
  void FreeBlocks();

  platform::BlockQueue device;
  platform::ThreadMessages messages;  // the thread's queue: done blocks and the quit message
  std::thread thread;
  std::array<platform::AudioBlock, kBlocks> headers{};
  std::array<std::unique_ptr<uint8_t[]>, kBlocks> blocks;
  std::atomic<bool> priming = false;  // blocks are queued as silence
};

}  // namespace WinSoundDriver
