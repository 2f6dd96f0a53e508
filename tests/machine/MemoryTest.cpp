/*
 * Runs the emulated memory on a real memory manager and I/O bus, with a small stub device
 * answering the ports it reads, over ROM files written to a temporary folder. Tests put files in
 * the folder and set the stub's values first, then boot, because both are read during boot and its
 * closing reset. After that, port writes change the mapping, and byte accesses through the manager
 * show what the CPU would see. Direct looks at the memory's own arrays show where a byte really
 * landed. Distinct fill bytes per ROM make a read identify its source.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/Config.h"
#include "framework/Error.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "machine/Memory.h"
#include "machine/PortMap.h"

using namespace PC8801;

namespace {

// A folder of ROM files that lives as long as the test.
class ROMFolder {
 public:
  ROMFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvolin-memXXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~ROMFolder() { std::filesystem::remove_all(path); }
  void Add(const std::string& name, size_t size, uint8_t fill) const {
    // The stream is a temporary, so the file is flushed and closed when this statement ends and is
    // complete before a boot reads it. Adding a name again truncates the old file.
    std::ofstream(path + "/" + name, std::ios::binary) << std::string(size, char(fill));
  }
  std::string path;
};

// Answers the ports that the memory reads: 31h (DIP switch 2), 6Eh (clock mode), 50h (CRTC).
class Board final : public Device {
 public:
  Board() : Device(DeviceID("BASE")) {}
  const PortTables* GetPortTables() const override { return &tables; }
  static uint32_t Read(IDevice* dev, uint32_t port) {
    auto* b = static_cast<Board*>(dev);
    // The last branch takes whatever is neither 31h nor 6Eh; the bindings below leave only 50h for
    // it.
    return port == 0x31 ? b->dip2 : port == 0x6E ? b->clockMode : b->crtcStatus;
  }
  // Bit 6 is clear here, so a reset leaves text VRAM out of F000. A test that wants it there sets
  // 79h before Boot.
  uint8_t dip2 = 0x39;
  uint8_t clockMode = 0xFF;
  // 10h makes the wait test see the display as on, 00h as off.
  uint8_t crtcStatus = 0x10;

 private:
  static constexpr InFunction in[] = {&Board::Read};
  static constexpr PortTables tables = {in, nullptr};
};
// The list carries no length; the BindEnd entry closes it. The three ports share the one read
// handler, which tells them apart by number.
constexpr PortBinding kBoardPorts[] = {
    {0x31, BindIn, 0}, {0x6E, BindIn, 0}, {0x50, BindIn, 0}, {0, BindEnd, 0}};

class MemoryTest : public ::testing::Test {
 protected:
  // The usual set of ROMs: N88 88h, N80 80h, N88 extension bank n E0h+n, extension ROM 3 13h,
  // CD BIOS C0h / C1h by half.
  void AddStandardROMs() {
    roms.Add("n88.rom", 0x8000, 0x88);
    roms.Add("N80.ROM", 0x8000, 0x80);  // any letter case
    // The fill follows the bank number, so bank 2 reads E2h.
    for (int n = 0; n < 4; ++n) roms.Add("n88_" + std::to_string(n) + ".rom", 0x2000, 0xE0 + n);
    roms.Add("e3.rom", 0x2000, 0x13);
    std::ofstream cd(roms.path + "/cdbios.rom", std::ios::binary);
    cd << std::string(0x8000, char(0xC0)) << std::string(0x8000, char(0xC1));
  }

  // The manager and bus come up first, and the board is connected before the memory because the
  // closing reset reads its ports. The first failing step returns false and skips that reset. A
  // test may call this repeatedly: the bus is initialised again and a new Memory replaces the old
  // one.
  bool Boot(int32_t* waitTable = nullptr) {
    if (!mm.Init(0x10000) || !bus.Init(kMachinePortCount, nullptr)) return false;
    if (!bus.Connect(&board, kBoardPorts)) return false;
    memory = std::make_unique<Memory>(DeviceID("MEM1"));
    if (!bus.Connect(memory.get(), MachinePortMap::MemoryPorts)) return false;
    if (!memory->Init(&mm, &bus, waitTable, roms.path)) return false;
    Reset();
    return true;
  }

  // The machine's reset: the broadcast, then the initial port writes that reach the memory.
  void Reset(uint32_t mode = 0) {
    bus.Out(SystemReset, mode);
    // Only the first entry names std::pair; the element type is deduced from it and the other
    // braces convert to it. The values give the plain map: N88 ROM low, main RAM at C000, no
    // extension ROM (71h FFh), no extended RAM and the dictionary off (F1h bit 0 set).
    for (auto [port, data] : {std::pair{0x31, 0},
                              {0x32, 0x80},
                              {0x34, 0},
                              {0x35, 0},
                              {0x5F, 0},
                              {0x70, 0},
                              {0x71, 0xFF},
                              {0x99, 0},
                              {0xE2, 0},
                              {0xE3, 0},
                              {0xF1, 1}})
      bus.Out(port, data);
  }

  // Goes through the current mapping, unlike an index into memory->ram, so the two can disagree on
  // purpose when a ROM or bank covers the RAM.
  uint32_t Read(uint32_t a) { return mm.ReadByte(a); }
  void Write(uint32_t a, uint32_t d) { mm.WriteByte(a, d); }

  // Members are destroyed in reverse order: the memory goes before the bus and manager it was
  // given, and the folder goes last.
  ROMFolder roms;
  MemoryManager mm;
  IOBus bus;
  Board board;
  std::unique_ptr<Memory> memory;
};

TEST_F(MemoryTest, RAMPowerOnPattern) {
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  const uint8_t* ram = memory->ram;
  for (int a = 0x0000; a < 0x0040; ++a) EXPECT_EQ(ram[a], 0xFF) << a;
  // Stops short of 007F, the one byte that breaks the run of zeros and is checked on its own.
  for (int a = 0x0040; a < 0x007F; ++a) EXPECT_EQ(ram[a], 0x00) << a;
  EXPECT_EQ(ram[0x007F], 0xFF);
  for (int a = 0x0100; a < 0x0140; ++a) EXPECT_EQ(ram[a], 0x00) << a;
  for (int a = 0x8000; a < 0x8040; ++a) EXPECT_EQ(ram[a], 0x00) << a;
  EXPECT_EQ(ram[0xFF33], 0x00);
  EXPECT_EQ(ram[0xFFFF], 0x00);
}

TEST_F(MemoryTest, BankSwitching) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    uint32_t address;
    uint32_t data;
    // Tells sources apart when the byte cannot: main RAM and an empty graphics plane both read 00h
    // at C000.
    uint32_t readBank;
  };
  // Port 71h is active low, bit n for ROM n: FDh clears bit 1, and since ROM 1 is absent the N88
  // ROM stays. Port 70h gives the high byte of the RAM address seen at 8000: with FDh, 82FF is
  // FD00 + 2FF = FFFF, and 8300 would be 10000, which wraps to 0000. Port 78h adds one to that
  // byte, so FFh becomes 00h and 8000 shows RAM 0000, which holds FFh.
  const Case cases[] = {
      {"N88 ROM at 0000", {}, 0x0100, 0x88, BankN88ROM},
      {"N88 ROM at 6000", {}, 0x6100, 0x88, BankN88ROM},
      {"31h bit 1: RAM at 0000", {{0x31, 0x02}}, 0x0100, 0x00, BankRAM},
      {"31h bit 1: RAM at 6000", {{0x31, 0x02}}, 0x6000, 0xFF, BankRAM},
      {"31h bit 2: N80 ROM", {{0x31, 0x04}}, 0x0100, 0x80, BankN80ROM},
      {"31h bit 2: N80 ROM at 6000", {{0x31, 0x04}}, 0x7000, 0x80, BankN80ROM},
      {"71h bit 0 clear: N88 extension bank of 32h",
       {{0x32, 0x82}, {0x71, 0xFE}},
       0x7000,
       0xE2,
       BankN88ExtROM0 + 2},
      {"71h: extension ROM 3", {{0x71, 0x01}}, 0x7000, 0x13, BankExtROM1 + 2},
      {"71h: absent ROM 1 cannot be selected", {{0x71, 0xFD}}, 0x7000, 0x88, BankN88ROM},
      {"99h: CD BIOS lower half", {{0x99, 0x10}}, 0x0100, 0xC0, BankCDBIOSLow},
      {"99h: CD BIOS at 6000", {{0x99, 0x10}}, 0x6100, 0xC0, BankCDBIOSLow},
      {"99h with 31h bit 2: upper half",
       {{0x31, 0x04}, {0x99, 0x10}},
       0x0100,
       0xC1,
       BankCDBIOSHigh},
      {"E2h/E3h: extended RAM bank 1", {{0xE3, 1}, {0xE2, 0x01}}, 0x0100, 0x00, BankERAM0 + 1},
      {"E3h beyond the banks: nothing changes",
       {{0xE3, 4}, {0xE2, 0x11}},
       0x0100,
       0x88,
       BankN88ROM},
      {"70h FDh: 82FF reads RAM FFFF", {{0x70, 0xFD}}, 0x82FF, 0x00, BankRAM},
      {"70h FDh: 8300 wraps to RAM 0000", {{0x70, 0xFD}}, 0x8300, 0xFF, BankRAM},
      {"78h after 70h FFh: window at 0000", {{0x70, 0xFF}, {0x78, 0}}, 0x8000, 0xFF, BankRAM},
      {"5Dh: graphics plane 1", {{0x5D, 0}}, 0xC000, 0x00, BankGVRAM0 + 1},
      {"5Eh then 5Fh: main RAM", {{0x5E, 0}, {0x5F, 0}}, 0xC000, 0x00, BankRAM},
      {"32h bit 6 and 35h bit 7: ALU", {{0x32, 0xC0}, {0x35, 0x80}}, 0xFFFF, 0xFF, BankGVRAMALU},
      {"32h bit 6 alone: main RAM", {{0x32, 0xC0}}, 0xC000, 0x00, BankRAM},
  };
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the switches of the previous case, so the cases do not depend on their order.
    Reset();
    for (auto [port, data] : c.writes) bus.Out(port, data);
    EXPECT_EQ(Read(c.address), c.data);
    EXPECT_EQ(memory->GetReadBank(c.address), c.readBank);
  }
}

TEST_F(MemoryTest, ExtensionROMSelectReadsBackAbsentROMsAsSet) {
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  bus.Out(0x71, 0x00);
  // Writing 00h asks for all eight. F6h has only bits 0 and 3 clear: the N88 extension banks and
  // ROM 3 are present, the other six come back set.
  EXPECT_EQ(bus.In(0x71), 0xF6u);
  bus.Out(0x71, 0x01);
  EXPECT_EQ(bus.In(0x71), 0xF7u);
}

TEST_F(MemoryTest, ExtendedRAMBanksAndWrites) {
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  ASSERT_EQ(memory->eramBanks, 4u);
  // Bit 4 of E2h enables writes to extended RAM and bit 0 enables reads, each independently of the
  // other.
  bus.Out(0xE2, 0x10);  // writes to bank 0, reads still the ROM
  Write(0x1000, 0x33);
  EXPECT_EQ(Read(0x1000), 0x88u);
  EXPECT_EQ(memory->GetWriteBank(0x1000), uint32_t(BankERAM0));
  // A new bank number takes effect at once under the E2h value already set, so the next write
  // lands in bank 1.
  bus.Out(0xE3, 1);
  Write(0x7000, 0x44);
  bus.Out(0xE2, 0x01);
  EXPECT_EQ(Read(0x7000), 0x44u);
  bus.Out(0xE3, 0);
  EXPECT_EQ(Read(0x1000), 0x33u);
  // The write went to extended RAM alone; main RAM at the same address did not receive it.
  EXPECT_EQ(memory->ram[0x1000] == 0x33, false);
  // E2h reads back inverted: 01h gives FEh, 11h gives EEh, 00h gives FFh.
  EXPECT_EQ(bus.In(0xE2), 0xFEu);
  bus.Out(0xE2, 0x11);
  EXPECT_EQ(bus.In(0xE2), 0xEEu);
  bus.Out(0xE2, 0x00);
  EXPECT_EQ(bus.In(0xE2), 0xFFu);

  // ERAMBank 0: the next reset leaves no extended RAM, and E2h/E3h select nothing.
  Config config{};
  config.ERAMBank = 0;
  memory->Configure(config);
  Reset();
  EXPECT_EQ(memory->eramBanks, 0u);
  bus.Out(0xE2, 0x11);
  EXPECT_EQ(Read(0x1000), 0x88u);
  // With no extended RAM, a write under the ROM reaches main RAM.
  Write(0x1000, 0x21);
  EXPECT_EQ(memory->ram[0x1000], 0x21);
}

TEST_F(MemoryTest, HighSpeedTextVRAMAtF000) {
  AddStandardROMs();
  // Must precede Boot, whose reset samples the switch.
  board.dip2 = 0x79;  // bit 6: high-speed text mode at reset
  ASSERT_TRUE(Boot());
  Write(0xF000, 0x5A);
  EXPECT_EQ(memory->tvram[0], 0x5A);
  EXPECT_EQ(memory->GetReadBank(0xF000), uint32_t(BankTextVRAM));
  bus.Out(0x32, 0x90);  // bit 4: main RAM again
  EXPECT_EQ(Read(0xF000), memory->ram[0xF000]);
  EXPECT_EQ(memory->GetReadBank(0xF000), uint32_t(BankRAM));
}

TEST_F(MemoryTest, DictionaryCoversReadsOnly) {
  AddStandardROMs();
  std::ofstream dict(roms.path + "/jisyo.rom", std::ios::binary);
  for (int bank = 0; bank < 32; ++bank) dict << std::string(0x4000, char(0x40 + bank));
  // The stream stays in scope for the whole test, so without this close the last bytes could still
  // be buffered when Boot reads the file.
  dict.close();
  ASSERT_TRUE(Boot());
  // 25h is 0010 0101; the low five bits give 5, and bank 5 is filled with 40h + 5 = 45h.
  bus.Out(0xF0, 0x25);  // only bits 0-4 count: bank 5
  bus.Out(0xF1, 0x00);
  EXPECT_EQ(Read(0xC000), 0x45u);
  EXPECT_EQ(Read(0xFFFF), 0x45u);
  EXPECT_EQ(memory->GetReadBank(0xC000), uint32_t(BankDictionary));
  Write(0xC010, 0x99);
  EXPECT_EQ(memory->ram[0xC010], 0x99);
  bus.Out(0x5C, 0);  // a plane under the dictionary takes the writes
  Write(0xC011, 0x98);
  EXPECT_EQ(memory->gvram[0x11].plane[0], 0x98);
  EXPECT_EQ(Read(0xC011), 0x45u);
  // The plane is unmapped as well as the dictionary, otherwise C010 would read the plane and not
  // the 99h written to main RAM.
  bus.Out(0x5F, 0);
  bus.Out(0xF1, 0x01);
  EXPECT_EQ(Read(0xC010), 0x99u);
}

TEST_F(MemoryTest, MissingBASICROMFailsWithTheROMError) {
  // Sets a different error first, so a value left by an earlier test cannot satisfy the check. No
  // ROM is added, so the folder is empty.
  Error::Set(Error::ErrorUnknown);
  EXPECT_FALSE(Boot());
  EXPECT_EQ(Error::Get(), Error::ErrorRomMissing);
  // The user is told what to put where.
  EXPECT_NE(Error::GetDetail().find("n88.rom"), std::string::npos) << Error::GetDetail();
  EXPECT_NE(Error::GetDetail().find(roms.path), std::string::npos) << Error::GetDetail();
}

// A short or empty ROM still boots (its rest reads FFh) but says so on stderr, by name and size.
TEST_F(MemoryTest, ShortROMFilesAreLoadedWithAWarning) {
  const struct {
    const char* name;
    size_t size;
    const char* warning;  // nullptr: nothing on stderr
  } cases[] = {
      {"n88.rom", 0, "n88.rom has 0 bytes, expected 32768"},
      {"n88.rom", 0x100, "n88.rom has 256 bytes, expected 32768"},
      {"pc88.rom", 0x9000, "pc88.rom has 36864 bytes, expected 114688"},
      {"n88.rom", 0x8000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::to_string(c.size));
    // Either file can supply the BASIC ROM, so both go before each case and just the one under
    // test is present. Removing a missing file is no error.
    for (const char* name : {"n88.rom", "pc88.rom"}) std::filesystem::remove(roms.path + "/" + name);
    roms.Add(c.name, c.size, 0x55);
    ::testing::internal::CaptureStderr();
    const bool booted = Boot();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Asserted only after the capture has ended, since a failing ASSERT returns from the test at
    // once.
    ASSERT_TRUE(booted);
    if (c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
      EXPECT_NE(err.find(roms.path), std::string::npos) << err;
    } else {
      // The other ROMs are absent here too, so this also shows that a missing optional ROM prints
      // nothing.
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(MemoryTest, AreasNoFileFillsReadFF) {
  // 9000h bytes are 8000h for N88 plus 1000h, which covers N80 6000-6FFF. Hence 6100 reads 77h
  // below, while 7100 and 0100 of N80 read FFh.
  roms.Add("pc88.rom", 0x9000, 0x77);  // N88 and the first 4 KB of N80 6000-7FFF
  ASSERT_TRUE(Boot());
  EXPECT_EQ(Read(0x0100), 0x77u);
  bus.Out(0x31, 0x04);
  EXPECT_EQ(Read(0x6100), 0x77u);
  EXPECT_EQ(Read(0x7100), 0xFFu);
  EXPECT_EQ(Read(0x0100), 0xFFu);
  bus.Out(0x31, 0x00);
  bus.Out(0x71, 0xFE);
  EXPECT_EQ(Read(0x6000), 0xFFu);  // extension banks
}

TEST_F(MemoryTest, EmptyOptionalROMIsAbsent) {
  AddStandardROMs();
  roms.Add("e1.rom", 0, 0);
  roms.Add("e2.rom", 1, 0x21);  // one byte is enough; the rest reads FFh
  ASSERT_TRUE(Boot());
  bus.Out(0x71, 0xFD);
  // An empty file counts as absent: the cleared bit 1 comes back set and the N88 ROM stays at
  // 6000.
  EXPECT_EQ(bus.In(0x71), 0xFFu);
  EXPECT_EQ(Read(0x6000), 0x88u);
  bus.Out(0x71, 0xFB);
  EXPECT_EQ(bus.In(0x71), 0xFBu);
  EXPECT_EQ(Read(0x6000), 0x21u);
  EXPECT_EQ(Read(0x6001), 0xFFu);
}

TEST_F(MemoryTest, N80V2ModeWithoutTheSecondROMKeepsTheFirst) {
  AddStandardROMs();
  roms.Add("n80_2.rom", 0x8000, 0x92);
  ASSERT_TRUE(Boot());
  // Sends the broadcast alone, without the port writes of Reset, to see the map that the mode
  // itself sets up.
  bus.Out(SystemReset, 0x02);  // reset word bit 1: the V2 mode
  EXPECT_EQ(bus.In(0x33), 0x00u);
  EXPECT_EQ(Read(0x0100), 0x92u);
  bus.Out(0x33, 0x80);  // would select the second ROM, which is absent
  EXPECT_EQ(Read(0x0100), 0x92u);
  EXPECT_EQ(Read(0x6100), 0x92u);
  bus.Out(SystemReset, 0x00);
  // Port 33h reads FFh once the V2 mode is left.
  EXPECT_EQ(bus.In(0x33), 0xFFu);
}

TEST_F(MemoryTest, WaitsAreInertWithoutATable) {
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  Config config{};
  config.Flags = Config::FlagMemoryWait;
  config.ERAMBank = 4;
  memory->Configure(config);  // the machine passes no table: nothing to update
  // These are the events that change the waits in the next test; here they must pass without
  // touching a table.
  bus.Out(0x5C, 0);
  bus.Out(VRTCNotify, 1);
  bus.Out(0x5F, 0);
  EXPECT_EQ(Read(0x0100), 0x88u);
}

TEST_F(MemoryTest, WaitsFollowTheTableWhenOneIsGiven) {
  AddStandardROMs();
  int32_t table[64];
  // A value no wait takes here, so an entry that was not updated would show.
  std::fill(std::begin(table), std::end(table), -1);
  ASSERT_TRUE(Boot(table));
  Config config{};
  config.Flags = Config::FlagMemoryWait;
  config.ERAMBank = 4;
  memory->Configure(config);
  EXPECT_EQ(table[0], 2);  // slow CPU, no retrace, display on
  EXPECT_EQ(table[63], 2);
  bus.Out(0x5C, 0);  // graphics VRAM mapped
  EXPECT_EQ(table[0], 30);
  // Set before the notification, because the waits are worked out when it arrives. The graphics
  // plane is still mapped, yet the wait drops from 30 to 3.
  board.crtcStatus = 0x00;
  bus.Out(VRTCNotify, 1);  // retrace, display off
  EXPECT_EQ(table[0], 3);
  config.Flags = 0;
  // Turning the flag off clears the waits already in the table.
  memory->Configure(config);
  EXPECT_EQ(table[10], 0);
}

TEST_F(MemoryTest, ALULogicCompareAndLatch) {
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  auto setCell = [&](uint32_t a, uint8_t p0, uint8_t p1, uint8_t p2) {
    // The cell index is the address within the 16 KB window, so C123 and 0123 name the same cell.
    memory->gvram[a & 0x3FFF] = {{p0, p1, p2, 0}};
  };
  auto planes = [&](uint32_t a) {
    const auto& c = memory->gvram[a & 0x3FFF];
    return std::vector<int>{c.plane[0], c.plane[1], c.plane[2]};
  };
  struct Case {
    const char* what;
    // Plane p takes bits p and p+4: neither clears, the low one sets, the high one inverts, both
    // leave alone. For 21h, plane 0 has its low bit (set), plane 1 its high bit (invert) and plane
    // 2 neither (clear). With data 0Fh only the low four dots change: FFh stays FFh, 00h becomes
    // 0Fh, FFh becomes F0h.
    uint8_t op;  // port 34h
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"00h clears the written bits", 0x00, {0xF0, 0x00, 0xF0}},
      {"70h inverts them", 0x70, {0xF0, 0x0F, 0xF0}},
      {"07h sets them", 0x07, {0xFF, 0x0F, 0xFF}},
      {"77h leaves them", 0x77, {0xFF, 0x00, 0xFF}},
      {"21h: set, invert, clear by plane", 0x21, {0xFF, 0x0F, 0xF0}},
  };
  // The ALU needs both this bit 7 and bit 6 of 32h in the next write; with 32h alone C000 is main
  // RAM.
  bus.Out(0x35, 0x80);  // logic writes
  bus.Out(0x32, 0xC0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCell(0x0123, 0xFF, 0x00, 0xFF);
    // Cleared for each case so that the flag checked below comes from this write. One flag covers
    // 16 cells: 0123h falls under flag 12h.
    std::fill(std::begin(memory->dirty), std::end(memory->dirty), 0);
    bus.Out(0x34, c.op);
    Write(0xC123, 0x0F);
    EXPECT_EQ(planes(0x0123), c.expected);
    EXPECT_EQ(memory->dirty[0x0123 >> 4], 1);
  }

  setCell(0x0200, 0xFF, 0x00, 0xFF);
  // A read returns a 1 for each dot whose three planes equal the colour. Colour 5 is 101, which
  // FFh, 00h, FFh match in all eight dots; colour 7 also wants plane 1 set, so none match.
  bus.Out(0x35, 0x85);  // compare colour 5: planes 0 and 2
  EXPECT_EQ(Read(0xC200), 0xFFu);
  bus.Out(0x35, 0x87);
  EXPECT_EQ(Read(0xC200), 0x00u);

  bus.Out(0x35, 0x90);  // latch copy: B := A whatever the data
  setCell(0x0300, 0x12, 0x34, 0x56);
  // Read for its side effect: it loads the three planes into the latch. The writes that follow
  // leave the latch alone, so all three copies draw on 12h, 34h, 56h.
  Read(0xC300);
  Write(0xC301, 0xAA);
  EXPECT_EQ(planes(0x0301), (std::vector<int>{0x12, 0x34, 0x56}));
  bus.Out(0x35, 0xA0);  // plane 0 := plane 1 of the latch
  Write(0xC302, 0);
  EXPECT_EQ(planes(0x0302)[0], 0x34);
  bus.Out(0x35, 0xB0);  // plane 1 := plane 0 of the latch
  Write(0xC303, 0);
  EXPECT_EQ(planes(0x0303)[1], 0x12);

  // Beyond 200 lines the cells still change and their flags are set.
  std::fill(std::begin(memory->dirty), std::end(memory->dirty), 0);
  // 3E80h is 16000, or 200 lines of 80 bytes, the first cell past them; 16000 / 16 is flag 1000.
  Write(0xC000 + 0x3E80, 0);
  EXPECT_EQ(memory->dirty[1000], 1);
}

TEST_F(MemoryTest, PlaneWritesWrapAndMarkDirty) {
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  std::fill(std::begin(memory->dirty), std::end(memory->dirty), 0);
  bus.Out(0x5E, 0);
  Write(0xFFFF, 0x81);
  EXPECT_EQ(memory->gvram[0x3FFF].plane[2], 0x81);
  EXPECT_EQ(memory->dirty[0x3FF], 1);
  EXPECT_EQ(Read(0xFFFF), 0x81u);
  // Reads a bit per mapped plane with the upper bits set: plane 2 gives 04h, with F8h that is FCh.
  EXPECT_EQ(bus.In(0x5C), 0xFCu);
  bus.Out(0x5F, 0);
  EXPECT_EQ(Read(0xFFFF), memory->ram[0xFFFF]);
}

TEST_F(MemoryTest, StateRoundTripAndRefusedVersion) {
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  bus.Out(0x31, 0x02);
  bus.Out(0x70, 0x12);
  bus.Out(0xE3, 2);
  memory->ram[0x4000] = 0x5A;
  memory->gvram[7].plane[1] = 0x3C;
  std::vector<uint8_t> block(memory->GetStateSize());
  // The fixed part holds 20 bytes ahead of the RAM, 65536 of RAM, 4096 of text VRAM and 49152 of
  // graphics, plus 3 more. Each of the four extended RAM banks adds 32768.
  ASSERT_EQ(block.size(), 118807u + 4 * 0x8000);
  ASSERT_TRUE(memory->StoreState(block.data()));
  // Moves the ports and bytes away from the stored values, so the checks below can pass only
  // through the restore.
  Reset();
  memory->ram[0x4000] = 0;
  memory->gvram[7].plane[1] = 0;
  ASSERT_TRUE(memory->RestoreState(block.data()));
  EXPECT_EQ(Read(0x4000), 0x5Au);  // RAM at 0000 again, with its byte
  EXPECT_EQ(bus.In(0x70), 0x12u);
  EXPECT_EQ(bus.In(0xE3), 2u);
  EXPECT_EQ(memory->gvram[7].plane[1], 0x3C);
  // A changed version in the first byte must make the restore refuse the block.
  block[0] = 1;
  EXPECT_FALSE(memory->RestoreState(block.data()));
}

// The block holds the graphics VRAM plane after plane (blue, red, green), each a byte per
// address, after the RAM and the text VRAM.
TEST_F(MemoryTest, StateHoldsTheGraphicsPlanesOneAfterAnother) {
  AddStandardROMs();
  ASSERT_TRUE(Boot());
  // Neighbouring cells differ by 7 and planes by 85. The k >> 8 term keeps the pattern from
  // repeating after 256 cells: in plane 1, cell 1 gives 92 and cell 257 gives 93, so a shifted or
  // swapped plane shows.
  auto dots = [](uint32_t k, uint32_t p) { return uint8_t(k * 7 + p * 85 + (k >> 8)); };
  for (uint32_t k = 0; k < Memory::kGVRAMCells; ++k)
    for (uint32_t p = 0; p < 3; ++p) memory->gvram[k].plane[p] = dots(k, p);
  std::vector<uint8_t> block(memory->GetStateSize());
  ASSERT_TRUE(memory->StoreState(block.data()));
  const uint8_t* planes = block.data() + 20 + 0x10000 + 0x1000;
  // Mismatches are counted and checked once, as a check per byte could print 49152 failures.
  uint32_t misplaced = 0;
  for (uint32_t p = 0; p < 3; ++p)
    for (uint32_t k = 0; k < Memory::kGVRAMCells; ++k) misplaced += planes[p * 0x4000 + k] != dots(k, p);
  EXPECT_EQ(misplaced, 0u) << "plane bytes of the block not where their cell and plane put them";

  Reset();
  // Clears the planes so that the bytes compared below have to come from the block.
  std::memset(memory->gvram, 0, sizeof memory->gvram);
  ASSERT_TRUE(memory->RestoreState(block.data()));
  uint32_t wrong = 0;
  for (uint32_t k = 0; k < Memory::kGVRAMCells; ++k)
    for (uint32_t p = 0; p < 3; ++p) wrong += memory->gvram[k].plane[p] != dots(k, p);
  EXPECT_EQ(wrong, 0u) << "cells restored with other bytes";
}

}  // namespace
