// Real FM chip boards: the first FM interface device plays its register writes on a real chip
// as well as in the software model.
//
//   Piccolo        the board manager, a process-wide singleton (Instance / Shutdown); null when
//                  the host has no board, and the FM devices then run in software alone
//   PiccoloChip    the one chip a board hands out (AcquireChip), to the first device that asks;
//                  the device reaches both through the RealChipHost of sound/RealChip.h (Host)
//   Piccolo_Romeo  the PCI board: writes are time-stamped and a queue thread plays them out a
//                  fixed latency after the emulated machine made them
//   Piccolo_Gimic  a USB module: writes go to the chip at once
//
// The queue: a ring of 0x4000 entries (one slot stays free), each {time in us on the
// NowMicroseconds scale, register 000h-1FFh, data}. Entries more than 1 s ahead, or arriving
// while the ring is full, are dropped. The queue thread wakes every 1 ms and, under the queue
// lock, plays every entry in queue order that is due within 1000 us (an entry due later blocks
// those behind it). All time comparisons are on the signed 32-bit difference, so the 2^32 us wrap
// of NowMicroseconds is harmless.
//
// Threads: producers are the emulation thread and, at exit, the UI thread; the consumer is the
// queue thread, stopped by its flag and joined. The module writes bypass the queue and run on the
// caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sound/RealChip.h"

class Piccolo {
 public:
  using ChipType = PiccoloChip::Type;
  using enum PiccoloChip::Type;

  struct WriteEntry {
    uint32_t time;  // us on the NowMicroseconds scale
    uint32_t address;
    uint32_t data;
  };

  static constexpr int32_t kQueueSize = 0x4000;
  static constexpr int32_t kMaxLead = 1000000;  // us ahead of now an entry may be
  static constexpr int32_t kDueWindow = 1000;   // entries due within this many us are played

  virtual ~Piccolo();
  // type: ChipOPN or ChipOPNA. *chip is set to null first; 0 or a PiccoloError.
  virtual int32_t AcquireChip(int32_t type, PiccoloChip** chip) = 0;
  virtual void WriteRegisterNow(uint32_t address, uint32_t data) = 0;
  // Starts the queue thread and sets up an empty ring; 0 or PiccoloThreadFailed.
  virtual int32_t Init();

  // The board of this host, created on the first call (the PCI board first, then a module);
  // null when there is none.
  static Piccolo* Instance();
  static void Shutdown();
  static uint32_t NowMicroseconds();
  // The boards as the FM interface devices reach them, for the host to install.
  static RealChipHost* Host();
  // dlopen of `fileName`: beside the program first, then on the library path. Null when absent.
  static void* OpenLibrary(const char* fileName);

  bool QueueWrite(uint32_t time, uint32_t address, uint32_t data);
  void ClearQueue();
  bool SetQueueSize(int32_t entries);
  // SSG outputs off and every operator's total level at full attenuation, written at once.
  void Mute();

  int32_t chipType = ChipNone;

 protected:
  Piccolo() = default;
  Piccolo(const Piccolo&) = delete;
  Piccolo& operator=(const Piccolo&) = delete;

  // Stops and joins the queue thread. Every derived destructor calls it first, so the thread
  // never reaches a board that is half destroyed.
  void Cleanup();
  // QueueWrite with the current time given; the queue thread's pass at time `now`, under the
  // queue lock: returns the number of entries played.
  bool QueueWriteAt(uint32_t now, uint32_t time, uint32_t address, uint32_t data);
  int32_t PlayDue(uint32_t now);

 private:
  void ThreadMain();
  // Stops early once *abort is set (the queue thread's stop flag).
  int32_t PlayDueLocked(uint32_t now, const std::atomic<bool>* abort);

  std::mutex lock;                  // guards the ring
  WriteEntry* queue = nullptr;
  int32_t readIndex = 0;            // oldest entry; equal to writeIndex when empty
  int32_t writeIndex = 0;           // next free slot
  int32_t capacity = 0;
  int32_t maxLead = kMaxLead;
  std::atomic<bool> stop{true};     // the queue thread must end
  std::thread thread;
};
