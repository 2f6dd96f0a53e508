// Mounts any bytes as a D88 file: every disk found is read, its tracks walked through the drive
// unit, a sector written and the disk written back, and the result mounted again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzFile.h"
#include "storage/DiskManger.h"

namespace {

void Exercise(DiskManger& dm, int drive) {
  FloppyDrive* unit = dm.GetFloppyDrive(drive);
  std::vector<uint8_t> buffer(FloppyDrive::kBufferSize);
  for (int cylinder = 0; cylinder < 84; cylinder += 9) {
    unit->Seek(cylinder);
    for (uint32_t flags : {0x40u, 0x01u, 0xC0u}) {
      uint32_t id = 0, length = 0;
      if (unit->ReadID(flags, &id) == 0) {
        unit->ReadSector(flags, id, buffer.data());
        unit->FindID(flags, id);
      }
      unit->MakeTrackImage(flags, buffer.data(), &length);
      uint32_t position = 0;
      unit->NextDiagSector(buffer.data(), &position, id);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfile::Scratch& scratch = fuzzfile::GetScratch();
  std::string path = scratch.Put("in.d88", data, size);
  DiskManger dm;
  dm.Init();
  if (!dm.Mount(0, path, false, -1, false)) return 0;
  const int disks = dm.GetDiskCount(0);
  for (int n = 0; n < disks && n < 4; n++) {
    if (!dm.Mount(1, path, false, n, false)) continue;
    dm.GetDiskTitle(1, n);
    Exercise(dm, 1);
    // Write into the first sector there is and let the disk go back into the file.
    FloppyDrive* unit = dm.GetFloppyDrive(1);
    uint32_t id = 0;
    std::vector<uint8_t> sector(FloppyDrive::kBufferSize, 0xA5);
    unit->Seek(0);
    if (n == 0 && unit->ReadID(0x40, &id) == 0) unit->WriteSector(0x40, id, sector.data(), 256, false);
    dm.Unmount(1);
  }
  dm.Unmount(0);
  if (dm.Mount(0, path, true, 0, false)) Exercise(dm, 0);
  return 0;
}
