// The two outside libraries through which real FM chip boards are reached, as this program calls
// them. Both are loaded at run time (Piccolo::OpenLibrary); the program links against neither.
//
//   libpcidebug.so  PCI configuration reads and physical-memory reads and writes (the PCI board)
//     _pciFindPciDevice(vendor, device, index)  low byte 0 = found; bits 16-31 the PCI address
//     _pciConfigReadLong(pciAddress, offset)    a configuration dword (offset 14h: memory base)
//     _MemReadChar/Short/Long(address)          physical reads
//     _MemWriteChar/Short/Long(address, value)  physical writes
//
//   libc86ctl.so    the control library of the USB sound modules
//     CreateInstance(id, &object)               creates the base interface (IModuleBase)
//
// The module library's interfaces are tables of functions whose slot order is the contract:
// slots 0-2 are the library's reference counting, which this program never calls. None of them
// is deleted by the program.
#pragma once

#include <cstdint>

#include "win/SystemInterfaces.h"  // GUID

namespace PciLibrary {

inline constexpr char kFileName[] = "libpcidebug.so";

using FindPciDevice = uint32_t (*)(uint32_t vendor, uint32_t device, uint32_t index);
using ConfigReadLong = uint32_t (*)(uint32_t pciAddress, uint32_t offset);
using MemWriteChar = void (*)(uint32_t address, uint8_t data);
using MemWriteShort = void (*)(uint32_t address, uint16_t data);
using MemWriteLong = void (*)(uint32_t address, uint32_t data);
using MemReadChar = uint8_t (*)(uint32_t address);
using MemReadShort = uint16_t (*)(uint32_t address);
using MemReadLong = uint32_t (*)(uint32_t address);

}  // namespace PciLibrary

namespace ModuleLibrary {

inline constexpr char kFileName[] = "libc86ctl.so";

// Result codes: negative is a failure.
using Result = int32_t;

using CreateInstance = Result (*)(const GUID* id, void** object);

inline constexpr GUID IID_ModuleBase = {
    0x5C457918, 0xE66D, 0x4AC1, {0x8C, 0xB5, 0xB9, 0x1C, 0x47, 0x04, 0xDF, 0x79}};
inline constexpr GUID IID_Module = {
    0x175C7DA0, 0x8AA5, 0x4173, {0x96, 0xDA, 0xBB, 0x43, 0xB8, 0xEB, 0x8F, 0x17}};
inline constexpr GUID IID_ModuleChip = {
    0xF959C007, 0x6B4D, 0x46F3, {0xBB, 0x60, 0x9B, 0x08, 0x97, 0xC7, 0xE6, 0x42}};

// What a module reports of itself: a name of at most 16 characters, NUL-terminated when shorter.
struct ModuleInfo {
  char name[16];
  char revision;
  char serial[15];
};
static_assert(sizeof(ModuleInfo) == 32);

class IReferenceCounted {
 public:
  virtual Result QueryInterface(const GUID* id, void** object) = 0;  // slot 0
  virtual uint32_t AddRef() = 0;                                     // slot 1
  virtual uint32_t Release() = 0;                                    // slot 2

 protected:
  ~IReferenceCounted() = default;
};

class IModuleBase : public IReferenceCounted {
 public:
  virtual Result Initialize() = 0;                // slot 3
  virtual Result Deinitialize() = 0;              // slot 4
  virtual int32_t GetNumberOfModules() = 0;       // slot 5
  // Fills *object with the interface `id` of module `index`.
  virtual Result GetModuleInterface(int32_t index, const GUID* id, void** object) = 0;  // slot 6

 protected:
  ~IModuleBase() = default;
};

class IModule : public IReferenceCounted {
 public:
  virtual Result Reserved3() = 0;                         // slot 3
  virtual Result Reserved4() = 0;                         // slot 4
  virtual Result GetModuleInfo(ModuleInfo* info) = 0;     // slot 5
  virtual Result SetSSGVolume(uint8_t volume) = 0;        // slot 6
  virtual Result GetSSGVolume(uint8_t* volume) = 0;       // slot 7
  virtual Result SetPLLClock(uint32_t hz) = 0;            // slot 8

 protected:
  ~IModule() = default;
};

class IModuleChip : public IReferenceCounted {
 public:
  virtual Result Reset() = 0;                                // slot 3
  virtual void Out(uint32_t address, uint8_t data) = 0;     // slot 4, 000h-1FFh, written at once

 protected:
  ~IModuleChip() = default;
};

}  // namespace ModuleLibrary
