/*
 * Emulates a serial clock chip that the guest works one bit at a time. SetCommand latches a
 * command and a data bit, and rising edges seen by SetStrobeClock run the command or shift the
 * register. To read the time, the guest runs time read, which copies the clock into the register,
 * then register shift, which enables the output, and then alternates ReadDataOut with clock
 * pulses. Setting runs the other way: shift the bits in, then run time set.
 */
#include "machine/Calendar.h"

#include <ctime>

#include "framework/IOBus.h"

namespace PC8801 {

namespace {

const InFunction kInFunctions[] = {
    &Calender::ReadDataOut,  // 0: in 40h
};
const OutFunction kOutFunctions[] = {
    &Calender::Reset,           // 0: SystemReset
    &Calender::SetCommand,      // 1: out 10h
    &Calender::SetStrobeClock,  // 2: out 40h
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

uint8_t ToBCD(int v) { return uint8_t((v / 10) * 16 + v % 10); }
// Digits above 9 are not rejected: 0x1F gives 25. In WriteClock, mktime then normalises fields
// that are out of range.
int FromBCD(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Additions on the emulated time wrap rather than overflow: a saved or guest-made time far off the
// host's only makes the local-time conversion fail, which the callers handle.
int64_t WrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t WrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }

// The comparison catches a time_t too narrow for the value; localtime_r returns null when the year
// does not fit.
bool ToLocal(int64_t seconds, std::tm* out) {
  const std::time_t t = std::time_t(seconds);
  return int64_t(t) == seconds && localtime_r(&t, out) != nullptr;
}

void PutInt64(uint8_t* p, int64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}
int64_t GetInt64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return int64_t(v);
}

}  // namespace

Calender::Calender(Clock* clock) : Device(DeviceID("CALN")), clock(clock) {
  Reset(this, 0, 0);
}

const IDevice::PortTables* Calender::GetPortTables() const { return &kPortTables; }

int64_t Calender::HostNow() { return clock ? clock->Now() : int64_t(std::time(nullptr)); }

// Leaves offset, hold and commandBits as they are; command 0x80 selects the 48-bit width without
// running a command.
void Calender::Reset(IDevice* dev, uint32_t, uint32_t) {
  auto* c = static_cast<Calender*>(dev);
  c->dataIn = 0;
  c->lastStrobe = 0;
  c->serialCommand = 0;
  c->command = 0x80;
  c->dataOutEnabled = false;
  for (uint8_t& b : c->shiftRegister) b = 0;
}

void Calender::SetCommand(IDevice* dev, uint32_t, uint32_t data) {
  auto* c = static_cast<Calender*>(dev);
  c->dataIn = (data >> 3) & 1;
  c->commandBits = data & 7;
}

void Calender::SetStrobeClock(IDevice* dev, uint32_t, uint32_t data) {
  auto* c = static_cast<Calender*>(dev);
  // Only 0-to-1 changes count: 0x02 followed by 0x06 gives 0x04, a shift alone. If both bits rise
  // in one write, the command runs first and the shift obeys its new hold and width.
  const uint8_t rising = uint8_t(data & ~c->lastStrobe);
  c->lastStrobe = uint8_t(data);
  if (rising & 2) c->RunCommand();
  if (rising & 4) c->ShiftBit();
}

uint32_t Calender::ReadDataOut(IDevice* dev, uint32_t) {
  auto* c = static_cast<Calender*>(dev);
  const uint32_t bit = c->dataOutEnabled ? (c->shiftRegister[0] & 1) << 4 : 0;
  return IOBus::DriveBits(bit, 0x10);
}

void Calender::RunCommand() {
  // Command 7 runs the serial command in 48-bit width: serialCommand 3 becomes 0x83, while a
  // direct 3 stays 0x03 and selects 40 bits. The width changes even for commands that do nothing
  // below.
  command = commandBits == 7 ? uint8_t(serialCommand | 0x80) : commandBits;
  switch (command & 0x0F) {
    case 0:  // register hold
      dataOutEnabled = false;
      hold = true;
      break;
    case 1:  // register shift
      dataOutEnabled = true;
      hold = false;
      break;
    case 2:  // time set
      WriteClock();
      dataOutEnabled = true;
      hold = true;
      break;
    case 3:  // time read
      ReadClock();
      dataOutEnabled = false;
      hold = true;
      break;
    default:  // timing pulses and test mode: no effect here
      break;
  }
}

void Calender::ShiftBit() {
  const bool wide = command & 0x80;
  if (!hold) {
    const int top = wide ? 5 : 4;
    // In the wide mode data passes through the 4-bit serialCommand first, so a bit reaches bit 0
    // of byte 0 after 52 pulses, against 40 in the narrow mode. The carry must be taken before
    // serialCommand shifts below.
    uint8_t carry = wide ? uint8_t(serialCommand & 1) : dataIn;
    for (int i = top; i >= 0; --i) {
      const uint8_t out = shiftRegister[i] & 1;
      shiftRegister[i] = uint8_t((shiftRegister[i] >> 1) | (carry << 7));
      carry = out;
    }
  }
  if (wide) serialCommand = uint8_t((dataIn << 3) | (serialCommand >> 1));
}

void Calender::ReadClock() {
  std::tm t;
  if (!ToLocal(WrapAdd(HostNow(), offset), &t)) return;  // no local time that far off
  // The second modulo keeps years before 1900 positive: tm_year -1 gives 99, and 124 gives 24.
  shiftRegister[5] = ToBCD((t.tm_year % 100 + 100) % 100);
  // The month is a binary nibble, not BCD: a Saturday in December is 0xC6.
  shiftRegister[4] = uint8_t(((t.tm_mon + 1) << 4) | t.tm_wday);
  shiftRegister[3] = ToBCD(t.tm_mday);
  shiftRegister[2] = ToBCD(t.tm_hour);
  shiftRegister[1] = ToBCD(t.tm_min);
  shiftRegister[0] = ToBCD(t.tm_sec);
}

void Calender::WriteClock() {
  const int64_t now = HostNow();
  std::tm t;
  int year;
  if (command & 0x80) {
    year = FromBCD(shiftRegister[5]);
  } else {
    // The 40-bit form carries no year, so the host's current one is used, without the offset.
    if (!ToLocal(now, &t)) return;
    year = t.tm_year % 100;
  }
  t = {};
  // Two-digit years run from 1970 to 2069: 69 gives tm_year 169, 70 gives 70.
  t.tm_year = (year < 70 ? 2000 + year : 1900 + year) - 1900;
  t.tm_mon = (shiftRegister[4] >> 4) - 1;
  t.tm_mday = FromBCD(shiftRegister[3]);
  t.tm_hour = FromBCD(shiftRegister[2]);
  t.tm_min = FromBCD(shiftRegister[1]);
  t.tm_sec = FromBCD(shiftRegister[0]);
  // Daylight saving as the zone has it at that date, the same rule ReadClock's conversion applies,
  // so a time set in summer reads back as set.
  t.tm_isdst = -1;
  const std::time_t set = std::mktime(&t);
  if (set == std::time_t(-1)) return;
  offset = WrapSub(int64_t(set), now);
}

uint32_t Calender::GetStateSize() const { return kStateSize; }

bool Calender::StoreState(uint8_t* block) {
  block[0] = kStateVersion;
  block[1] = dataOutEnabled;
  block[2] = hold;
  block[3] = dataIn;
  block[4] = lastStrobe;
  block[5] = command;
  block[6] = serialCommand;
  block[7] = commandBits;
  for (int i = 0; i < 6; ++i) block[8 + i] = shiftRegister[i];
  // Stores the emulated time itself, not the offset. RestoreState measures it against the host's
  // time then, so the clock resumes at the saved moment: saved 1000, host at 5000, offset -4000.
  PutInt64(block + 16, WrapAdd(HostNow(), offset));
  return true;
}

bool Calender::RestoreState(const uint8_t* block) {
  if (block[0] != kStateVersion) return false;
  dataOutEnabled = block[1] != 0;
  hold = block[2] != 0;
  dataIn = block[3] & 1;
  lastStrobe = block[4];
  command = block[5];
  serialCommand = block[6] & 0x0F;
  commandBits = block[7] & 7;
  for (int i = 0; i < 6; ++i) shiftRegister[i] = block[8 + i];
  offset = WrapSub(GetInt64(block + 16), HostNow());
  return true;
}

}  // namespace PC8801
