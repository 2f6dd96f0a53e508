/*
 * Decides what the CPU finds at each address. Port functions record the guest's bank registers,
 * then call the Map functions, which turn the combined registers into buffer pointers or access
 * handlers and pass them to the memory manager under ownerID. Reset picks one of two modes, normal
 * or N80 V2, and each has its own set of mapping functions. Cached pointers let a Map function
 * skip an area whose source did not change, so code that remaps an area by another way has to keep
 * its cache in step. Init has to succeed before Reset or a port function runs.
 */
#include "machine/Memory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "framework/Config.h"
#include "framework/Error.h"
#include "framework/FileIO.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"

namespace PC8801 {

namespace {

const InFunction kInFunctions[] = {
    &Memory::GetMemoryControl, &Memory::GetN80V2Control, &Memory::GetPlane,
    &Memory::GetTextWindow,    &Memory::GetExtensionROM, &Memory::GetERAMEnable,
    &Memory::GetERAMBank,
};
const OutFunction kOutFunctions[] = {
    &Memory::Reset,
    &Memory::SetROMMode,
    &Memory::SetMemoryControl,
    &Memory::SetN80V2Control,
    &Memory::SetALUOperation,
    &Memory::SetALUControl,
    &Memory::SelectPlane,
    &Memory::SetTextWindow,
    &Memory::SelectExtensionROM,
    &Memory::AdvanceTextWindow,
    &Memory::SelectCDBIOS,
    &Memory::SetERAMEnable,
    &Memory::SetERAMBank,
    &Memory::SetDictionaryBank,
    &Memory::SetDictionaryEnable,
    &Memory::OnVerticalRetrace,
    &Memory::SetWaitControl,
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

// Three parts of 32 KB: N88 BASIC at 00000h, its four 8 KB extension banks at 08000h and N80 BASIC
// at 10000h. The offsets in LoadROMFiles and in the mapping functions rely on this layout.
constexpr uint32_t kROMSize = 0x18000;
constexpr uint32_t kRAMSize = 0x10000;
constexpr uint32_t kTVRAMSize = 0x1000;
constexpr uint32_t kERAMBankSize = 0x8000;
constexpr uint32_t kMaxERAMBanks = 256;
constexpr uint8_t kStateVersion = 2;
// Each offset is the previous one plus its block: 20 header bytes, 65536 of RAM, 4096 of text VRAM
// and 3 x 16384 of planes make 118804, where the extended RAM starts. Three zero bytes follow the
// extended RAM, which gives 118807 when there is none.
constexpr uint32_t kStateFixedSize = 118807;
constexpr uint32_t kStateRAM = 20;
constexpr uint32_t kStateTVRAM = 0x10014;
constexpr uint32_t kStatePlanes = 0x11014;
constexpr uint32_t kStateERAM = 118804;
// The graphics planes are stored and restored eight cells at a time as 64-bit words.
static_assert(std::endian::native == std::endian::little, "a cell's planes are its word's low bytes");

// Wait states {0000-BFFF, C000-EFFF, F000-FFFF} by base (0 slow CPU, 12 slow CPU with the
// high-speed text or V2 mode, 24 fast CPU, 36 fast with high-speed text) + index (bit 0 retrace,
// bit 1 display off, bits 2-3 graphics VRAM mapped: 4, or 8 with the wait control bit).
// clang-format off
constexpr int32_t kMemoryWaitTable[48][3] = {
    {2, 2, 2},    {1, 1, 1}, {1, 1, 1},    {1, 1, 1},  // base 0: index 0-3
    {30, 30, 30}, {3, 3, 3}, {30, 30, 30}, {3, 3, 3},  //         4-7
    {4, 4, 4},    {3, 3, 3}, {4, 4, 4},    {3, 3, 3},  //         8-11
    {0, 0, 1},    {0, 0, 0}, {0, 0, 0},    {0, 0, 0},  // base 12
    {0, 2, 2},    {0, 1, 1}, {0, 2, 2},    {0, 1, 1},
    {0, 2, 2},    {0, 1, 1}, {0, 2, 2},    {0, 1, 1},
    {1, 1, 2},    {1, 1, 1}, {1, 1, 1},    {1, 1, 1},  // base 24
    {72, 72, 72}, {1, 7, 7}, {72, 72, 72}, {1, 7, 7},
    {1, 8, 8},    {1, 4, 4}, {1, 8, 8},    {1, 4, 4},
    {1, 1, 2},    {1, 1, 1}, {1, 1, 1},    {1, 1, 1},  // base 36
    {1, 5, 5},    {1, 3, 3}, {1, 5, 5},    {1, 3, 3},
    {1, 5, 5},    {1, 3, 3}, {1, 5, 5},    {1, 3, 3},
};
// clang-format on

Memory* Self(void* inst) { return static_cast<Memory*>(inst); }
Memory* Self(IDevice* dev) { return static_cast<Memory*>(dev); }

}  // namespace

Memory::Memory(uint32_t id) : Device(id) {
  std::memset(gvram, 0, sizeof(gvram));
  // Starting with every flag set makes the whole graphics memory count as changed before the guest
  // has written to it.
  std::memset(dirty, 1, sizeof(dirty));
}

Memory::~Memory() {
  // Disconnecting comes before freeing because the manager's maps may still point into these
  // buffers. The test covers an object that was never initialised or whose Connect failed.
  if (mm && ownerID >= 0) mm->Disconnect(ownerID);
  FreeBuffers();
}

void Memory::FreeBuffers() {
  delete[] rom;
  delete[] ram;
  delete[] tvram;
  delete[] eram;
  delete[] dictionary;
  delete[] cdbios;
  delete[] n80v2ROM;
  delete[] n80v3ROM;
  for (auto*& e : extensionROM) {
    delete[] e;
    e = nullptr;
  }
  // Null pointers make a second call harmless: AllocateBuffers frees first, and the destructor
  // frees again later.
  rom = ram = tvram = eram = dictionary = cdbios = n80v2ROM = n80v3ROM = nullptr;
  eramBanks = 0;
}

const IDevice::PortTables* Memory::GetPortTables() const { return &kPortTables; }

// ---------------------------------------------------------------------------------------------
// Initialisation and ROM files

bool Memory::Init(IMemoryManager* manager, IIOAccess* ioBus, int32_t* waits,
                  const std::string& romDir) {
  mm = manager;
  bus = ioBus;
  waitTable = waits;
  romDirectory = romDir;
  // The owner number has to exist before AllocateBuffers, which already maps RAM with it. A
  // negative number means the manager did not accept the device.
  ownerID = mm->Connect(this, false);
  if (ownerID < 0) return false;
  if (!AllocateBuffers()) return false;

  romMode = memoryControl = v2Control = aluOperation = aluControl = waitControl = 0;
  cdbiosSelect = textWindow = eramEnable = eramBank = dictionaryBank = 0;
  // Plane 3 stands for main RAM, and FFh for no extension ROM, since a clear bit is what selects
  // one.
  planeSelect = 3;
  extROMSelect = 0xFF;
  n80v2Mode = dictionaryEnabled = false;

  MapLowRead();
  MapLowWrite();
  MapExtROMArea();
  MapTextWindow();
  MapGVRAMArea();
  MapTopArea();
  return true;
}

// Returns false, with the error set, when a basic buffer cannot be allocated or the main ROM is
// absent. The optional ROMs may be missing without failing the call.
bool Memory::AllocateBuffers() {
  FreeBuffers();
  rom = new (std::nothrow) uint8_t[kROMSize];
  ram = new (std::nothrow) uint8_t[kRAMSize];
  tvram = new (std::nothrow) uint8_t[kTVRAMSize];
  if (!rom || !ram || !tvram) {
    Error::Set(Error::ErrorNoMemory);
    return false;
  }
  FillRAMPattern();
  std::memset(gvram, 0, sizeof(gvram));
  std::memset(tvram, 0, kTVRAMSize);
  ram[0xFF33] = 0;
  // Mapping all 64 KB to RAM first gives the pages that Init's later Map calls do not touch, such
  // as 8400h-BFFFh, a valid target.
  MapR(0, 0x10000, ram);
  MapW(0, 0x10000, ram);
  if (!LoadROMFiles()) {
    Error::Set(Error::ErrorRomMissing,
               "n88.rom (or pc88.rom) is not in the folder " + romDirectory);
    return false;
  }
  return true;
}

void Memory::FillRAMPattern() {
  // 128-byte blocks: 64 x s, 63 x ~s, 1 x s, with s = 00h where address bit 8 differs from
  // bit 15, else FFh; the power-on contents the machine's programs see.
  for (uint32_t a = 0; a < kRAMSize; a += 128) {
    // At 0100h bit 8 is 1 and bit 15 is 0, so s is 00h: 0100h-013Fh hold 00h, 0140h-017Eh hold FFh
    // and 017Fh holds 00h.
    const uint8_t s = (((a >> 8) ^ (a >> 15)) & 1) ? 0x00 : 0xFF;
    std::memset(ram + a, s, 64);
    std::memset(ram + a + 64, uint8_t(~s), 63);
    ram[a + 127] = s;
  }
  ram[0xFFFF] = 0x00;
}

// FileIO finds the name in any letter case.
std::string Memory::ROMPath(const char* name) const { return romDirectory + "/" + name; }

// Returns a buffer the caller owns, or null when the file is missing or empty, cannot be read, or
// memory runs out. Callers take null as "this ROM is not fitted", so no error is set. A short file
// is padded with FFh to the full size.
uint8_t* Memory::LoadOptionalROM(const char* name, uint32_t size) {
  FileIO file;
  if (!file.Open(ROMPath(name).c_str(), FileIO::OpenReadOnly)) return nullptr;
  auto* buffer = new (std::nothrow) uint8_t[size];
  if (!buffer) return nullptr;
  const int32_t got = std::max(file.Read(buffer, size), 0);  // a failed read counts as nothing
  if (got <= 0) {
    delete[] buffer;
    return nullptr;
  }
  std::memset(buffer + got, 0xFF, size - uint32_t(got));
  return buffer;
}

// False means only that the file could not be opened. A short or failed read is reported but still
// counts as loaded, and the unread part keeps the FFh that LoadROMFiles put there. The caller must
// keep offset + size within kROMSize.
bool Memory::LoadROM(const char* name, uint32_t offset, uint32_t size) {
  FileIO file;
  if (!file.Open(ROMPath(name).c_str(), FileIO::OpenReadOnly)) return false;
  const int32_t got = file.Read(rom + offset, size);
  if (got < int32_t(size)) Error::ReportShortFile(ROMPath(name), got, size);
  return true;
}

bool Memory::LoadROMFiles() {
  dictionary = LoadOptionalROM("jisyo.rom", 0x80000);
  cdbios = LoadOptionalROM("cdbios.rom", 0x10000);
  n80v2ROM = LoadOptionalROM("n80_2.rom", 0x8000);
  n80v3ROM = LoadOptionalROM("n80_3.rom", 0xA000);
  // A set bit marks a ROM that cannot be selected. Bit 0 starts clear because extension 0 lives in
  // the main ROM buffer, not in a file of this loop. Bit 8 lies outside the select byte, so ROM 8
  // is reached only through the V2 mapping.
  missingExtROMs = ~1u;
  for (int n = 1; n <= 8; ++n) {
    char name[] = "e0.rom";
    // The digit replaces the 0 in the name, so n = 3 opens "e3.rom"; this holds for single digits
    // only.
    name[1] = char('0' + n);
    extensionROM[n] = LoadOptionalROM(name, 0x2000);
    if (extensionROM[n]) missingExtROMs &= ~(1u << n);
  }

  // Areas that no file fills read as FFh, like an empty ROM socket.
  std::memset(rom, 0xFF, kROMSize);
  FileIO file;
  // A combined image wins over the separate files: once it opens, none of them is read, even if
  // the image turns out short.
  if (file.Open(ROMPath("pc88.rom").c_str(), FileIO::OpenReadOnly)) {
    struct Area {
      int32_t fileOffset;
      uint32_t length;
      uint32_t destination;
    };
    // The image holds N80 BASIC in two pieces, with the upper 8 KB first. Loading them to 16000h
    // and 10000h joins them into one run from 10000h to 17FFFh.
    static constexpr Area kCombinedLayout[] = {
        {0x00000, 0x8000, 0x00000},  // N88 BASIC
        {0x08000, 0x2000, 0x16000},  // N80 BASIC 6000-7FFF
        {0x0C000, 0x8000, 0x08000},  // N88 extension banks 0-3
        {0x16000, 0x6000, 0x10000},  // N80 BASIC 0000-5FFF
    };
    int64_t got = 0;
    for (const Area& area : kCombinedLayout) {
      if (!file.Seek(area.fileOffset, FileIO::SeekBegin)) continue;
      const int32_t n = file.Read(rom + area.destination, area.length);
      // Tracks the furthest file position reached, not the sum of bytes, because the areas leave
      // gaps in the file. A full image ends at 16000h + 6000h = 1C000h, which is the size checked
      // below.
      if (n > 0) got = std::max<int64_t>(got, area.fileOffset + n);
    }
    constexpr uint32_t kCombinedSize = 0x1C000;
    if (got < kCombinedSize) Error::ReportShortFile(ROMPath("pc88.rom"), got, kCombinedSize);
    return true;
  }
  // Only this file is required. The results of the other loads are dropped on purpose of the FFh
  // fill: an absent ROM simply reads as empty.
  if (!LoadROM("n88.rom", 0, 0x8000)) return false;
  LoadROM("n80.rom", 0x10000, 0x8000);
  LoadROM("n88_0.rom", 0x8000, 0x2000);
  LoadROM("n88_1.rom", 0xA000, 0x2000);
  LoadROM("n88_2.rom", 0xC000, 0x2000);
  LoadROM("n88_3.rom", 0xE000, 0x2000);
  return true;
}

void Memory::Configure(const Config& config) {
  waitEnabled = (uint32_t(config.Flags) & Config::FlagMemoryWait) != 0;
  // Only the wish is recorded here. Reset does the allocation, so a running guest keeps its
  // extended RAM until then. A negative setting becomes 0 banks and a large one 256.
  eramBanksWanted = uint32_t(std::clamp<int32_t>(config.ERAMBank, 0, kMaxERAMBanks));
  if (waitEnabled)
    UpdateWaits();
  else if (waitTable)
    std::fill(waitTable, waitTable + 64, 0);
}

// ---------------------------------------------------------------------------------------------
// Reset

void Memory::Reset(IDevice* dev, uint32_t, uint32_t data) {
  // Reads the switches through the bus, picks the mode and rebuilds the maps. RAM contents are
  // left alone, and in normal mode the bank registers other than the plane keep their values, so
  // the maps built below follow what the guest last wrote.
  Memory* m = Self(dev);
  m->dipAtReset = m->bus->In(0x31);
  const bool fast = !(m->bus->In(0x6E) & 0x80);
  // Bit 1 of the data asks for V2 mode, but without its ROM the machine stays in normal mode, so
  // the V2 mapping can use n80v2ROM without a null test.
  m->n80v2Mode = (data & 2) && m->n80v2ROM;
  m->gvramMapped = true;  // forces the C000 area to be mapped again
  m->planeSelect = 3;
  // Null equals no buffer address, so the low areas are mapped again even where the source is the
  // same as before the reset.
  m->cacheLowRead = m->cacheExtRead = m->cacheLowWrite = nullptr;
  // Picks one of the four bases of the wait table: a fast CPU with switch bit 6 set gives 24 + 12
  // = 36.
  m->waitBase = (fast ? 24 : 0) + ((m->dipAtReset & 0x40) || m->n80v2Mode ? 12 : 0);
  if (m->n80v2Mode) m->eramBanksWanted = std::max<uint32_t>(m->eramBanksWanted, 1);

  // The extended RAM is replaced only when its size changes; with an unchanged count its contents
  // survive the reset.
  if (m->eramBanks != m->eramBanksWanted) {
    m->MapR(0, 0x8000, m->ram);  // no page may point into the old extended RAM
    m->MapW(0, 0x8000, m->ram);
    delete[] m->eram;
    m->eram = nullptr;
    m->eramBanks = 0;
    if (m->eramBanksWanted) {
      const size_t size = size_t(m->eramBanksWanted) * kERAMBankSize;
      m->eram = new (std::nothrow) uint8_t[size];
      // When the allocation fails the count stays 0. The bank tests in the V2 mapping then fail
      // and fall back to ROM and RAM, and the next reset tries again.
      if (m->eram) {
        std::memset(m->eram, 0, size);
        m->eramBanks = m->eramBanksWanted;
      }
    }
  }

  // Graphics memory appears at C000h in normal mode and at 8000h in V2 mode. Putting the whole
  // upper half back to RAM removes handlers left by the other mode before the new ones go in.
  m->MapR(0x8000, 0x8000, m->ram + 0x8000);
  m->MapW(0x8000, 0x8000, m->ram + 0x8000);
  if (!m->n80v2Mode) {
    m->MapLowRead();
    m->MapLowWrite();
    m->MapExtROMArea();
    m->MapTextWindow();
    m->MapGVRAMArea();
    m->MapTopArea();
  } else {
    // V2 mode starts from bank 0 with no extension ROM selected. It has no text window, dictionary
    // or text VRAM mapping, so only the three V2 functions run.
    m->eramBank = 0;
    m->romMode = 0;
    m->extROMSelect = 0xFF;
    m->MapV2Write();
    m->MapV2Read();
    m->MapV2GVRAMArea();
  }
}

// ---------------------------------------------------------------------------------------------
// Mapping

void Memory::MapR(uint32_t a, uint32_t n, uint8_t* p) { mm->MapReadMemory(ownerID, a, n, p); }
void Memory::MapW(uint32_t a, uint32_t n, uint8_t* p) { mm->MapWriteMemory(ownerID, a, n, p); }
void Memory::MapRF(uint32_t a, uint32_t n, MemoryReader f) {
  mm->MapReadFunction(ownerID, a, n, f);
}
void Memory::MapWF(uint32_t a, uint32_t n, MemoryWriter f) {
  mm->MapWriteFunction(ownerID, a, n, f);
}

// Select bits are active low and the highest clear one wins: B7h has bits 6 and 3 clear, so the
// result is 6. Bit 0 is not looked at; 0 means none of ROMs 1-7 is selected, and MapExtROMArea
// rules that case out before it calls.
int Memory::HighestExtensionROM() const {
  for (int k = 7; k >= 1; --k)
    if (!(extROMSelect & (1u << k))) return k;
  return 0;
}

// The sources are tried in order of priority: extended RAM, main RAM, CD BIOS, then BASIC ROM. Bit
// 2 of the ROM mode picks the N80 half of the last two. Only 0000h-5FFFh is covered, because
// 6000h-7FFFh has its own banks in MapExtROMArea.
void Memory::MapLowRead() {
  uint8_t* p;
  if (ERAMRead())
    p = ERAMBankPtr();
  else if (romMode & 2)
    p = ram;
  else if (cdbiosSelect & 0x10)
    p = cdbios + ((romMode & 4) ? 0x8000 : 0);
  else
    p = rom + ((romMode & 4) ? 0x10000 : 0);
  if (p != cacheLowRead) {
    MapR(0x0000, 0x6000, p);
    cacheLowRead = p;
  }
}

void Memory::MapLowWrite() {
  // Writes do not follow the ROM choice: while a ROM is read here, the guest still writes to the
  // RAM underneath.
  uint8_t* p = ERAMWrite() ? ERAMBankPtr() : ram;
  if (p != cacheLowWrite) {
    MapW(0x0000, 0x8000, p);
    cacheLowWrite = p;
  }
}

void Memory::MapExtROMArea() {
  uint8_t* p;
  if (ERAMRead()) {
    p = ERAMBankPtr() + 0x6000;
  } else {
    // Mode 0 is N88 with its extension banks and 4 is N80. The default takes 2 and 6, where bit 1
    // puts RAM here whatever bit 2 says.
    switch (romMode & 6) {
      case 0:
        if (cdbiosSelect & 0x10) {
          p = cdbios + 0x6000;
        } else if (extROMSelect == 0xFF) {
          p = rom + 0x6000;
        } else if (!(extROMSelect & 1)) {
          // The low two bits of the memory control choose an 8 KB bank: 2 gives 8000h + 4000h =
          // C000h, where n88_2.rom was loaded.
          p = rom + 0x8000 + (memoryControl & 3) * 0x2000;
        } else {
          // Absent ROMs keep their bits set, so the ROM found here is always loaded.
          p = extensionROM[HighestExtensionROM()];
        }
        break;
      case 4:
        p = (cdbiosSelect & 0x10) ? cdbios + 0xE000 : rom + 0x16000;
        break;
      default:
        p = ram + 0x6000;
        break;
    }
  }
  if (p != cacheExtRead) {
    MapR(0x6000, 0x2000, p);
    cacheExtRead = p;
  }
}

void Memory::MapTextWindow() {
  // The 1 KB window exists only while N88 ROM is mapped; in the other modes these pages are
  // ordinary RAM.
  if (romMode & 6) {
    MapR(0x8000, 0x400, ram + 0x8000);
    MapW(0x8000, 0x400, ram + 0x8000);
  } else if (textWindow <= 0xFC00) {
    MapR(0x8000, 0x400, ram + textWindow);
    MapW(0x8000, 0x400, ram + textWindow);
  } else {
    // From FD00h on, a direct pointer would run past the end of the 64 KB buffer, so handlers wrap
    // the address instead. With the window at FD00h, an access to 8300h gives FD00h + 300h =
    // 10000h and lands at 0000h.
    MapRF(0x8000, 0x400, &Memory::ReadTextWindow);
    MapWF(0x8000, 0x400, &Memory::WriteTextWindow);
  }
}

void Memory::MarkGVRAMMapped() {
  // Wait bits 2-3 are set only on the change from RAM to graphics. Later changes of the wait
  // control while graphics stay mapped are handled by SetWaitControl.
  if (gvramMapped) return;
  gvramMapped = true;
  waitIndex = (waitIndex & 3) | (waitControl ? 8 : 4);
  UpdateWaits();
}

void Memory::MapALU(uint32_t a) {
  static constexpr MemoryWriter kWriters[4] = {&Memory::WriteALULogic, &Memory::WriteALULatch,
                                               &Memory::WriteALUCopy10, &Memory::WriteALUCopy01};
  MapRF(a, 0x4000, &Memory::ReadALU);
  // Bits 4-5 of the ALU control pick the write handler, while reads go through ReadALU in each
  // case: 90h gives (90h >> 4) & 3 = 1, the latch write.
  MapWF(a, 0x4000, kWriters[(aluControl >> 4) & 3]);
  // Handlers have no pointer to cache. Null makes the next RAM or dictionary mapping of this area
  // go through instead of being skipped as unchanged.
  cacheHighRead = nullptr;
  MarkGVRAMMapped();
}

// The caller has to make sure planeSelect is below 3, as both GVRAM mapping functions do; the
// handler tables have no entry for main RAM.
void Memory::MapPlanes(uint32_t a) {
  static constexpr MemoryReader kReaders[3] = {&Memory::ReadPlane0, &Memory::ReadPlane1,
                                               &Memory::ReadPlane2};
  static constexpr MemoryWriter kWriters[3] = {&Memory::WritePlane0, &Memory::WritePlane1,
                                               &Memory::WritePlane2};
  MapRF(a, 0x4000, kReaders[planeSelect]);
  MapWF(a, 0x4000, kWriters[planeSelect]);
  cacheHighRead = nullptr;
  MarkGVRAMMapped();
}

// Bit 6 of the memory control decides how graphics memory is reached: set, through the ALU if its
// bit 7 is on; clear, through the plane selected by port. Otherwise main RAM shows. The dictionary
// comes last in each path because it overlays the reads.
void Memory::MapGVRAMArea() {
  if (memoryControl & 0x40) {
    // ALU access cancels a plane selection, so clearing bit 6 later brings back main RAM and not
    // the old plane.
    planeSelect = 3;
    if (aluControl & 0x80) {
      MapALU(0xC000);
      MapDictionary();
      return;
    }
  } else if (planeSelect < 3) {
    MapPlanes(0xC000);
    MapDictionary();
    return;
  }
  if (gvramMapped) {
    // Only 3000h bytes return to RAM here. F000h-FFFFh may be text VRAM, so callers run MapTopArea
    // afterwards; without it the graphics handlers would stay in the top 4 KB.
    MapR(0xC000, 0x3000, ram + 0xC000);
    MapW(0xC000, 0x3000, ram + 0xC000);
    cacheHighRead = ram + 0xC000;
    gvramMapped = false;
    waitIndex &= 3;
    UpdateWaits();
  }
  if (dictionaryEnabled) {
    MapDictionary();
  } else if (cacheHighRead != ram + 0xC000) {
    // Reached when the dictionary was switched off while no graphics were mapped. It had moved
    // only the reads, so the write map needs no change.
    MapR(0xC000, 0x3000, ram + 0xC000);
    cacheHighRead = ram + 0xC000;
  }
}

void Memory::MapDictionary() {
  if (!dictionaryEnabled) return;
  // The 512 KB ROM is 32 banks of 16 KB, and higher bank bits are ignored: bank 3 starts at offset
  // C000h. The enable flag can be set only with the ROM loaded, so the pointer is not null here.
  uint8_t* p = dictionary + (dictionaryBank & 0x1F) * 0x4000;
  if (p != cacheHighRead) {
    MapR(0xC000, 0x4000, p);  // reads only: writes go where the write map already points
    cacheHighRead = p;
  }
}

void Memory::MapTopArea() {
  // Graphics handlers and the dictionary reach up to FFFFh and take precedence. Since this depends
  // on gvramMapped, MapGVRAMArea must run first.
  if (gvramMapped || dictionaryEnabled) return;
  // Text VRAM needs both conditions: bit 4 of the memory control clear, and switch bit 6 set at
  // the last reset.
  uint8_t* p = (!(memoryControl & 0x10) && (dipAtReset & 0x40)) ? tvram : ram + 0xF000;
  MapR(0xF000, 0x1000, p);
  MapW(0xF000, 0x1000, p);
}

void Memory::MapV2Read() {
  uint8_t* low;
  uint8_t* ext;
  // A bank number beyond the allocated count fails the test, so the ROM shows instead of memory
  // past the buffer.
  if (((romMode & 2) || (eramEnable & 1)) && eramBank < eramBanks) {
    low = ERAMBankPtr();
    ext = low + 0x6000;
  } else if ((v2Control & 0x80) && n80v3ROM) {
    // The second V2 ROM is optional: without it the first one stays mapped.
    low = n80v3ROM;
    // The file holds 8 KB beyond the usual 32 KB. Selecting extension 0, with its bit clear, swaps
    // that part in at 6000h.
    ext = n80v3ROM + ((extROMSelect & 1) ? 0x6000 : 0x8000);
  } else {
    low = n80v2ROM;
    ext = (extensionROM[8] && !(romMode & 1)) ? extensionROM[8] : n80v2ROM + 0x6000;
  }
  if (low != cacheLowRead) {
    MapR(0x0000, 0x6000, low);
    cacheLowRead = low;
  }
  if (ext != cacheExtRead) {
    MapR(0x6000, 0x2000, ext);
    cacheExtRead = ext;
  }
}

void Memory::MapV2Write() {
  // Reading and writing are switched separately: an enable value of 10h sends writes to extended
  // RAM while reads still see ROM. Bit 1 of the ROM mode turns on both.
  uint8_t* p =
      (((eramEnable & 0x10) || (romMode & 2)) && eramBank < eramBanks) ? ERAMBankPtr() : ram;
  if (p != cacheLowWrite) {
    MapW(0x0000, 0x8000, p);
    cacheLowWrite = p;
  }
}

// Follows the same choice as MapGVRAMArea, with bit 6 of the V2 control and the area at 8000h. The
// full 16 KB returns to RAM here, so no second function has to finish the job.
void Memory::MapV2GVRAMArea() {
  if (v2Control & 0x40) {
    planeSelect = 3;
    if (aluControl & 0x80) {
      MapALU(0x8000);
      return;
    }
  } else if (planeSelect < 3) {
    MapPlanes(0x8000);
    return;
  }
  if (gvramMapped) {
    MapR(0x8000, 0x4000, ram + 0x8000);
    MapW(0x8000, 0x4000, ram + 0x8000);
    gvramMapped = false;
    waitIndex &= 3;
    UpdateWaits();
  }
}

void Memory::UpdateWaits() {
  // Without a wait table nobody consumes the waits (the machine passes none).
  if (!waitTable || !waitEnabled) return;
  // The highest base and index add up to 36 + 11 = 47, the last row. A fast CPU with graphics
  // mapped, display on and no retrace uses 24 + 4 = 28, which costs 72 in each area.
  const uint32_t rowIndex = std::min<uint32_t>(waitBase + waitIndex, 47);
  const int32_t* row = kMemoryWaitTable[rowIndex];
  // One entry covers 1 KB, so 48 and 60 stand for C000h and F000h. In V2 mode the limits 32 and 48
  // move the middle column to 8000h-BFFFh, where that mode has its graphics.
  const int lowEnd = n80v2Mode ? 32 : 48;
  const int middleEnd = n80v2Mode ? 48 : 60;
  for (int i = 0; i < 64; ++i) waitTable[i] = row[i < lowEnd ? 0 : i < middleEnd ? 1 : 2];
}

// ---------------------------------------------------------------------------------------------
// Port functions

void Memory::SetROMMode(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  if (m->n80v2Mode) {
    // The bits that count differ by mode: 0 and 1 here, 1 and 2 in normal mode. A write that
    // leaves them unchanged costs no remapping.
    if ((data & 3) == m->romMode) return;
    m->romMode = data & 3;
    m->MapV2Read();
    m->MapV2Write();
    return;
  }
  if ((data & 6) == m->romMode) return;
  m->romMode = data & 6;
  m->MapLowRead();
  m->MapExtROMArea();
  m->MapTextWindow();
}

void Memory::SetMemoryControl(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  if (m->n80v2Mode) return;
  // Only areas whose bits changed are mapped again. A change from 00h to 12h affects the extension
  // bank and the top area but not the graphics.
  const uint32_t changed = (data ^ m->memoryControl) & 0xFF;
  m->memoryControl = data & 0xFF;
  if (changed & 0x03) m->MapExtROMArea();
  if (changed & 0x40) m->MapGVRAMArea();
  // The mask includes bit 6 as well as the text VRAM bit, because MapGVRAMArea leaves the top 4 KB
  // to this call.
  if (changed & 0x50) m->MapTopArea();
}

void Memory::SetN80V2Control(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  if (!m->n80v2Mode) return;
  const uint32_t changed = (data ^ m->v2Control) & 0xFF;
  m->v2Control = data & 0xFF;
  if (changed & 0x80) m->MapV2Read();
  if (changed & 0x40) m->MapV2GVRAMArea();
}

void Memory::SetALUOperation(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  if (m->n80v2Mode) return;
  m->aluOperation = data & 0xFF;
  // Each plane takes one bit from each nibble: 12h inverts plane 0, sets plane 1 and clears plane
  // 2. The full-byte masks let WriteALULogic treat eight pixels at once.
  for (int i = 0; i < 3; ++i) {
    const bool low = data & (1u << i);
    const bool high = data & (1u << (i + 4));
    m->aluReset[i] = (!low && !high) ? 0xFF : 0;  // 00: written bits cleared
    m->aluSet[i] = (low && !high) ? 0xFF : 0;     // 10: set
    m->aluInvert[i] = (!low && high) ? 0xFF : 0;  // 01: inverted; 11: unchanged
  }
}

void Memory::SetALUControl(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  if (m->n80v2Mode) return;
  m->aluControl = data & 0xFF;
  // Each compare bit is spread over a byte so that ReadALU can test eight pixels with one XOR per
  // plane.
  for (int i = 0; i < 3; ++i) m->aluCompare[i] = (data & (1u << i)) ? 0xFF : 0;
  if (data & 0x80) m->planeSelect = 3;
  m->MapGVRAMArea();
  m->MapTopArea();
}

void Memory::SelectPlane(IDevice* dev, uint32_t port, uint32_t) {
  Memory* m = Self(dev);
  // The port number carries the choice and the data is ignored: 5Ch-5Eh select planes 0-2 and 5Fh
  // main RAM.
  const uint32_t plane = port & 3;
  if (m->n80v2Mode) {
    if (plane == 1 || plane == 2) return;  // only plane 0 and main RAM exist in this mode
    m->planeSelect = plane;
    m->MapV2GVRAMArea();
    return;
  }
  m->planeSelect = plane;
  m->MapGVRAMArea();
  m->MapTopArea();
}

void Memory::SetTextWindow(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  if (m->n80v2Mode) return;
  m->textWindow = (data & 0xFF) << 8;
  if (!(m->romMode & 6)) m->MapTextWindow();
}

void Memory::SelectExtensionROM(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  m->extROMSelect = (data | m->missingExtROMs) & 0xFF;  // absent ROMs cannot be selected
  if (m->n80v2Mode) {
    if (m->v2Control & 0x80) m->MapV2Read();
    return;
  }
  if (!(m->romMode & 6)) m->MapExtROMArea();
}

void Memory::AdvanceTextWindow(IDevice* dev, uint32_t, uint32_t) {
  Memory* m = Self(dev);
  // The mask wraps the window from FF00h to 0000h and keeps it on a 100h boundary.
  m->textWindow = (m->textWindow + 0x100) & 0xFF00;
  if (!(m->romMode & 6)) m->MapTextWindow();
}

void Memory::SelectCDBIOS(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  if (m->n80v2Mode || !m->cdbios) {
    // The select value can be nonzero only with the ROM loaded, which is why MapLowRead and
    // MapExtROMArea use cdbios without a null test.
    m->cdbiosSelect = 0;
    return;
  }
  m->cdbiosSelect = data & 0x11;
  m->MapLowRead();
  m->MapExtROMArea();
}

// Extended RAM shows in the low area, for reading and writing, in either mode.
void Memory::MapERAM() {
  if (n80v2Mode) {
    MapV2Read();
    MapV2Write();
    return;
  }
  MapLowRead();
  MapExtROMArea();
  MapLowWrite();
}

void Memory::SetERAMEnable(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  m->eramEnable = data & 0xFF;
  m->MapERAM();
}

void Memory::SetERAMBank(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  m->eramBank = data & 0xFF;
  m->MapERAM();
}

void Memory::SetDictionaryBank(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  // The bank is kept even without the ROM or in V2 mode, so StoreState still saves what the guest
  // wrote.
  m->dictionaryBank = data & 0xFF;
  if (m->n80v2Mode || !m->dictionary) return;
  m->MapGVRAMArea();
  m->MapTopArea();
}

void Memory::SetDictionaryEnable(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  if (m->n80v2Mode || !m->dictionary) return;
  // The enable bit is active low: writing 0 shows the dictionary and 1 hides it.
  m->dictionaryEnabled = !(data & 1);
  m->MapGVRAMArea();
  m->MapTopArea();
}

void Memory::OnVerticalRetrace(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  // Port 50h is the CRTC's status alone; bit 4 clear means the display is off.
  const bool displayOff = !(m->bus->In(0x50) & 0x10);
  // Bits 0-1 are replaced, while the graphics bits 2-3 stay as the mapping functions left them.
  m->waitIndex = (m->waitIndex & ~3u) | (data & 1) | (displayOff ? 2 : 0);
  m->UpdateWaits();
}

void Memory::SetWaitControl(IDevice* dev, uint32_t, uint32_t data) {
  Memory* m = Self(dev);
  const uint32_t w = data & 0x10;
  const bool changed = w != m->waitControl;
  m->waitControl = w;
  // With main RAM mapped the new value has no effect yet; MarkGVRAMMapped reads it when graphics
  // appear.
  if (changed && m->gvramMapped) {
    m->waitIndex = (m->waitIndex & 3) | (w ? 8 : 4);
    m->UpdateWaits();
  }
}

uint32_t Memory::GetMemoryControl(IDevice* dev, uint32_t) { return Self(dev)->memoryControl; }

uint32_t Memory::GetN80V2Control(IDevice* dev, uint32_t) {
  Memory* m = Self(dev);
  return m->n80v2Mode ? m->v2Control : 0xFF;
}

uint32_t Memory::GetPlane(IDevice* dev, uint32_t) {
  // The low three bits have a 1 for the selected plane, and F8h, with none set, means main RAM.
  static constexpr uint8_t kPlaneCodes[4] = {0xF9, 0xFA, 0xFC, 0xF8};
  return kPlaneCodes[Self(dev)->planeSelect & 3];
}

uint32_t Memory::GetTextWindow(IDevice* dev, uint32_t) { return Self(dev)->textWindow >> 8; }

uint32_t Memory::GetExtensionROM(IDevice* dev, uint32_t) { return Self(dev)->extROMSelect; }

uint32_t Memory::GetERAMEnable(IDevice* dev, uint32_t) {
  // Bits 0 and 4 read back inverted and the rest read as 1: an enable value of 01h returns FEh,
  // and 11h returns EEh.
  return (~Self(dev)->eramEnable | 0xEE) & 0xFF;
}

uint32_t Memory::GetERAMBank(IDevice* dev, uint32_t) { return Self(dev)->eramBank; }

// ---------------------------------------------------------------------------------------------
// Text window above FC00h and the graphics VRAM functions

uint32_t Memory::ReadTextWindow(void* inst, uint32_t address) {
  Memory* m = Self(inst);
  return m->ram[(m->textWindow + (address & 0x3FF)) & 0xFFFF];
}

void Memory::WriteTextWindow(void* inst, uint32_t address, uint32_t data) {
  Memory* m = Self(inst);
  m->ram[(m->textWindow + (address & 0x3FF)) & 0xFFFF] = uint8_t(data);
}

uint32_t Memory::ReadPlane0(void* inst, uint32_t a) {
  // Keeping 14 bits makes one set of handlers serve both modes: C123h and 8123h both name cell
  // 0123h.
  return Self(inst)->gvram[a & 0x3FFF].plane[0];
}
uint32_t Memory::ReadPlane1(void* inst, uint32_t a) {
  return Self(inst)->gvram[a & 0x3FFF].plane[1];
}
uint32_t Memory::ReadPlane2(void* inst, uint32_t a) {
  return Self(inst)->gvram[a & 0x3FFF].plane[2];
}

// The write handlers for graphics share one pattern: reduce the address to a cell number, change
// the cell, then call Mark with that number. A new handler has to do so too, or the dirty flags
// miss the change.
void Memory::WritePlane0(void* inst, uint32_t a, uint32_t data) {
  Memory* m = Self(inst);
  m->gvram[a & 0x3FFF].plane[0] = uint8_t(data);
  m->Mark(a & 0x3FFF);
}

void Memory::WritePlane1(void* inst, uint32_t a, uint32_t data) {
  Memory* m = Self(inst);
  m->gvram[a & 0x3FFF].plane[1] = uint8_t(data);
  m->Mark(a & 0x3FFF);
}

void Memory::WritePlane2(void* inst, uint32_t a, uint32_t data) {
  Memory* m = Self(inst);
  m->gvram[a & 0x3FFF].plane[2] = uint8_t(data);
  m->Mark(a & 0x3FFF);
}

// Returns a comparison, not the stored bytes, and loads the latch as a side effect. The guest
// copies a cell by reading the source and then writing the target. With compare colour 1 and
// planes F0h, 30h and 00h, the differences 0Fh, 30h and 00h combine to 3Fh, so C0h is returned.
uint32_t Memory::ReadALU(void* inst, uint32_t a) {
  Memory* m = Self(inst);
  const GVRAMCell& c = m->gvram[a & 0x3FFF];
  m->aluLatch = c;
  // 1 where the three planes hold the compare colour of port 35h.
  return uint8_t(~((c.plane[0] ^ m->aluCompare[0]) | (c.plane[1] ^ m->aluCompare[1]) |
                   (c.plane[2] ^ m->aluCompare[2])));
}

void Memory::WriteALULogic(void* inst, uint32_t a, uint32_t data) {
  Memory* m = Self(inst);
  GVRAMCell& c = m->gvram[a & 0x3FFF];
  const uint8_t d = uint8_t(data);
  // Pixels whose data bit is 0 stay as they are. For a plane byte F0h and data 3Ch, clearing gives
  // C0h, setting FCh and inverting CCh.
  for (int i = 0; i < 3; ++i)
    c.plane[i] = uint8_t(((c.plane[i] & ~(m->aluReset[i] & d)) | (m->aluSet[i] & d)) ^
                         (m->aluInvert[i] & d));
  m->Mark(a & 0x3FFF);
}

void Memory::WriteALULatch(void* inst, uint32_t a, uint32_t) {
  Memory* m = Self(inst);
  // The written data is ignored; it is the address that matters. All planes come from the cell
  // last read through ReadALU.
  m->gvram[a & 0x3FFF] = m->aluLatch;
  m->Mark(a & 0x3FFF);
}

void Memory::WriteALUCopy10(void* inst, uint32_t a, uint32_t) {
  Memory* m = Self(inst);
  // Copies one plane across and leaves the target's other planes alone; WriteALUCopy01 does the
  // opposite direction.
  m->gvram[a & 0x3FFF].plane[0] = m->aluLatch.plane[1];
  m->Mark(a & 0x3FFF);
}

void Memory::WriteALUCopy01(void* inst, uint32_t a, uint32_t) {
  Memory* m = Self(inst);
  m->gvram[a & 0x3FFF].plane[1] = m->aluLatch.plane[0];
  m->Mark(a & 0x3FFF);
}

// ---------------------------------------------------------------------------------------------
// Bank queries (normal mode)

uint32_t Memory::GetHighBank(uint32_t a) const {
  if (!(memoryControl & 0x40) && planeSelect < 3) return BankGVRAM0 + planeSelect;
  if ((memoryControl & 0x40) && (aluControl & 0x80)) return BankGVRAMALU;
  if (a >= 0xF000 && !(memoryControl & 0x10) && (dipAtReset & 0x40)) return BankTextVRAM;
  return BankRAM;
}

uint32_t Memory::GetReadBank(uint32_t a) {
  a &= 0xFFFF;
  if (a < 0x8000) {
    if (ERAMRead()) return BankERAM0 + eramBank;
    if (romMode & 2) return BankRAM;
    if (cdbiosSelect & 0x10) return (romMode & 4) ? BankCDBIOSHigh : BankCDBIOSLow;
    if (romMode & 4) return BankN80ROM;
    // Follows the priorities of MapLowRead and MapExtROMArea; below 6000h the extension selection
    // plays no part.
    if (a < 0x6000 || extROMSelect == 0xFF) return BankN88ROM;
    if (!(extROMSelect & 1)) return BankN88ExtROM0 + (memoryControl & 3);
    return BankExtROM1 - 1 + uint32_t(HighestExtensionROM());
  }
  // The text window needs no case of its own, since it shows main RAM wherever it points.
  if (a < 0xC000) return BankRAM;
  if (dictionaryEnabled) return BankDictionary;
  return GetHighBank(a);
}

uint32_t Memory::GetWriteBank(uint32_t a) {
  a &= 0xFFFF;
  // The dictionary is absent from the write side because it replaces reads only.
  if (a < 0x8000) return ERAMWrite() ? BankERAM0 + eramBank : BankRAM;
  if (a < 0xC000) return BankRAM;
  return GetHighBank(a);
}

// ---------------------------------------------------------------------------------------------
// Saved state

uint32_t Memory::GetStateSize() const { return kStateFixedSize + eramBanks * kERAMBankSize; }

// The block must have room for GetStateSize() bytes. Neither the mode nor the extended RAM count
// is written, so a restore needs a machine set up with the same ones.
bool Memory::StoreState(uint8_t* block) {
  std::memset(block, 0, 20);
  block[0] = kStateVersion;
  const uint32_t fields[13] = {romMode,       memoryControl, v2Control,   aluOperation,
                               aluControl,    waitControl,   planeSelect, textWindow >> 8,
                               extROMSelect,  cdbiosSelect,  eramEnable,  eramBank,
                               dictionaryBank};
  // Field i goes to byte 1 + i: the plane, number 6, lands in block[7], where RestoreState looks
  // for it. Reordering the list needs a new version number.
  for (int i = 0; i < 13; ++i) block[1 + i] = uint8_t(fields[i]);
  std::memcpy(block + kStateRAM, ram, kRAMSize);
  std::memcpy(block + kStateTVRAM, tvram, kTVRAMSize);
  // Eight cells a step, two cells to a read and each plane's eight bytes in one write: a checked
  // build checks every step, every read and every copy.
  const GVRAMCell* cells = gvram;
  uint8_t* planes = block + kStatePlanes;
  for (uint32_t k = 0; k < kGVRAMCells; k += 8) {
    uint64_t p0 = 0, p1 = 0, p2 = 0;
    for (uint32_t j = 0; j < 4; ++j) {
      uint64_t pair;  // cell k + 2j in the low half, the next one in the high half
      std::memcpy(&pair, &cells[k + 2 * j], 8);
      // Regroups bytes from cell order to plane order. Plane 0 of the second cell sits in bits
      // 32-39 of the pair, and the shift by 24 puts it in bits 8-15, next to the first cell's
      // byte. Each step of j then fills the next 16 bits.
      p0 |= ((pair & 0xFF) | ((pair >> 24) & 0xFF00)) << (16 * j);
      p1 |= (((pair >> 8) & 0xFF) | ((pair >> 32) & 0xFF00)) << (16 * j);
      p2 |= (((pair >> 16) & 0xFF) | ((pair >> 40) & 0xFF00)) << (16 * j);
    }
    std::memcpy(planes + k, &p0, 8);
    std::memcpy(planes + 0x4000 + k, &p1, 8);
    std::memcpy(planes + 0x8000 + k, &p2, 8);
  }
  if (eramBanks) std::memcpy(block + kStateERAM, eram, size_t(eramBanks) * kERAMBankSize);
  std::memset(block + kStateERAM + eramBanks * kERAMBankSize, 0, 3);
  return true;
}

bool Memory::RestoreState(const uint8_t* block) {
  // Checked before anything changes, so a refused block leaves the machine as it was.
  if (block[0] != kStateVersion) return false;
  // The port values go back through the port functions so that the maps follow them.
  SetALUOperation(this, 0x34, block[4]);
  SetROMMode(this, 0x31, block[1]);
  SetMemoryControl(this, 0x32, block[2]);
  SetN80V2Control(this, 0x33, block[3]);
  SetALUControl(this, 0x35, block[5]);
  // Comes after the two control registers because SetALUControl may set the plane back to main
  // RAM, which would lose the saved choice.
  SelectPlane(this, 0x5C + (block[7] & 3), 0);
  SetWaitControl(this, 0, block[6]);
  SelectExtensionROM(this, 0x71, block[9]);
  SetTextWindow(this, 0x70, block[8]);
  SelectCDBIOS(this, 0x99, block[10]);
  SetERAMEnable(this, 0xE2, block[11]);
  SetERAMBank(this, 0xE3, block[12]);
  SetDictionaryBank(this, 0xF0, block[13]);
  // Memory can be copied after the mapping because the maps hold addresses of these buffers, which
  // do not move.
  std::memcpy(ram, block + kStateRAM, kRAMSize);
  std::memcpy(tvram, block + kStateTVRAM, kTVRAMSize);
  GVRAMCell* cells = gvram;
  const uint8_t* planes = block + kStatePlanes;
  for (uint32_t k = 0; k < kGVRAMCells; k += 8) {
    uint64_t p0, p1, p2;
    std::memcpy(&p0, planes + k, 8);
    std::memcpy(&p1, planes + 0x4000 + k, 8);
    std::memcpy(&p2, planes + 0x8000 + k, 8);
    // Undoes the regrouping of StoreState two cells at a time: if the low 16 bits of p0 are 2211h,
    // cell k gets 11h in plane 0 and cell k + 1 gets 22h.
    for (uint32_t j = 0; j < 4; ++j) {
      const uint64_t b0 = (p0 >> (16 * j)) & 0xFFFF;
      const uint64_t b1 = (p1 >> (16 * j)) & 0xFFFF;
      const uint64_t b2 = (p2 >> (16 * j)) & 0xFFFF;
      uint64_t pair;  // each cell's fourth byte is kept
      std::memcpy(&pair, &cells[k + 2 * j], 8);
      pair &= 0xFF000000FF000000ull;
      pair |= (b0 & 0xFF) | (b0 >> 8) << 32 | (b1 & 0xFF) << 8 | (b1 >> 8) << 40 |
              (b2 & 0xFF) << 16 | (b2 >> 8) << 48;
      std::memcpy(&cells[k + 2 * j], &pair, 8);
    }
  }
  if (eramBanks) std::memcpy(eram, block + kStateERAM, size_t(eramBanks) * kERAMBankSize);
  // The planes were written without going through Mark, so the whole picture has to count as
  // changed.
  std::memset(dirty, 1, sizeof(dirty));
  return true;
}

}  // namespace PC8801
