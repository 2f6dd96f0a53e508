/*
 * Drives the PC8801 calendar device through a bus the way a guest does, writing ports 10h and 40h
 * and reading data-out in bit 4 of port 40h. A settable clock and a fixed time zone make the
 * expected register values exact. The helpers stack up: Command and Pulse make single port
 * sequences, ShiftIn and ShiftOut repeat Pulse, and Serial and ReadTime48 combine them for the
 * 48-bit mode. Where the ports can't show a result, such as the full year, the tests look into the
 * saved state block.
 */
#include "machine/Calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/IOBus.h"

namespace {

using PC8801::Calender;

constexpr uint32_t kSystemReset = 0x108;

const PortBinding kCalendarBinding[] = {
    {kSystemReset, BindOut, Calender::OutReset},
    {0x10, BindOut, Calender::OutSetCommand},
    {0x40, BindOut, Calender::OutSetStrobeClock},
    {0x40, BindIn, Calender::InReadDataOut},
    {0, BindEnd, 0},
};

// Time moves only when a test assigns now, so elapsed seconds are exact.
class FixedClock final : public Calender::Clock {
 public:
  int64_t now = 0;
  int64_t Now() override { return now; }
};

// std::tm counts years from 1900 and months from 0. timegm ignores TZ, so the result does not
// depend on the zone the fixture sets.
int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return int64_t(timegm(&t));
}

// Meant for 0 to 99: 59 gives 0x59. The 64-bit result lets Register shift it up to bit 40 without
// overflowing an int.
uint64_t Bcd(int v) { return uint64_t((v / 10) << 4 | (v % 10)); }

// Register bytes 0-5 as the guest shifts them: second, minute, hour, day, month << 4 | weekday,
// year.
uint64_t Register(int year, int month, int weekday, int day, int hour, int minute, int second) {
  // The month is a plain binary nibble, not BCD: December with weekday 5 gives 0xC5. The year
  // keeps two digits, so 2026 and 26 both give 0x26.
  return Bcd(second) | Bcd(minute) << 8 | Bcd(hour) << 16 | Bcd(day) << 24 |
         uint64_t(month << 4 | weekday) << 32 | Bcd(year % 100) << 40;
}

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The string from getenv may not survive the setenv below, so it is copied first. hadTZ tells
    // an unset variable from an empty one.
    const char* tz = std::getenv("TZ");
    savedTZ = tz ? tz : "";
    hadTZ = tz != nullptr;
    // Central European time with its daylight-saving rule, written out so no zone files are needed.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // localtime_r need not look at TZ again by itself; tzset makes the new rule take effect.
    tzset();
    clock.now = Utc(2026, 7, 15, 11, 45, 27);  // Wednesday 13:45:27 local
    ASSERT_TRUE(bus.Init(0x111, nullptr));
    ASSERT_TRUE(bus.Connect(&calendar, kCalendarBinding));
  }
  // TZ belongs to the whole process, so it has to be put back for the tests that run afterwards.
  void TearDown() override {
    if (hadTZ)
      setenv("TZ", savedTZ.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Port 10h command with a strobe on port 40h.
  void Command(uint8_t c) {
    // Remembered because Pulse rewrites port 10h and must keep the command bits there while it
    // changes data in.
    commandBits = c;
    bus.Out(0x10, c);
    bus.Out(0x40, 0x02);
    bus.Out(0x40, 0x00);
  }
  // Data in is bit 3 of port 10h and must be in place before the clock, bit 2 of port 40h, rises.
  // With command 1 and data 1 the port gets 0x09.
  void Pulse(int dataIn) {
    bus.Out(0x10, uint32_t(commandBits | dataIn << 3));
    bus.Out(0x40, 0x04);
    bus.Out(0x40, 0x00);
  }
  int DataOut() { return (bus.In(0x40) >> 4) & 1; }
  // Each bit is read before its clock pulse, because the lowest bit is already on the output.
  // Reading is destructive: zeros move in behind the bits taken out.
  uint64_t ShiftOut(int bits) {
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i) {
      v |= uint64_t(DataOut()) << i;
      Pulse(0);
    }
    return v;
  }
  void ShiftIn(uint64_t v, int bits) {
    for (int i = 0; i < bits; ++i) Pulse(int(v >> i) & 1);
  }
  // 48-bit mode: 48 data bits followed by the 4-bit command, then command 7 runs it.
  // The chip must be in the 48-bit mode; a shift command first takes it out of hold.
  void Serial(uint64_t data, uint8_t command) {
    // Set without a strobe, so that the pulses carry 7 on port 10h while nothing runs yet. The
    // bits 1, 0, 0, 0 then form command 1, the shift, which Command(7) executes.
    commandBits = 7;
    ShiftIn(1, 4);
    Command(7);
    ShiftIn(data, 48);
    ShiftIn(command, 4);
    Command(7);
  }
  uint64_t ReadTime48() {
    // The 48 zeros are only filler, since the time read replaces them. It also leaves the chip in
    // hold, without which the next four pulses would shift part of the time away.
    Serial(0, 3);      // time read into the register (hold)
    commandBits = 7;
    ShiftIn(1, 4);     // in hold only the command register shifts
    Command(7);        // register shift
    return ShiftOut(48);
  }
  // The emulated time as the saved state gives it, in local broken-down form.
  std::tm EmulatedTime() {
    // Bytes 16 to 23 hold the time as a little-endian count of seconds. EXPECT is used because
    // ASSERT can't return from a function that has a result.
    uint8_t block[Calender::kStateSize] = {};
    EXPECT_TRUE(calendar.StoreState(block));
    int64_t t = 0;
    for (int i = 0; i < 8; ++i) t |= int64_t(block[16 + i]) << (8 * i);
    const std::time_t tt = std::time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    return local;
  }

  FixedClock clock;
  Calender calendar{&clock};
  IOBus bus;
  uint8_t commandBits = 0;
  std::string savedTZ;
  bool hadTZ = false;
};

TEST_F(CalendarTest, TimeReadShiftsOutSecondsFirstAndMonthLast) {
  EXPECT_EQ(bus.In(0x40), 0xEFu) << "data out disabled after reset";
  Command(3);  // time read, 40-bit mode
  EXPECT_EQ(bus.In(0x40), 0xEFu) << "data out disabled after a time read";
  Pulse(0);
  Pulse(1);  // in hold the register does not move
  Command(1);  // shift
  EXPECT_EQ(bus.In(0x40), 0xFFu) << "seconds 27: low bit 1, other bits undriven";
  // The year argument is 0 because the 40-bit register ends with the month and weekday byte.
  EXPECT_EQ(ShiftOut(40), Register(0, 7, 3, 15, 13, 45, 27));
  Command(0);
  EXPECT_EQ(bus.In(0x40) & 0x10, 0u) << "data out disabled after a hold";
}

// Forty pulses carry the first bit from bit 39 down to bit 0, so the value comes back in the same
// order.
TEST_F(CalendarTest, FortyBitShiftTakesDataInAtTheTop) {
  Command(1);
  ShiftIn(0xA5C3E1F00Full, 40);
  EXPECT_EQ(ShiftOut(40), 0xA5C3E1F00Full);
}

TEST_F(CalendarTest, SerialCommandModeAfterResetKeepsTheYear) {
  EXPECT_EQ(ReadTime48(), Register(2026, 7, 3, 15, 13, 45, 27));
  // A command from port 10h leaves the 48-bit mode: the shift now stops at bit 39.
  Command(3);
  Command(1);
  // Bits 40 to 47 are now the zeros ShiftOut itself fed in at bit 39. In the 48-bit mode they
  // would be the year, 0x26.
  EXPECT_EQ(ShiftOut(48) >> 40, 0u);
  bus.Out(kSystemReset, 0);
  EXPECT_EQ(ReadTime48(), Register(2026, 7, 3, 15, 13, 45, 27)) << "reset returns to 48 bits";
}

TEST_F(CalendarTest, TimeSetYearAndMonthRules) {
  struct Case {
    const char* what;
    bool wide;
    uint64_t reg;
    int year, month, day, hour, minute, second;
  };
  // Two-digit years from 70 count as 19xx, lower ones as 20xx. 2 February 1970 was a Monday, yet
  // its case passes weekday 0 and the date is still taken.
  const Case cases[] = {
      {"99 is 1999", true, Register(99, 12, 5, 31, 23, 59, 58), 1999, 12, 31, 23, 59, 58},
      {"05 is 2005", true, Register(5, 1, 6, 1, 0, 0, 0), 2005, 1, 1, 0, 0, 0},
      {"69 is 2069", true, Register(69, 6, 0, 30, 12, 0, 0), 2069, 6, 30, 12, 0, 0},
      {"70 is 1970", true, Register(70, 2, 0, 2, 3, 4, 5), 1970, 2, 2, 3, 4, 5},
      {"weekday nibble ignored", true, Register(26, 5, 3, 20, 8, 30, 0), 2026, 5, 20, 8, 30, 0},
      {"40 bits: the host's year", false, Register(99, 3, 0, 1, 10, 0, 0), 2026, 3, 1, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 40-bit case leaves the 48-bit mode, which Serial needs; the reset brings it back.
    bus.Out(kSystemReset, 0);
    if (c.wide) {
      Serial(c.reg, 2);
    } else {
      Command(1);
      // Stops before the year byte, so the 99 in the case never reaches the chip and the year 2026
      // comes from the clock.
      ShiftIn(c.reg, 40);
      Command(2);
    }
    const std::tm t = EmulatedTime();
    EXPECT_EQ(t.tm_year + 1900, c.year);
    EXPECT_EQ(t.tm_mon + 1, c.month);
    EXPECT_EQ(t.tm_mday, c.day);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.minute);
    EXPECT_EQ(t.tm_sec, c.second);
  }
}

TEST_F(CalendarTest, TimeSetReadsBackAcrossDaylightSaving) {
  struct Case {
    const char* what;
    int64_t hostAtSet;
    uint64_t set;
    int64_t elapsed;
    uint64_t expected;
  };
  // On 29 March 02:00 jumps to 03:00, so 01:59:30 plus 60 seconds reads 03:00:30. On 25 October
  // 03:00 falls back to 02:00: 01:59 plus 62 minutes would be 03:01 in summer time and reads
  // 02:01.
  const Case cases[] = {
      {"summer time set in winter", Utc(2026, 1, 10, 9, 0, 0), Register(26, 7, 3, 1, 12, 0, 0), 0,
       Register(26, 7, 3, 1, 12, 0, 0)},
      {"winter time set in summer", Utc(2026, 7, 15, 9, 0, 0), Register(26, 12, 5, 4, 8, 15, 0), 0,
       Register(26, 12, 5, 4, 8, 15, 0)},
      {"summer time set in summer", Utc(2026, 7, 15, 9, 0, 0), Register(26, 8, 6, 1, 20, 0, 0), 0,
       Register(26, 8, 6, 1, 20, 0, 0)},
      {"the clock runs into summer time", Utc(2026, 1, 10, 9, 0, 0),
       Register(26, 3, 0, 29, 1, 59, 30), 60, Register(26, 3, 0, 29, 3, 0, 30)},
      {"the clock runs out of summer time", Utc(2026, 1, 10, 9, 0, 0),
       Register(26, 10, 0, 25, 1, 59, 0), 3600 + 120, Register(26, 10, 0, 25, 2, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock.now = c.hostAtSet;
    Serial(c.set, 2);
    clock.now += c.elapsed;
    bus.Out(kSystemReset, 0);  // the offset survives a reset
    EXPECT_EQ(ReadTime48(), c.expected);
  }
}

TEST_F(CalendarTest, StrobeRunsTheCommandBeforeTheShift) {
  Command(0);  // hold
  commandBits = 1;
  bus.Out(0x10, 1 | 1 << 3);  // shift command, data in 1
  // In the other order the chip would still be in hold at the clock edge and the register would
  // not move.
  bus.Out(0x40, 0x06);        // strobe and clock rise together
  bus.Out(0x40, 0x00);
  uint8_t block[Calender::kStateSize] = {};
  ASSERT_TRUE(calendar.StoreState(block));
  EXPECT_EQ(block[5], 1) << "command 1 ran, in the 40-bit mode";
  // The register starts at block byte 8, so bit 39 is the top bit of byte 12.
  EXPECT_EQ(block[12], 0x80) << "then the clock shifted data in into bit 39";
}

TEST_F(CalendarTest, StateRoundTripAndRefusedVersion) {
  Serial(Register(99, 12, 5, 31, 23, 59, 58), 2);
  Command(1);
  Pulse(1);
  uint8_t saved[Calender::kStateSize] = {};
  ASSERT_TRUE(calendar.StoreState(saved));
  EXPECT_EQ(saved[0], Calender::kStateVersion);

  FixedClock later;
  // The second clock is 100 seconds ahead, so equal blocks show that the restore ties the saved
  // time to the new host time.
  later.now = clock.now + 100;
  Calender restored(&later);
  ASSERT_TRUE(restored.RestoreState(saved));
  uint8_t again[Calender::kStateSize] = {};
  ASSERT_TRUE(restored.StoreState(again));  // at the moment of the restore: the saved time
  EXPECT_EQ(0, std::memcmp(saved, again, sizeof saved));

  uint8_t refused[Calender::kStateSize];
  std::memcpy(refused, saved, sizeof refused);
  refused[0] = 2;
  // A changed register byte makes it visible if any of the refused block were loaded.
  refused[8] ^= 0xFF;
  EXPECT_FALSE(restored.RestoreState(refused));
  ASSERT_TRUE(restored.StoreState(again));
  EXPECT_EQ(0, std::memcmp(saved, again, sizeof saved)) << "a refused block changes nothing";
}

TEST_F(CalendarTest, RestoredClockGoesOnFromTheSavedMoment) {
  Serial(Register(99, 12, 5, 31, 23, 59, 58), 2);
  uint8_t saved[Calender::kStateSize] = {};
  ASSERT_TRUE(calendar.StoreState(saved));
  clock.now += 5000;  // the program is away a while
  Calender restored(&clock);
  ASSERT_TRUE(restored.RestoreState(saved));
  clock.now += 3;
  IOBus other;
  ASSERT_TRUE(other.Init(0x111, nullptr));
  ASSERT_TRUE(other.Connect(&restored, kCalendarBinding));
  // Command 3 strobed by hand, since the fixture's helpers write to the other bus. It copies the
  // time into register bytes 8 to 13 of the block.
  other.Out(0x10, 3);
  other.Out(0x40, 2);
  other.Out(0x40, 0);
  uint8_t block[Calender::kStateSize] = {};
  ASSERT_TRUE(restored.StoreState(block));
  EXPECT_EQ(block[8], 0x01) << "58 + 3 seconds";
  EXPECT_EQ(block[9], 0x00);
  EXPECT_EQ(block[10], 0x00);
  EXPECT_EQ(block[11], 0x01);
  EXPECT_EQ(block[12], 0x16) << "January, a Saturday";
  EXPECT_EQ(block[13], 0x00) << "2000";
}

TEST_F(CalendarTest, TimeFarOutsideTheHostRangeKeepsTheRegister) {
  uint8_t block[Calender::kStateSize] = {};
  ASSERT_TRUE(calendar.StoreState(block));
  // Seven bytes of FFh below 7Fh make the largest int64_t, whose year does not fit the int in
  // std::tm. The register is still zero from the start, hence the 40 zero bits.
  for (int i = 16; i < 24; ++i) block[i] = 0xFF;
  block[23] = 0x7F;  // the largest time there is
  ASSERT_TRUE(calendar.RestoreState(block));
  Command(3);
  Command(1);
  EXPECT_EQ(ShiftOut(40), 0u) << "no local time: the register stays as it was";
}

}  // namespace
