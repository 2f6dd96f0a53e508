/*
 * Checks a font ROM device that the guest addresses by word through ports E8h and E9h and reads
 * back a byte at a time from the same two ports. Each test writes its own ROM file with a
 * computable pattern into a temporary current directory, calls Init and compares port reads with
 * the pattern at the expected offset. Bytes that no file supplied read as FFh.
 */
#include "machine/KanjiROM.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/IOBus.h"

namespace {

using PC8801::CKanjiROM;

const PortBinding kKanji1Binding[] = {
    {0xE8, BindOut, CKanjiROM::OutSetAddressLow}, {0xE9, BindOut, CKanjiROM::OutSetAddressHigh},
    {0xE8, BindIn, CKanjiROM::InReadDataLow},     {0xE9, BindIn, CKanjiROM::InReadDataHigh},
    {0, BindEnd, 0},
};

// Mixes in the third offset byte so that addresses 64 KB apart differ: offset 0 gives 0x00 and
// offset 0x10000 gives 0x5B.
uint8_t Pattern(uint32_t offset) { return uint8_t(offset ^ (offset >> 8) ^ (offset >> 16) * 0x5B); }

// Runs each test in a fresh directory of its own, since the ROMs are looked up in the current one.
class KanjiROMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvolin-kanji-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable string, which
    // afterwards holds the real directory name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    ASSERT_TRUE(bus.Init(0x111, nullptr));
    ASSERT_TRUE(bus.Connect(&rom, kKanji1Binding));
  }
  void TearDown() override {
    // Leaves the directory before deleting it, so the process is not left in one that no longer
    // exists.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  // Opening with "wb" empties an existing file, so a test can write a ROM anew. A failed ASSERT
  // here ends only this helper, not the test that called it.
  void WriteRom(const char* name, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = Pattern(i);
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, size, f), size);
    std::fclose(f);
  }
  void SetAddress(uint32_t address) {
    bus.Out(0xE8, address & 0xFF);
    bus.Out(0xE9, address >> 8);
  }

  std::filesystem::path dir, previous;
  IOBus bus;
  CKanjiROM rom{DeviceID("KNJ1")};
};

TEST_F(KanjiROMTest, WordAddressSelectsTwoBytesHighPortFirst) {
  WriteRom("kanji1.rom", CKanjiROM::kImageSize);
  ASSERT_TRUE(rom.Init("kanji1.rom"));
  // 0x8001 lies at offset 0x10002, which shows a byte offset cut to 16 bits, and 0xFFFF reaches
  // the last two bytes of the image.
  for (uint32_t address : {0x0000u, 0x1234u, 0x8001u, 0xFFFFu}) {
    SCOPED_TRACE(address);
    SetAddress(address);
    EXPECT_EQ(bus.In(0xE9), Pattern(address * 2)) << "high port: the word's first byte";
    EXPECT_EQ(bus.In(0xE8), Pattern(address * 2 + 1)) << "low port: its second byte";
  }
}

TEST_F(KanjiROMTest, AddressHalvesAreWrittenSeparately) {
  WriteRom("kanji1.rom", CKanjiROM::kImageSize);
  ASSERT_TRUE(rom.Init("kanji1.rom"));
  SetAddress(0x1234);
  bus.Out(0xE9, 0xAB);
  EXPECT_EQ(bus.In(0xE8), Pattern(0xAB34 * 2 + 1)) << "the low half kept";
  bus.Out(0xE8, 0xCD);
  EXPECT_EQ(bus.In(0xE8), Pattern(0xABCD * 2 + 1)) << "the high half kept";
  // Bit 8 of the value must not spill into the high half: the address becomes 0xABFF, not 0xACFF
  // or 0x01FF.
  bus.Out(0xE8, 0x1FF);
  EXPECT_EQ(bus.In(0xE9), Pattern(0xABFF * 2)) << "only the data byte counts";
}

TEST_F(KanjiROMTest, MissingOrShortFileReadsFF) {
  ASSERT_TRUE(rom.Init("kanji1.rom")) << "a missing file is no failure";
  for (uint32_t address : {0x0000u, 0x4567u, 0xFFFFu}) {
    SetAddress(address);
    EXPECT_EQ(bus.In(0xE8), 0xFFu);
    EXPECT_EQ(bus.In(0xE9), 0xFFu);
  }
  // An odd size splits a word: word 0x80 covers offsets 0x100 and 0x101, and only the first is in
  // the file.
  WriteRom("kanji1.rom", 0x101);
  ASSERT_TRUE(rom.Init("kanji1.rom"));
  SetAddress(0x80);
  EXPECT_EQ(bus.In(0xE9), Pattern(0x100)) << "the file's last byte";
  EXPECT_EQ(bus.In(0xE8), 0xFFu) << "past the end of the file";
  std::remove("kanji1.rom");
  ASSERT_TRUE(rom.Init("kanji1.rom"));
  SetAddress(0);
  EXPECT_EQ(bus.In(0xE9), 0xFFu) << "a new Init forgets the old image";
}

TEST_F(KanjiROMTest, FileNameMatchesWhateverItsCase) {
  WriteRom("KANJI1.ROM", CKanjiROM::kImageSize);
  // On a case-sensitive file system an exact lookup would miss the file, and the read below would
  // give FFh.
  ASSERT_TRUE(rom.Init("kanji1.rom"));
  SetAddress(0x0001);
  EXPECT_EQ(bus.In(0xE9), Pattern(2));
}

TEST_F(KanjiROMTest, LongerFileLoadsOnlyTheImage) {
  WriteRom("kanji1.rom", CKanjiROM::kImageSize + 0x100);
  ASSERT_TRUE(rom.Init("kanji1.rom"));
  // The highest word address still ends at offset 0x1FFFF, whatever follows it in the file.
  SetAddress(0xFFFF);
  EXPECT_EQ(bus.In(0xE8), Pattern(0x1FFFF));
}

TEST_F(KanjiROMTest, StateRoundTripKeepsSixteenAddressBits) {
  WriteRom("kanji1.rom", CKanjiROM::kImageSize);
  ASSERT_TRUE(rom.Init("kanji1.rom"));
  SetAddress(0xBEEF);
  uint8_t saved[CKanjiROM::kStateSize] = {};
  ASSERT_TRUE(rom.StoreState(saved));

  CKanjiROM other(DeviceID("KNJ1"));
  // The second device loads the ROM itself, as the state block is compared and restored only for
  // the address.
  ASSERT_TRUE(other.Init("kanji1.rom"));
  ASSERT_TRUE(other.RestoreState(saved));
  uint8_t again[CKanjiROM::kStateSize] = {};
  ASSERT_TRUE(other.StoreState(again));
  EXPECT_EQ(0, std::memcmp(saved, again, sizeof saved));
  // The handler is called directly because this device is not connected to a bus.
  EXPECT_EQ(CKanjiROM::ReadDataHigh(&other, 0xE9), Pattern(0xBEEF * 2));

  // The block has no version byte to refuse; an address beyond 16 bits is cut to its word.
  const uint8_t wide[CKanjiROM::kStateSize] = {0x34, 0x12, 0xFF, 0x7F};
  // The bytes are little-endian, so this is address 0x7FFF1234. It is cut to 0x1234, and storing
  // it again gives zeros in the upper two bytes.
  ASSERT_TRUE(other.RestoreState(wide));
  EXPECT_EQ(CKanjiROM::ReadDataLow(&other, 0xE8), Pattern(0x1234 * 2 + 1));
  ASSERT_TRUE(other.StoreState(again));
  EXPECT_EQ(again[2], 0);
  EXPECT_EQ(again[3], 0);
}

}  // namespace
