// A PCI access library with one fake board, for the board tests. The board's chip registers sit
// at configuration dword 14h + 100h; a status read there reports busy as programmed.

#include <chrono>
#include <mutex>

#include "FakeBoards.h"

namespace {

// Guards all the state below; each exported function takes it once for its whole body.
std::mutex mutex;
uint32_t boardDevice = 0;  // 0: no board
uint32_t boardBar = 0;
int32_t busyReads = 0;
// Counts down from busyReads, which keeps the programmed value for the next byte written.
int32_t busyLeft = 0;
int32_t statusReads = 0;
std::vector<FakePci::Call> calls;

// The clock of Piccolo::NowMicroseconds.
uint32_t Now() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Cut to 32 bits, the count wraps after about 71 minutes; unsigned differences stay right across
  // one wrap.
  return uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// The caller must already hold the mutex; locking it again here would deadlock.
void Record(FakePci::Op op, uint32_t address, uint32_t value) {
  calls.push_back({op, address, value, Now()});
}

}  // namespace

namespace FakePci {

void Reset() {
  std::lock_guard<std::mutex> guard(mutex);
  boardDevice = boardBar = 0;
  busyReads = busyLeft = statusReads = 0;
  calls.clear();
}

void SetBoard(uint32_t device, uint32_t bar) {
  std::lock_guard<std::mutex> guard(mutex);
  boardDevice = device;
  boardBar = bar;
}

void SetBusyReads(int32_t reads) {
  std::lock_guard<std::mutex> guard(mutex);
  // Sets the countdown as well, so the chip is busy at once and not just after the next write.
  busyReads = busyLeft = reads;
}

std::vector<Call> Calls() {
  std::lock_guard<std::mutex> guard(mutex);
  return calls;
}

int32_t StatusReads() {
  std::lock_guard<std::mutex> guard(mutex);
  return statusReads;
}

// Replays the byte writes as register selects (offsets 0 and 8) and data (4 and 0Ch). With 28h
// written to base + 8 and then 10h to base + 0Ch, the result is {128h, 10h}. The selection
// persists, so further data goes to the same register. This works on the caller's list alone and
// needs no lock.
std::vector<RegisterWrite> RegisterWrites(const std::vector<Call>& list, uint32_t base) {
  std::vector<RegisterWrite> writes;
  // All ones means no register selected yet; data arriving before a select is dropped.
  uint32_t latched[2] = {~0u, ~0u};
  for (const Call& c : list) {
    if (c.op != Op::WriteChar) continue;
    // An address below the base wraps to a huge offset and matches no port.
    const uint32_t offset = c.address - base;
    const uint32_t bank = offset >= 8 ? 1 : 0;
    if (offset == 0 || offset == 8) {
      latched[bank] = c.value;
    } else if ((offset == 4 || offset == 0xC) && latched[bank] != ~0u) {
      writes.push_back({bank * 0x100 + latched[bank], c.value, c.time});
    }
  }
  return writes;
}

}  // namespace FakePci

// Gives a function the exact symbol name, leading underscore included. The label is accepted on a
// declaration but not on a definition, so each function is declared first.
#define EXPORT(name) __asm__(name) __attribute__((visibility("default")))

extern "C" {

uint32_t FakeFindPciDevice(uint32_t vendor, uint32_t device, uint32_t index)
    EXPORT("_pciFindPciDevice");
uint32_t FakeFindPciDevice(uint32_t vendor, uint32_t device, uint32_t index) {
  std::lock_guard<std::mutex> guard(mutex);
  // Failed searches are recorded too, with the device id in the address field and the vendor in
  // the value.
  Record(FakePci::Op::FindDevice, device, vendor);
  // Found: low byte 0 and the PCI address (bus 1, device 2) in bits 16-31.
  if (vendor == 0x6809 && device == boardDevice && boardDevice != 0 && index == 0)
    return 0x0110u << 16;
  return 0xFFFFFFFFu;
}

uint32_t FakeConfigReadLong(uint32_t pciAddress, uint32_t offset) EXPORT("_pciConfigReadLong");
uint32_t FakeConfigReadLong(uint32_t pciAddress, uint32_t offset) {
  std::lock_guard<std::mutex> guard(mutex);
  Record(FakePci::Op::ConfigRead, offset, pciAddress);
  return pciAddress == 0x0110 && offset == 0x14 ? boardBar : 0;
}

void FakeMemWriteChar(uint32_t address, uint8_t data) EXPORT("_MemWriteChar");
void FakeMemWriteChar(uint32_t address, uint8_t data) {
  std::lock_guard<std::mutex> guard(mutex);
  Record(FakePci::Op::WriteChar, address, data);
  busyLeft = busyReads;  // the chip is busy again after every byte
}

void FakeMemWriteShort(uint32_t address, uint16_t data) EXPORT("_MemWriteShort");
void FakeMemWriteShort(uint32_t address, uint16_t data) {
  std::lock_guard<std::mutex> guard(mutex);
  Record(FakePci::Op::WriteShort, address, data);
}

void FakeMemWriteLong(uint32_t address, uint32_t data) EXPORT("_MemWriteLong");
void FakeMemWriteLong(uint32_t address, uint32_t data) {
  std::lock_guard<std::mutex> guard(mutex);
  Record(FakePci::Op::WriteLong, address, data);
}

uint8_t FakeMemReadChar(uint32_t address) EXPORT("_MemReadChar");
uint8_t FakeMemReadChar(uint32_t address) {
  std::lock_guard<std::mutex> guard(mutex);
  // Only reads of the status address on a present board count as status reads.
  if (boardDevice == 0 || address != boardBar + 0x100) return 0;
  ++statusReads;
  // With 2 busy reads, the two reads after a byte give 80h and later ones 0, until the next byte.
  if (busyReads < 0) return 0x80;
  if (busyLeft > 0) {
    --busyLeft;
    return 0x80;
  }
  return 0;
}

uint16_t FakeMemReadShort(uint32_t address) EXPORT("_MemReadShort");
uint16_t FakeMemReadShort(uint32_t) { return 0; }

#ifndef FAKE_PCI_WITHOUT_READ_LONG
// Defining the macro leaves this symbol out, so a lookup of it by name finds nothing.
uint32_t FakeMemReadLong(uint32_t address) EXPORT("_MemReadLong");
uint32_t FakeMemReadLong(uint32_t) { return 0; }
#endif

}  // extern "C"
