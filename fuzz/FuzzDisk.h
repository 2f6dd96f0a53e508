// The disk that the floppy controller's fuzz targets run against.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "storage/DiskManger.h"

namespace fuzzdisk {

// One 2D disk with a track of four sectors on cylinder 0, both heads, mounted in drive 0 for
// the process: what the floppy controller's targets read and write.
inline DiskManger* Disks() {
  static DiskManger* disks = [] {
    std::vector<uint8_t> d(688, 0);
    for (int entry = 0; entry < 2; entry++) {
      const uint32_t at = uint32_t(d.size());
      for (int i = 0; i < 4; i++) d[32 + 4 * entry + i] = uint8_t(at >> (8 * i));
      for (int r = 1; r <= 4; r++) {
        // C H R N, 4 sectors, double density, a deleted mark on R 3, 256 bytes.
        const uint8_t header[16] = {0, uint8_t(entry), uint8_t(r), 1, 4, 0, 0,
                                    uint8_t(r == 3 ? 0x10 : 0), 0, 0, 0, 0, 0, 0, 0, 1};
        d.insert(d.end(), header, header + 16);
        d.insert(d.end(), 256, uint8_t(r * 17));
      }
    }
    const uint32_t size = uint32_t(d.size());
    for (int i = 0; i < 4; i++) d[28 + i] = uint8_t(size >> (8 * i));
    const std::string path = fuzzfile::GetScratch().Put("disk.d88", d.data(), d.size());
    auto* m = new DiskManger;
    if (!m->Init() || !m->Mount(0, path, true, 0, false)) std::abort();
    return m;
  }();
  return disks;
}

}  // namespace fuzzdisk
