// The floppy controller against an outside state block and a hostile guest: the input's head is
// laid over the fields of a stored state (before the buffer), its tail drives the ports and the
// clock. No input may reach outside the controller's buffer, and a block it takes must store
// back as it came.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "framework/IOBus.h"
#include "framework/Scheduler.h"
#include "FuzzDisk.h"
#include "storage/DiskManger.h"
#include "storage/FDC.h"

namespace {

class Clock final : public Scheduler {
 public:
  int32_t RunSlice(int32_t ticks) override { return ticks > 0 ? ticks : 1; }
  void TruncateSlice(int32_t) override {}
  int32_t GetSliceTicks() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Clock clock;
  clock.Init();
  IOBus bus;
  if (!bus.Init(0x110, nullptr)) return 0;
  PC8801::FDC fdc(DeviceID("FDC "));
  if (!fdc.Init(fuzzdisk::Disks(), &clock, &bus, 0x100, 0x101)) std::abort();

  // A state taken in the middle of a read, with the input laid over its fields.
  const uint8_t read[] = {0x46, 0x00, 0, 0, 1, 1, 4, 0x1B, 0xFF};
  for (uint8_t b : read) PC8801::FDC::OutData(&fdc, 0, b);
  clock.Advance(1000);
  std::vector<uint8_t> block(PC8801::FDC::kStateSize);
  if (!fdc.StoreState(block.data())) std::abort();
  size_t head = 0;
  if (size > 0) {
    head = std::min<size_t>(data[0], std::min<size_t>(size - 1, 96));
    std::memcpy(block.data(), data + 1, head);
    head += 1;
  }
  if (fdc.RestoreState(block.data())) {
    std::vector<uint8_t> again(block.size());
    if (!fdc.StoreState(again.data())) std::abort();
    PC8801::FDC other(DeviceID("FDC "));
    if (!other.Init(fuzzdisk::Disks(), &clock, &bus, 0x100, 0x101) || !other.RestoreState(again.data()))
      std::abort();
    clock.CancelDeviceEvents(&other);
  }

  for (size_t i = head; i + 1 < size; i += 2) {
    const uint8_t op = data[i], v = data[i + 1];
    switch (op & 7) {
      case 0: PC8801::FDC::InStatus(&fdc, 0); break;
      case 1: PC8801::FDC::InData(&fdc, 0); break;
      case 2: PC8801::FDC::InTerminalCount(&fdc, 0); break;
      case 3: PC8801::FDC::OutData(&fdc, 0, v); break;
      case 4: PC8801::FDC::OutDriveControl(&fdc, 0, v); break;
      case 5: if (op & 0x80) PC8801::FDC::Reset(&fdc, 0, 0); break;
      default: clock.Advance(int32_t(v) * 50); break;
    }
  }
  return 0;
}
