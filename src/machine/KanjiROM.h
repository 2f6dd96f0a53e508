// The kanji character ROMs, read through I/O ports: the guest writes a 16-bit word address in two
// halves and reads the two bytes of that word on the same two ports.
//
//   "KNJ1" E8h/E9h, file "kanji1.rom";  "KNJ2" ECh/EDh, file "kanji2.rom" (current directory)
//
//   out E8h / ECh   address bits 0-7        in E8h / ECh   image[address * 2 + 1]
//   out E9h / EDh   address bits 8-15       in E9h / EDh   image[address * 2]
//
// 128 KB per ROM; a missing or short file leaves the rest reading FFh. The address survives
// machine resets (there is no reset function).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Device.h"

namespace PC8801 {

class CKanjiROM final : public Device {
 public:
  explicit CKanjiROM(uint32_t id);

  // Loads the named file from the current directory. False only when the image cannot be allocated.
  bool Init(const char* fileName);

  // Indexes of the port functions, for binding tables.
  enum OutIndex : uint8_t { OutSetAddressLow, OutSetAddressHigh };
  enum InIndex : uint8_t { InReadDataLow, InReadDataHigh };

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

  // Port functions, in the order of the port tables.
  static void SetAddressLow(IDevice* dev, uint32_t port, uint32_t data);
  static void SetAddressHigh(IDevice* dev, uint32_t port, uint32_t data);
  static uint32_t ReadDataLow(IDevice* dev, uint32_t port);
  static uint32_t ReadDataHigh(IDevice* dev, uint32_t port);

  static constexpr uint32_t kImageSize = 0x20000;
  static constexpr uint32_t kStateSize = 4;

 private:
  int32_t address = 0;  // word address 0000h-FFFFh
  std::unique_ptr<uint8_t[]> image;
};

}  // namespace PC8801
