// PC8801::Memory: main memory and bank switching ("MEM1"), with the graphics VRAM and its ALU.
//
// Owns every byte of the machine's memory and maps 1 KB pages of the CPU's space through the
// memory manager (owner slot 7, the bottom) whenever a port changes the banking:
//   0000-5FFF  N88/N80 ROM, RAM (31h bit 1), CD BIOS (99h), extended RAM (E2h bit 0, E3h bank)
//   6000-7FFF  N88 ROM, N88 extension bank (32h bits 0-1, 71h bit 0 = 0), extension ROM 1-7
//              (71h), N80 ROM, RAM, extended RAM
//   0000-7FFF  writes: RAM or extended RAM (E2h bit 4)
//   8000-83FF  text window: RAM at 70h x 256 (78h steps it), wrapping to 0000 above FC00h
//   C000-FFFF  RAM, one graphics plane (5Ch-5Eh; 5Fh main RAM), all planes through the ALU
//              (32h bit 6 with 35h bit 7; 34h the logic), the dictionary ROM for reads (F0h/F1h)
//   F000-FFFF  high-speed text VRAM when DIP bit 6 was set at reset and 32h bit 4 is clear
// Ports: out 31h 32h 33h 34h 35h 5Ch-5Fh 70h 71h 78h 99h E2h E3h F0h F1h, in 32h 33h 5Ch 70h 71h
// E2h E3h; SystemReset; VRTCNotify (memory waits).
// An N80 V2 mode (reset word bit 1 with "n80_2.rom") maps its ROMs and GVRAM at 8000-BFFF.
// Memory waits take effect only with a wait table; the machine passes none, so they are inert.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Device.h"
#include "machine/IGetMemoryBank.h"

class IIOAccess;
class IMemoryManager;
struct Config;

namespace PC8801 {

class Memory final : public Device, public IGetMemoryBank {
 public:
  enum OutIndex : uint8_t {
    OutReset,
    OutSetROMMode,
    OutSetMemoryControl,
    OutSetN80V2Control,
    OutSetALUOperation,
    OutSetALUControl,
    OutSelectPlane,
    OutSetTextWindow,
    OutSelectExtensionROM,
    OutAdvanceTextWindow,
    OutSelectCDBIOS,
    OutSetERAMEnable,
    OutSetERAMBank,
    OutSetDictionaryBank,
    OutSetDictionaryEnable,
    OutOnVerticalRetrace,
    OutSetWaitControl,
  };
  enum InIndex : uint8_t {
    InGetMemoryControl,
    InGetN80V2Control,
    InGetPlane,
    InGetTextWindow,
    InGetExtensionROM,
    InGetERAMEnable,
    InGetERAMBank,
  };

  // One graphics VRAM byte address: byte 0 plane 0 (blue), 1 plane 1 (red), 2 plane 2 (green).
  struct alignas(4) GVRAMCell {
    uint8_t plane[4];
  };
  static constexpr uint32_t kGVRAMCells = 0x4000;
  static constexpr uint32_t kDirtyFlags = 1024;  // flag j covers cells 16j .. 16j+15

  explicit Memory(uint32_t id);
  ~Memory() override;

  // romDirectory: the folder that holds the ROM files ("rom" beside the program).
  bool Init(IMemoryManager* mm, IIOAccess* bus, int32_t* waitTable,
            const std::string& romDirectory);
  void Configure(const Config& config);

  uint32_t GetReadBank(uint32_t address) override;
  uint32_t GetWriteBank(uint32_t address) override;

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool StoreState(uint8_t* block) override;
  bool RestoreState(const uint8_t* block) override;

  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void SetROMMode(IDevice* dev, uint32_t port, uint32_t data);
  static void SetMemoryControl(IDevice* dev, uint32_t port, uint32_t data);
  static void SetN80V2Control(IDevice* dev, uint32_t port, uint32_t data);
  static void SetALUOperation(IDevice* dev, uint32_t port, uint32_t data);
  static void SetALUControl(IDevice* dev, uint32_t port, uint32_t data);
  static void SelectPlane(IDevice* dev, uint32_t port, uint32_t data);
  static void SetTextWindow(IDevice* dev, uint32_t port, uint32_t data);
  static void SelectExtensionROM(IDevice* dev, uint32_t port, uint32_t data);
  static void AdvanceTextWindow(IDevice* dev, uint32_t port, uint32_t data);
  static void SelectCDBIOS(IDevice* dev, uint32_t port, uint32_t data);
  static void SetERAMEnable(IDevice* dev, uint32_t port, uint32_t data);
  static void SetERAMBank(IDevice* dev, uint32_t port, uint32_t data);
  static void SetDictionaryBank(IDevice* dev, uint32_t port, uint32_t data);
  static void SetDictionaryEnable(IDevice* dev, uint32_t port, uint32_t data);
  static void OnVerticalRetrace(IDevice* dev, uint32_t port, uint32_t data);
  static void SetWaitControl(IDevice* dev, uint32_t port, uint32_t data);
  static uint32_t GetMemoryControl(IDevice* dev, uint32_t port);
  static uint32_t GetN80V2Control(IDevice* dev, uint32_t port);
  static uint32_t GetPlane(IDevice* dev, uint32_t port);
  static uint32_t GetTextWindow(IDevice* dev, uint32_t port);
  static uint32_t GetExtensionROM(IDevice* dev, uint32_t port);
  static uint32_t GetERAMEnable(IDevice* dev, uint32_t port);
  static uint32_t GetERAMBank(IDevice* dev, uint32_t port);

  // Buffers read directly by the screen, the memory view and the machine (owned here).
  uint8_t* rom = nullptr;        // 0x18000: N88 32K, N88 ext banks 0-3, N80 0000-5FFF, 6000-7FFF
  uint8_t* ram = nullptr;        // 0x10000
  uint8_t* tvram = nullptr;      // 0x1000, high-speed text VRAM
  uint8_t* eram = nullptr;       // eramBanks x 0x8000
  uint32_t eramBanks = 0;        // extended RAM banks allocated
  uint8_t* n80v2ROM = nullptr;   // 0x8000, optional
  uint8_t* n80v3ROM = nullptr;   // 0xA000, optional
  GVRAMCell gvram[kGVRAMCells];  // graphics VRAM; the screen reads it
  uint8_t dirty[kDirtyFlags];    // set by the write functions, cleared by the screen

 private:
  using MemoryReader = uint32_t (*)(void*, uint32_t);
  using MemoryWriter = void (*)(void*, uint32_t, uint32_t);

  bool AllocateBuffers();
  bool LoadROMFiles();
  uint8_t* LoadOptionalROM(const char* name, uint32_t size);
  bool LoadROM(const char* name, uint32_t offset, uint32_t size);
  std::string ROMPath(const char* name) const;
  void FillRAMPattern();
  void FreeBuffers();

  void MapR(uint32_t a, uint32_t n, uint8_t* p);
  void MapW(uint32_t a, uint32_t n, uint8_t* p);
  void MapRF(uint32_t a, uint32_t n, MemoryReader f);
  void MapWF(uint32_t a, uint32_t n, MemoryWriter f);

  bool ERAMRead() const { return (eramEnable & 0x01) && eramBank < eramBanks; }
  bool ERAMWrite() const { return (eramEnable & 0x10) && eramBank < eramBanks; }
  uint8_t* ERAMBankPtr() const { return eram + eramBank * 0x8000; }
  int HighestExtensionROM() const;  // k in 7..1 whose bit of extROMSelect is clear, or 0

  void MapLowRead();
  void MapLowWrite();
  void MapExtROMArea();
  void MapERAM();  // after a change of the extended RAM's enable or bank
  void MapTextWindow();
  void MapGVRAMArea();
  void MapALU(uint32_t a);
  void MapPlanes(uint32_t a);
  void MapDictionary();
  void MapTopArea();
  void MapV2Read();
  void MapV2Write();
  void MapV2GVRAMArea();
  void MarkGVRAMMapped();
  void UpdateWaits();
  uint32_t GetHighBank(uint32_t address) const;

  static uint32_t ReadTextWindow(void* inst, uint32_t address);
  static void WriteTextWindow(void* inst, uint32_t address, uint32_t data);
  static uint32_t ReadPlane0(void* inst, uint32_t address);
  static uint32_t ReadPlane1(void* inst, uint32_t address);
  static uint32_t ReadPlane2(void* inst, uint32_t address);
  static void WritePlane0(void* inst, uint32_t address, uint32_t data);
  static void WritePlane1(void* inst, uint32_t address, uint32_t data);
  static void WritePlane2(void* inst, uint32_t address, uint32_t data);
  static uint32_t ReadALU(void* inst, uint32_t address);
  static void WriteALULogic(void* inst, uint32_t address, uint32_t data);
  static void WriteALULatch(void* inst, uint32_t address, uint32_t data);
  static void WriteALUCopy10(void* inst, uint32_t address, uint32_t data);
  static void WriteALUCopy01(void* inst, uint32_t address, uint32_t data);
  void Mark(uint32_t k) {
    if (!dirty[k >> 4]) dirty[k >> 4] = 1;
  }

  IMemoryManager* mm = nullptr;
  int32_t ownerID = -1;
  IIOAccess* bus = nullptr;
  int32_t* waitTable = nullptr;  // 64 entries, owned by the caller; null in this machine
  std::string romDirectory;

  uint8_t* dictionary = nullptr;  // 0x80000, optional: 32 banks of 16 KB
  uint8_t* cdbios = nullptr;      // 0x10000, optional: two 32 KB halves
  uint8_t* extensionROM[9] = {};  // 1-8, 0x2000 each, optional

  uint32_t romMode = 0;           // port 31h bits 1-2 (bits 0-1 in the N80 V2 mode)
  uint32_t memoryControl = 0;     // port 32h
  uint32_t v2Control = 0;         // port 33h in the N80 V2 mode
  uint32_t aluOperation = 0;      // port 34h
  uint32_t aluControl = 0;        // port 35h
  uint32_t waitControl = 0;       // 0 or 10h
  uint32_t planeSelect = 3;       // 0-2 a graphics plane, 3 main RAM
  uint32_t cdbiosSelect = 0;      // port 99h & 11h
  uint32_t textWindow = 0;        // 0000-FF00 in steps of 100h
  uint32_t extROMSelect = 0xFF;   // (port 71h | missingExtROMs) & FFh
  uint32_t eramEnable = 0;        // port E2h: bit 0 read, bit 4 write
  uint32_t eramBank = 0;          // port E3h
  uint32_t dictionaryBank = 0;    // port F0h
  uint32_t dipAtReset = 0;        // port 31h read at the last reset
  uint32_t missingExtROMs = ~1u;  // bit n (1-8) set when en.rom is absent
  uint32_t eramBanksWanted = 4;   // ERAMBank, applied at the next reset
  bool n80v2Mode = false;
  bool dictionaryEnabled = false;
  bool gvramMapped = false;
  bool waitEnabled = false;
  uint32_t waitBase = 0;
  uint32_t waitIndex = 0;

  GVRAMCell aluLatch{};      // loaded by every ALU read
  uint8_t aluReset[3] = {};  // per plane 00h/FFh, from port 34h
  uint8_t aluSet[3] = {};
  uint8_t aluInvert[3] = {};
  uint8_t aluCompare[3] = {};  // from port 35h bits 0-2

  // The host memory last mapped at 0000 (read), 6000 (read), 0000 (write), C000 (read).
  uint8_t* cacheLowRead = nullptr;
  uint8_t* cacheExtRead = nullptr;
  uint8_t* cacheLowWrite = nullptr;
  uint8_t* cacheHighRead = nullptr;
};

}  // namespace PC8801
