// A real FM chip for an FM interface device to play along on, as the host supplies it.
//
//   RealChipHost  the host's boards: hands out the one chip of the board it finds (the board is
//                 found on the first request), gives the clock that the chip's writes are stamped
//                 in, and lets chip and board go again
//   PiccoloChip   the chip handle: a reset, and register writes stamped with the host time at
//                 which they are to reach the chip (a board that writes at once ignores it)
//
// The host installs its RealChipHost once, before it builds the machine
// (PC8801::OPNIF::SetRealChipHost); without one, or when the host has no board, every FM device
// runs in software alone. The first device to ask gets the chip, every later one a PiccoloError.
#pragma once

#include <cstdint>

// The negative results of the board family.
enum PiccoloError : int32_t {
  PiccoloLibraryMissing = -32767,  // library missing, or an export missing
  PiccoloBoardNotFound = -32766,   // board or module not found
  PiccoloNoChip = -32765,          // unsupported chip type, or no chip
  PiccoloChipInUse = -32764,       // the chip has already been handed out
  PiccoloThreadFailed = -32762,    // the queue thread did not start
};

class PiccoloChip {
 public:
  enum Type : int32_t {
    ChipNone = 0,
    ChipOPN = 1,   // an OPN-class chip: FM and SSG of bank 0 (and bank 1 FM)
    ChipOPNA = 2,
  };

  virtual ~PiccoloChip() = default;
  virtual bool Init() = 0;
  // Drops the pending writes, then resets the chip.
  virtual void Reset(bool opna) = 0;
  // time: when the write is to reach the chip, in NowMicroseconds units (a module ignores it).
  virtual void WriteRegister(uint32_t time, uint32_t address, uint32_t data) = 0;
  virtual void Reserved4() {}
  virtual void Reserved5() {}
};

class RealChipHost {
 public:
  // type: PiccoloChip::ChipOPN or ChipOPNA. 0 with *chip and *chipType (the board's chip) set, or
  // a PiccoloError with *chip null: PiccoloBoardNotFound when the host has no board.
  virtual int32_t AcquireChip(int32_t type, PiccoloChip** chip, int32_t* chipType) = 0;
  // The host clock of the stamps: microseconds, wrapping at 2^32.
  virtual uint32_t NowMicroseconds() = 0;
  // The device that holds the chip lets go of it and of the board.
  virtual void Release(PiccoloChip* chip) = 0;

 protected:
  ~RealChipHost() = default;
};
