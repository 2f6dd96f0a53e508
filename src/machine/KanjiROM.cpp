#include "machine/KanjiROM.h"

#include <cstring>
#include <new>

#include "framework/FileIO.h"

namespace PC8801 {

namespace {

const InFunction kInFunctions[] = {
    &CKanjiROM::ReadDataLow,   // 0: in E8h / ECh
    &CKanjiROM::ReadDataHigh,  // 1: in E9h / EDh
};
const OutFunction kOutFunctions[] = {
    &CKanjiROM::SetAddressLow,   // 0: out E8h / ECh
    &CKanjiROM::SetAddressHigh,  // 1: out E9h / EDh
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

}  // namespace

CKanjiROM::CKanjiROM(uint32_t id) : Device(id) {}

bool CKanjiROM::Init(const char* fileName) {
  if (!image) {
    image.reset(new (std::nothrow) uint8_t[kImageSize]);
    if (!image) return false;
  }
  std::memset(image.get(), 0xFF, kImageSize);
  FileIO file;
  if (file.Open(fileName, FileIO::OpenReadOnly)) {
    // A short read keeps FFh in the rest; a failed one (-1) leaves the fill as it was.
    file.Read(image.get(), kImageSize);
  }
  return true;
}

const IDevice::PortTables* CKanjiROM::GetPortTables() const { return &kPortTables; }

void CKanjiROM::SetAddressLow(IDevice* dev, uint32_t, uint32_t data) {
  auto* k = static_cast<CKanjiROM*>(dev);
  k->address = int32_t((k->address & 0xFF00) | (data & 0xFF));
}

void CKanjiROM::SetAddressHigh(IDevice* dev, uint32_t, uint32_t data) {
  auto* k = static_cast<CKanjiROM*>(dev);
  k->address = int32_t((k->address & 0x00FF) | ((data & 0xFF) << 8));
}

uint32_t CKanjiROM::ReadDataLow(IDevice* dev, uint32_t) {
  auto* k = static_cast<CKanjiROM*>(dev);
  return k->image ? k->image[uint32_t(k->address) * 2 + 1] : 0xFF;
}

uint32_t CKanjiROM::ReadDataHigh(IDevice* dev, uint32_t) {
  auto* k = static_cast<CKanjiROM*>(dev);
  return k->image ? k->image[uint32_t(k->address) * 2] : 0xFF;
}

uint32_t CKanjiROM::GetStateSize() const { return kStateSize; }

bool CKanjiROM::StoreState(uint8_t* block) {
  for (int i = 0; i < 4; ++i) block[i] = uint8_t(uint32_t(address) >> (8 * i));
  return true;
}

bool CKanjiROM::RestoreState(const uint8_t* block) {
  const uint32_t saved = uint32_t(block[0]) | uint32_t(block[1]) << 8 |
                         uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
  // The block carries no version to check; its address indexes the image, so only 16 bits count.
  address = int32_t(saved & 0xFFFF);
  return true;
}

}  // namespace PC8801
