/*
 * Keeps one board for the process and a ring of timed register writes that a background thread
 * plays on it. Instance probes the board types in turn and stores the first whose Init returns 0.
 * QueueWrite appends at writeIndex; ThreadMain takes due entries from readIndex and passes them to
 * the derived board's WriteRegisterNow, both sides holding the lock.
 */
#include "win/Piccolo.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <string>
#include <system_error>

#include "win/Piccolo_Gimic.h"
#include "win/Piccolo_Romeo.h"

namespace {

Piccolo* instance = nullptr;

// The folder of the running program, with a trailing slash; empty when unknown.
std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length bounds the string.
  const std::string exe(path, size_t(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// The singleton's board as the FM interface device asks for it: found on the first request.
class PiccoloHost final : public RealChipHost {
 public:
  int32_t AcquireChip(int32_t type, PiccoloChip** chip, int32_t* chipType) override {
    *chip = nullptr;
    Piccolo* board = Piccolo::Instance();
    if (!board) return PiccoloBoardNotFound;
    const int32_t result = board->AcquireChip(type, chip);
    *chipType = board->chipType;
    return result;
  }
  uint32_t NowMicroseconds() override { return Piccolo::NowMicroseconds(); }
  void Release(PiccoloChip* chip) override {
    // The chip goes before the board, since its destructor may still write through the board.
    delete chip;
    Piccolo::Shutdown();
  }
};

PiccoloHost host;

}  // namespace

RealChipHost* Piccolo::Host() { return &host; }

Piccolo* Piccolo::Instance() {
  if (instance) return instance;
  Piccolo* board = new (std::nothrow) Piccolo_Romeo();
  if (board && board->Init() == 0) return instance = board;
  // Destroying the failed board first lets it give back what its Init took. A failed search is not
  // remembered, so the next call probes again.
  delete board;
  board = new (std::nothrow) Piccolo_Gimic();
  if (board && board->Init() == 0) return instance = board;
  delete board;
  return nullptr;
}

void Piccolo::Shutdown() {
  delete instance;
  instance = nullptr;
}

uint32_t Piccolo::NowMicroseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void* Piccolo::OpenLibrary(const char* fileName) {
  const std::string folder = ProgramFolder();
  if (!folder.empty()) {
    if (void* handle = dlopen((folder + fileName).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

Piccolo::~Piccolo() {
  Cleanup();
  delete[] queue;
}

int32_t Piccolo::Init() {
  // Must precede the thread's start, or ThreadMain could see the initial true and return at once.
  stop = false;
  if (!thread.joinable()) {
    try {
      thread = std::thread(&Piccolo::ThreadMain, this);
    } catch (const std::system_error&) {
      stop = true;
      return PiccoloThreadFailed;
    }
    // The queue thread is time-critical; without the right to a real-time policy it runs at
    // normal priority.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
  }
  maxLead = kMaxLead;
  // The thread may already be polling; with both indexes at 0 it leaves the null ring alone.
  SetQueueSize(kQueueSize);
  return 0;
}

void Piccolo::Cleanup() {
  // Derived destructors and the base one both come here; after the join, the second call does
  // nothing.
  if (thread.joinable()) {
    stop = true;
    thread.join();
  }
}

bool Piccolo::SetQueueSize(int32_t entries) {
  // One slot stays free, so a ring of one could hold nothing.
  if (entries < 2) return false;
  WriteEntry* ring = new (std::nothrow) WriteEntry[size_t(entries)];
  if (!ring) return false;
  std::lock_guard<std::mutex> guard(lock);
  // Entries still waiting are dropped with the old ring; a failed allocation has returned earlier
  // and leaves it intact.
  delete[] queue;
  queue = ring;
  capacity = entries;
  readIndex = writeIndex = 0;
  return true;
}

void Piccolo::ClearQueue() {
  std::lock_guard<std::mutex> guard(lock);
  readIndex = writeIndex = 0;
}

bool Piccolo::QueueWrite(uint32_t time, uint32_t address, uint32_t data) {
  return QueueWriteAt(NowMicroseconds(), time, address, data);
}

bool Piccolo::QueueWriteAt(uint32_t now, uint32_t time, uint32_t address, uint32_t data) {
  // Late entries give a negative difference and pass. Across the wrap, now FFFFFF00h and time 100h
  // give a lead of 512.
  if (int32_t(time - now) > maxLead) return false;
  std::lock_guard<std::mutex> guard(lock);
  // No ring exists yet; the modulo below would divide by zero.
  if (capacity == 0) return false;
  const int32_t next = (writeIndex + 1) % capacity;
  // With capacity 4, readIndex 0 and writeIndex 3, next is 0: three entries wait and the ring
  // counts as full.
  if (next == readIndex) return false;
  queue[writeIndex] = {time, address, data};
  writeIndex = next;
  return true;
}

int32_t Piccolo::PlayDue(uint32_t now) {
  std::lock_guard<std::mutex> guard(lock);
  return PlayDueLocked(now, nullptr);
}

int32_t Piccolo::PlayDueLocked(uint32_t now, const std::atomic<bool>* abort) {
  int32_t played = 0;
  // Checking abort before each entry spares Cleanup from waiting out a long backlog.
  while (readIndex != writeIndex && !(abort && abort->load(std::memory_order_relaxed))) {
    const WriteEntry& entry = queue[readIndex];
    if (int32_t(entry.time - now) >= kDueWindow) break;
    // Runs with the lock held, so a board's implementation must not call the queue functions,
    // which take the same mutex.
    WriteRegisterNow(entry.address, entry.data);
    readIndex = (readIndex + 1) % capacity;
    ++played;
  }
  return played;
}

void Piccolo::ThreadMain() {
  while (!stop) {
    {
      std::lock_guard<std::mutex> guard(lock);
      PlayDueLocked(NowMicroseconds(), &stop);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Piccolo::Mute() {
  WriteRegisterNow(0x07, 0x3F);  // SSG tone and noise outputs off
  for (uint32_t r = 0x40; r <= 0x4E; ++r) {
    if ((r & 3) == 3) continue;  // no operator there
    WriteRegisterNow(r, 0x7F);
    WriteRegisterNow(r + 0x100, 0x7F);
  }
}
