// The peripherals as the guest reaches them in the assembled machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "machine/PortMap.h"

using namespace machine_test;
using namespace PC8801;

namespace {

// Where the guest program leaves its results in RAM, one byte for each value checked below.
constexpr uint32_t kResult = 0x8800;

// Boots with kanji ROM files of known contents in the current directory, where the machine
// looks for them.
class PeripheralMachineTest : public MachineTest {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the string has to be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvolin-periph-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // The working directory belongs to the whole process, so the old one is kept for TearDown.
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    kanji1.resize(0x20000);
    kanji2.resize(0x20000);
    // The two patterns differ so that swapped ROMs show: at offset 2 the first holds 0x02 and the
    // second 0xF7.
    for (size_t i = 0; i < kanji1.size(); ++i) {
      kanji1[i] = uint8_t(i ^ (i >> 8));
      kanji2[i] = uint8_t(~i * 3);
    }
    Write("kanji1.rom", kanji1);
    Write("KANJI2.ROM", kanji2);
  }
  void TearDown() override {
    // Leaves the folder before deleting it, so the process is not left in a directory that no
    // longer exists.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }

  std::filesystem::path dir, previous;
  std::vector<uint8_t> kanji1, kanji2;
};

TEST_F(PeripheralMachineTest, GuestReadsKanjiROMsCalendarAndUSARTs) {
  ASSERT_TRUE(Boot("periph.rom"));
  ASSERT_TRUE(RunUntilDone());
  const uint8_t* r = RAM() + kResult;
  EXPECT_EQ(r[0], kanji1[0x2468]);
  EXPECT_EQ(r[1], kanji1[0x2469]);
  EXPECT_EQ(r[2], kanji2[0x0002]);
  EXPECT_EQ(r[3], kanji2[0x0003]);
  EXPECT_TRUE(r[4] == 0x09 || r[4] == 0x10) << "seconds as set, or one later";
  EXPECT_EQ(r[5], 0x08);
  EXPECT_EQ(r[6], 0x07);
  EXPECT_EQ(r[7], 0x06);
  // The high digit is the month and the low digit the weekday, with Tuesday as 2.
  EXPECT_EQ(r[8], 0x52) << "May, a Tuesday";
  EXPECT_EQ(r[9], 0x25);
  EXPECT_EQ(r[10], 0x05);
  // 0x05 is the idle status of both USARTs: transmitter ready and empty, no byte received.
  EXPECT_EQ(r[11], 0x05);
}

TEST_F(PeripheralMachineTest, TapeBytesReachTheCassetteUSART) {
  ASSERT_TRUE(Boot("periph.rom"));
  ASSERT_TRUE(RunUntilDone());  // the guest left the receiver on
  Out(TapeToSIO, 0x5A);
  // Bit 0x02 joins the idle 0x05 once a byte is waiting.
  EXPECT_EQ(In(0x21), 0x07u);
  EXPECT_EQ(In(0xC3), 0x05u) << "the second USART is fed by nothing";
  EXPECT_EQ(In(0x20), 0x5Au);
  pc.Reset();
  EXPECT_EQ(In(0x21), 0x05u);
  EXPECT_EQ(In(0x40) & 0x10, 0u) << "calendar data out off after reset";
}

}  // namespace
