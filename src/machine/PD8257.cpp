/*
 * Emulates a four-channel DMA controller as a register file plus two block-copy calls. The guest
 * programs the registers through static port handlers, which the bus finds by index in
 * kPortTables. Devices then pull or push bytes with ReadBlock and WriteBlock, both of which check
 * the channel and hand over to Transfer, the one place where addresses and counts advance. Bytes
 * move only while the channel is enabled and its count has not run out, so a mode write has to
 * precede any transfer. The host windows live outside the registers and survive both a reset and a
 * state restore.
 */
#include "machine/PD8257.h"

#include <algorithm>
#include <cstring>

namespace PC8801 {

namespace {

// Order must match InIndex and OutIndex in the header, because the port tables refer to these
// handlers by position.
const InFunction kInFunctions[] = {&PD8257::ReadAddress, &PD8257::ReadCount, &PD8257::ReadStatus};
const OutFunction kOutFunctions[] = {&PD8257::Reset, &PD8257::WriteAddress, &PD8257::WriteCount,
                                     &PD8257::WriteMode};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

constexpr uint32_t kStateSize = 60;
constexpr uint8_t kStateVersion = 1;
constexpr uint8_t kModeIntoMemory = 0x40;
constexpr uint8_t kModeOutOfMemory = 0x80;

// Address and count ports come in pairs, so bit 0 drops out: 64h and 65h both give channel 2.
uint32_t Channel(uint32_t port) { return (port >> 1) & 3; }

// Low byte first whatever the host's byte order, so a saved state reads back the same everywhere.
void Put32(uint8_t* p, int32_t v) {
  for (int b = 0; b < 4; ++b) p[b] = uint8_t(uint32_t(v) >> (8 * b));
}

int32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int b = 0; b < 4; ++b) v |= uint32_t(p[b]) << (8 * b);
  return int32_t(v);
}

}  // namespace

PD8257::PD8257(uint32_t id) : Device(id) { Reset(this, 0, 0); }

const IDevice::PortTables* PD8257::GetPortTables() const { return &kPortTables; }

// Runs from the constructor as well as from the bus. Counts become 0, which means one byte left,
// but the cleared enable mask keeps every channel idle.
void PD8257::Reset(IDevice* dev, uint32_t, uint32_t) {
  auto* self = static_cast<PD8257*>(dev);
  self->regs = {};  // the windows stay
}

void PD8257::WriteAddress(IDevice* dev, uint32_t port, uint32_t data) {
  auto* self = static_cast<PD8257*>(dev);
  Registers& r = self->regs;
  const uint32_t ch = Channel(port);
  if (!r.flipFlop)
    r.address[ch] = (r.address[ch] & 0xFF00) | int32_t(data & 0xFF);
  else
    r.address[ch] = (r.address[ch] & 0x00FF) | int32_t((data & 0xFF) << 8);
  // Channel 3 holds the reload values, so programming channel 2 alone is enough to make it repeat.
  // A later write to channel 3 overrides the copy.
  if (r.autoload && ch == 2) r.address[3] = r.address[2];
  r.flipFlop = !r.flipFlop;
}

void PD8257::WriteCount(IDevice* dev, uint32_t port, uint32_t data) {
  auto* self = static_cast<PD8257*>(dev);
  Registers& r = self->regs;
  const uint32_t ch = Channel(port);
  // The count is rebuilt as 14 bits on every write: after terminal count it holds -1, and keeping
  // its upper bits would make the next transfer length negative.
  if (!r.flipFlop) {
    r.count[ch] = (r.count[ch] & 0x3F00) | int32_t(data & 0xFF);
  } else {
    // Only the high byte carries the mode: 77h then 87h gives mode 80h and count 777h, which is
    // 1912 bytes.
    r.mode[ch] = uint8_t(data & 0xC0);
    r.count[ch] = (r.count[ch] & 0x00FF) | int32_t((data & 0x3F) << 8);
  }
  if (r.autoload && ch == 2) r.count[3] = r.count[2];
  r.flipFlop = !r.flipFlop;
}

void PD8257::WriteMode(IDevice* dev, uint32_t, uint32_t data) {
  auto* self = static_cast<PD8257*>(dev);
  Registers& r = self->regs;
  // Puts the shared flip-flop in a known state, so the next address or count access is the low
  // byte.
  r.flipFlop = false;
  r.enableMask = uint8_t(data & 0x0F);
  r.autoload = (data & 0x80) != 0;
  r.status &= uint8_t(~(data & 0x0F));  // enabling a channel clears its terminal-count bit
}

// Reading flips the same flip-flop as writing, so an odd number of accesses leaves the next one on
// the high byte.
uint32_t PD8257::ReadAddress(IDevice* dev, uint32_t port) {
  auto* self = static_cast<PD8257*>(dev);
  Registers& r = self->regs;
  const uint32_t ch = Channel(port);
  const bool high = r.flipFlop;
  r.flipFlop = !r.flipFlop;
  return high ? (uint32_t(r.address[ch]) >> 8) & 0xFF : uint32_t(r.address[ch]) & 0xFF;
}

uint32_t PD8257::ReadCount(IDevice* dev, uint32_t port) {
  auto* self = static_cast<PD8257*>(dev);
  Registers& r = self->regs;
  const uint32_t ch = Channel(port);
  const bool high = r.flipFlop;
  r.flipFlop = !r.flipFlop;
  if (!high) return uint32_t(r.count[ch]) & 0xFF;
  // After terminal count the -1 reads as FFh, then 3Fh combined with the mode bits.
  return ((uint32_t(r.count[ch]) >> 8) & 0x3F) | r.mode[ch];
}

// Reading clears nothing; the bits stay until WriteMode enables the channel or the controller is
// reset.
uint32_t PD8257::ReadStatus(IDevice* dev, uint32_t) {
  return static_cast<PD8257*>(dev)->regs.status;
}

bool PD8257::SetWindow(Window& w, uint8_t* p, uint32_t base, uint32_t length) {
  // The 64-bit sum cannot wrap. F000h + 1000h is exactly 10000h and passes; a rejected window is
  // left empty.
  if (uint64_t(base) + length > 0x10000) {
    w = {};
    return false;
  }
  w = {p, base, base + length};
  return true;
}

bool PD8257::SetReadWindow(uint8_t* p, uint32_t base, uint32_t length) {
  return SetWindow(readWindow, p, base, length);
}

bool PD8257::SetWriteWindow(uint8_t* p, uint32_t base, uint32_t length) {
  return SetWindow(writeWindow, p, base, length);
}

// Each pass moves one run that stays on one side of a window edge. With a read window at F000h,
// address EFFEh and count 9, a request for 10 bytes fills 2 with FFh, copies 8 and ends at count
// -1. Returns fewer than n bytes when the count runs out.
uint32_t PD8257::Transfer(uint32_t ch, const Window& w, uint8_t* out, const uint8_t* in,
                          uint32_t n) {
  Registers& r = regs;
  uint32_t left = n;
  while (left > 0) {
    // count + 1 bytes remain; at terminal count (-1) nothing moves until the guest reprograms it.
    const int64_t remaining = int64_t(r.count[ch]) + 1;
    if (remaining <= 0) break;
    const uint32_t k = uint32_t(std::min<int64_t>(left, remaining));
    const uint32_t a = uint32_t(r.address[ch]) & 0xFFFF;
    uint32_t h;
    if (w.ptr && a >= w.base && a < w.end) {
      h = std::min(k, w.end - a);
      if (out)
        std::memcpy(out, w.ptr + (a - w.base), h);
      else
        std::memcpy(w.ptr + (a - w.base), in, h);
    } else {
      // Distance to the window's start or to the top of the 64K space; it is at least 1, so the
      // loop always progresses.
      const uint32_t d = a < w.base ? w.base - a : 0x10000 - a;
      h = std::min(k, d);
      if (out) std::memset(out, 0xFF, h);  // memory outside the window reads FFh; writes drop
    }
    r.address[ch] = int32_t((a + h) & 0xFFFF);
    r.count[ch] -= int32_t(h);
    if (out)
      out += h;
    else
      in += h;
    left -= h;
    if (r.count[ch] < 0) {
      // A reload continues within the same call and leaves the status bit clear.
      if (ch == 2 && r.autoload) {
        r.address[2] = r.address[3];
        r.count[2] = r.count[3];
      } else {
        r.status |= uint8_t(1u << ch);
      }
    }
  }
  return n - left;
}

uint32_t PD8257::ReadBlock(uint32_t channel, uint8_t* buffer, uint32_t n) {
  const uint32_t ch = channel & 3;
  // Verify mode (00h) passes here and in WriteBlock; a refused request returns 0 and changes no
  // register.
  if (channel > 3 || !(regs.enableMask & (1u << ch)) || (regs.mode[ch] & kModeIntoMemory)) return 0;
  return Transfer(ch, readWindow, buffer, nullptr, n);
}

uint32_t PD8257::WriteBlock(uint32_t channel, const uint8_t* buffer, uint32_t n) {
  const uint32_t ch = channel & 3;
  if (channel > 3 || !(regs.enableMask & (1u << ch)) || (regs.mode[ch] & kModeOutOfMemory))
    return 0;
  return Transfer(ch, writeWindow, nullptr, buffer, n);
}

uint32_t PD8257::GetStateSize() const { return kStateSize; }

bool PD8257::StoreState(uint8_t* block) {
  std::memset(block, 0, kStateSize);
  block[0] = kStateVersion;
  block[1] = regs.autoload;
  block[2] = regs.flipFlop;
  block[3] = regs.status;
  block[4] = regs.enableMask;
  // Layout: reserved at 8, counts at 24, addresses at 40, modes at 56, which fills the 60 bytes.
  for (int i = 0; i < 4; ++i) {
    Put32(block + 8 + 4 * i, regs.reserved[i]);
    Put32(block + 24 + 4 * i, regs.count[i]);
    Put32(block + 40 + 4 * i, regs.address[i]);
    block[56 + i] = regs.mode[i];
  }
  return true;
}

bool PD8257::RestoreState(const uint8_t* block) {
  // Checked first, so a block of another version leaves the registers untouched.
  if (block[0] != kStateVersion) return false;
  regs.autoload = block[1] != 0;
  regs.flipFlop = block[2] != 0;
  regs.status = block[3];
  regs.enableMask = block[4];
  for (int i = 0; i < 4; ++i) {
    regs.reserved[i] = Get32(block + 8 + 4 * i);
    // A saved count or address from outside is kept inside the registers' ranges.
    const int32_t c = Get32(block + 24 + 4 * i);
    regs.count[i] = c < 0 ? -1 : (c & 0x3FFF);
    regs.address[i] = Get32(block + 40 + 4 * i) & 0xFFFF;
    regs.mode[i] = block[56 + i] & 0xC0;
  }
  return true;
}

}  // namespace PC8801
