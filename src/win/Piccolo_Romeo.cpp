/*
 * Turns register writes into memory-mapped stores on a PCI board, through function pointers looked
 * up at run time. Init binds the library, locates the board and resets it; after that ChipIF
 * passes timed writes to the board's queue, while WriteRegisterNow performs a write as an address
 * byte and then a data byte. The binding is shared by the whole process, so destroying one board
 * unbinds the library for any other.
 */
#include "win/Piccolo_Romeo.h"

#include <dlfcn.h>

#include <chrono>
#include <new>
#include <thread>

#include "win/PiccoloLibraries.h"

namespace {

// The process-wide binding of the PCI access library.
struct PciBinding {
  void* library = nullptr;
  PciLibrary::FindPciDevice findPciDevice = nullptr;
  PciLibrary::ConfigReadLong configReadLong = nullptr;
  PciLibrary::MemWriteChar memWriteChar = nullptr;
  PciLibrary::MemWriteShort memWriteShort = nullptr;
  PciLibrary::MemWriteLong memWriteLong = nullptr;
  PciLibrary::MemReadChar memReadChar = nullptr;
  PciLibrary::MemReadShort memReadShort = nullptr;
  PciLibrary::MemReadLong memReadLong = nullptr;
  bool chipHandedOut = false;  // of the board now bound; cleared when the board goes
};
PciBinding pci;

template <typename F>
bool Bind(F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(pci.library, name));
  return slot != nullptr;
}

bool BindLibrary() {
  if (pci.library) return true;
  pci.library = Piccolo::OpenLibrary(PciLibrary::kFileName);
  if (!pci.library) return false;
  // Every export must be present, even the three that are never called.
  const bool all = Bind(pci.findPciDevice, "_pciFindPciDevice") &&
                   Bind(pci.configReadLong, "_pciConfigReadLong") &&
                   Bind(pci.memWriteChar, "_MemWriteChar") &&
                   Bind(pci.memWriteShort, "_MemWriteShort") &&
                   Bind(pci.memWriteLong, "_MemWriteLong") &&
                   Bind(pci.memReadChar, "_MemReadChar") &&
                   Bind(pci.memReadShort, "_MemReadShort") &&
                   Bind(pci.memReadLong, "_MemReadLong");
  // The && chain stops at the first name that is not found. Clearing the whole binding keeps a
  // half-filled set of pointers out of use and lets a later call start again from the beginning.
  if (!all) {
    dlclose(pci.library);
    pci = {};
  }
  return all;
}

// The handle does not own its board and uses it even in its destructor, so it has to be deleted
// while the board still exists.
class ChipIF final : public PiccoloChip {
 public:
  explicit ChipIF(Piccolo_Romeo* board) : board(board) {}
  ~ChipIF() override { Mute(); }

  bool Init() override {
    board->HardReset();
    return true;
  }
  void Reset(bool) override {
    // Queued writes are dropped first; left in place they could still be played into the chip
    // after the reset.
    board->ClearQueue();
    board->HardReset();
  }
  void WriteRegister(uint32_t time, uint32_t address, uint32_t data) override {
    board->QueueWrite(time, address, data);
  }

 private:
  void Mute() { board->Mute(); }

  Piccolo_Romeo* board;
};

}  // namespace

Piccolo_Romeo::~Piccolo_Romeo() {
  // Cleanup has to come first, because ReleaseLibrary clears the pointers that register writes
  // call through.
  Cleanup();
  ReleaseLibrary();
}

void Piccolo_Romeo::ReleaseLibrary() {
  if (pci.library) dlclose(pci.library);
  pci = {};
}

int32_t Piccolo_Romeo::Init() {
  if (!BindLibrary()) return PiccoloLibraryMissing;
  // Has to be set before HardReset below, which skips the reset pulse while chipType is ChipNone.
  chipType = ChipOPN;
  uint32_t found = 0;
  bool present = false;
  for (uint32_t device : kDevices) {
    found = pci.findPciDevice(kVendor, device, 0);
    // A zero low byte means the device was found; the upper 16 bits then select it in
    // configReadLong. A result of 0x00580000 is a hit and passes on 0x0058.
    if ((found & 0xFF) == 0) {
      present = true;
      break;
    }
  }
  if (!present) return PiccoloBoardNotFound;
  const uint32_t base = pci.configReadLong(found >> 16, 0x14);
  if (base == 0) return PiccoloBoardNotFound;
  memoryBase = base + 0x100;
  HardReset();
  Piccolo::Init();
  return 0;
}

int32_t Piccolo_Romeo::AcquireChip(int32_t type, PiccoloChip** chip) {
  *chip = nullptr;
  if (type != ChipOPN) return PiccoloNoChip;
  if (pci.chipHandedOut) return PiccoloChipInUse;
  ChipIF* handle = new (std::nothrow) ChipIF(this);
  if (!handle) return PiccoloNoChip;
  // Set only once the handle exists, so a failed allocation leaves the chip available.
  pci.chipHandedOut = true;
  *chip = handle;
  return 0;
}

bool Piccolo_Romeo::IsBusy() { return pci.memReadChar(memoryBase) & 0x80; }

bool Piccolo_Romeo::WaitReady() {
  if (!IsBusy()) return true;
  const uint32_t start = NowMicroseconds();
  // The chip counts as stuck only after both the time and a number of busy polls: a thread that
  // was preempted in its wait has polled only a few times, and must not drop a write that the
  // chip is ready to take.
  for (int32_t polls = 1; IsBusy(); ++polls) {
    if (polls >= kBusyPolls && NowMicroseconds() - start > kBusyTimeoutUs) return false;
    std::this_thread::yield();
  }
  return true;
}

void Piccolo_Romeo::WriteRegisterNow(uint32_t address, uint32_t data) {
  if (chipType == ChipNone) return;
  // Bit 8 of the address picks the bank and the cast below drops it: 0x1B4 sends B4h to +08h and
  // its data to +0Ch. If the first wait fails, the data byte is skipped too, since it would land
  // in whichever register was selected before.
  const uint32_t bank = address < 0x100 ? 0 : 8;
  if (!WaitReady()) return;
  pci.memWriteChar(memoryBase + bank, uint8_t(address));
  if (!WaitReady()) return;
  pci.memWriteChar(memoryBase + bank + 4, uint8_t(data));
}

void Piccolo_Romeo::HardReset() {
  Mute();
  if (chipType == ChipNone) return;
  pci.memWriteLong(memoryBase + 0x1C, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  pci.memWriteLong(memoryBase + 0x1C, 0x80);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}
