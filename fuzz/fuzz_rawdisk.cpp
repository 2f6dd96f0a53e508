// Mounts any bytes behind the raw-image signature, reads it through the drive unit, writes a
// sector so that the disk goes back into the file as D88, and mounts what was written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzFile.h"
#include "storage/DiskManger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfile::Scratch& scratch = fuzzfile::GetScratch();
  std::vector<uint8_t> file(DiskImageHolder::kRawSignature, DiskImageHolder::kRawSignature + 16);
  file.insert(file.end(), data, data + size);
  std::string path = scratch.Put("in.img", file.data(), file.size());

  DiskManger dm;
  dm.Init();
  if (!dm.Mount(0, path, false, 0, false)) return 0;  // shorter than a disk header
  FloppyDrive* unit = dm.GetFloppyDrive(0);
  std::vector<uint8_t> buffer(FloppyDrive::kBufferSize, 0x5A);
  for (int cylinder = 0; cylinder < 80; cylinder += 7) {
    unit->Seek(cylinder);
    uint32_t id = 0, length = 0;
    if (unit->ReadID(0x41, &id) == 0) unit->ReadSector(0x41, id, buffer.data());
    unit->MakeTrackImage(0x40, buffer.data(), &length);
  }
  unit->Seek(0);
  unit->WriteSector(0x40, 0x01010000, buffer.data(), 256, false);
  dm.Unmount(0);
  if (dm.Mount(0, path, true, 0, false)) {
    uint32_t id = 0;
    unit->Seek(0);
    unit->ReadID(0x40, &id);
  }
  return 0;
}
