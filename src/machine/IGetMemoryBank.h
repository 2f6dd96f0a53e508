// IGetMemoryBank: which bank the main memory device has mapped at an address, for the BASIC
// lister's memory view and for extension modules. The answers are MemoryBank codes.
#pragma once

#include <cstdint>

enum MemoryBank : uint32_t {
  BankRAM = 0,
  BankTextVRAM = 1,
  BankN88ROM = 2,
  BankN80ROM = 3,
  BankN88ExtROM0 = 7,  // 7-10: N88 extension ROM banks 0-3
  BankGVRAM0 = 11,     // 11-13: graphics planes 0-2
  BankGVRAMALU = 14,
  BankCDBIOSLow = 15,
  BankCDBIOSHigh = 16,
  BankDictionary = 17,
  BankExtROM1 = 18,  // 18-24: extension ROMs 1-7
  BankERAM0 = 25,    // 25 + n: extended RAM bank n
};

class IGetMemoryBank {
 public:
  virtual uint32_t GetReadBank(uint32_t address) = 0;
  virtual uint32_t GetWriteBank(uint32_t address) = 0;

 protected:
  ~IGetMemoryBank() = default;
};
