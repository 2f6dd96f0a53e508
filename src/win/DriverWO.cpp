/*
 * Cycles a fixed set of sample blocks between a block device and one worker thread. Init splits
 * the buffer, starts the thread, opens the device and queues the blocks; from then on OnBlockDone
 * hands each finished block back to QueueBlock. Cleanup needs its order: the thread must end
 * before the blocks are taken back, and the device must close before they are freed.
 */
#include "win/DriverWO.h"

#include <cstring>
#include <new>
#include <system_error>

namespace WinSoundDriver {

using platform::AudioBlock;

DriverWO::~DriverWO() { Cleanup(); }

bool DriverWO::Init(SoundSource* src, void*, uint32_t rate, uint32_t channels, uint32_t ms) {
  if (!SetFormat(src, rate, channels, ms)) return false;
  // From here bufferBytes is the size of one block, rounded down to a multiple of 8: 35280 bytes
  // give 8820 a block, then 8816.
  bufferBytes = (bufferBytes / kBlocks) & ~7u;
  if (bufferBytes == 0) return false;
  FreeBlocks();
  for (int i = 0; i < kBlocks; ++i) {
    blocks[i].reset(new (std::nothrow) uint8_t[bufferBytes]());
    if (!blocks[i]) {
      FreeBlocks();
      return false;
    }
    headers[i] = AudioBlock{blocks[i].get(), bufferBytes, 0, 0, nullptr};
  }
  if (!thread.joinable()) {
    try {
      thread = std::thread(&DriverWO::ThreadMain, this);
    } catch (const std::system_error&) {
      FreeBlocks();
      return false;
    }
  }
  if (!device.Open(platform::AudioFormat{rate, channels}, &messages)) {
    FreeBlocks();
    return false;
  }
  playing = true;
  priming = true;
  for (AudioBlock& h : headers) QueueBlock(&h);
  priming = false;
  return true;
}

bool DriverWO::Cleanup() {
  if (thread.joinable()) {
    messages.PostQuit();
    thread.join();
  }
  // The block thread has ended: nothing else queues blocks now.
  if (playing) {
    playing = false;
    device.Reset();
  }
  for (AudioBlock& h : headers) {
    if (h.flags & AudioBlock::Prepared) device.Unprepare(&h);
  }
  device.Close();  // no pull reads a block after this
  FreeBlocks();
  // Messages left unread name headers that a later Init uses again, so its new thread must not
  // find them.
  messages.Clear();
  return true;
}

bool DriverWO::QueueBlock(AudioBlock* header) {
  // Reports success once playing is cleared, so OnBlockDone does not try again.
  if (!playing) return true;
  header->flags = 0;
  header->user = 0;
  header->next = nullptr;
  if (priming)
    std::memset(header->data, 0, header->bytes);
  else
    FillRegion(header->data, header->bytes);
  if (device.Prepare(header)) {
    if (device.Write(header)) return true;
    // Undoes Prepare, so that a block the device refused is not unprepared a second time in
    // Cleanup.
    device.Unprepare(header);
  }
  header->flags = 0;
  return false;
}

void DriverWO::OnBlockDone(AudioBlock* header) {
  if (header == nullptr) return;
  device.Unprepare(header);
  header->flags = 0;
  if (!QueueBlock(header)) QueueBlock(header);
}

void DriverWO::ThreadMain() {
  platform::ThreadMessage m;
  while (messages.Get(&m)) {
    if (m.message == platform::BlockQueue::kBlockDone) {
      OnBlockDone(reinterpret_cast<AudioBlock*>(m.param));
    }
  }
}

void DriverWO::FreeBlocks() {
  for (int i = 0; i < kBlocks; ++i) {
    headers[i] = AudioBlock{};
    blocks[i].reset();
  }
}

}  // namespace WinSoundDriver
