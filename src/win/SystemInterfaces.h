// What the host offers to extension modules: ISystem::FindInterface hands out the machine's
// interfaces by identifier, ILockCore the core lock.
//
//   IID_MainIOBus / IID_SecondIOBus           IIOBus of the machine's bus / of the spare bus
//   IID_MainIOAccess / IID_SecondIOAccess     IIOAccess of the same two
//   IID_MainMemoryManager / ..Second..        IMemoryManager of the main / spare manager
//   IID_MainMemoryAccess / ..Second..         IMemoryAccess of the same two
//   IID_SoundControl                          ISoundControl of the mixer
//   IID_Scheduler, IID_Time, IID_CPUTime      the machine's IScheduler, ITime, ICPUTime
//   IID_DMAAccess                             IDMAAccess of the DMA controller (null without one)
//   IID_LockCore                              ILockCore of the core
//   IID_MemoryBank                            IGetMemoryBank of the main memory (null without one)
//
// Any other identifier gives null. The spare bus and spare memory manager exist but are never
// set up, so modules find no ports or pages on them. Neither interface has a virtual destructor:
// modules never delete what they are given.
#pragma once

#include <cstdint>
#include <cstring>

// A 16-byte interface identifier in the usual GUID layout.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ISystem {
 public:
  virtual void* FindInterface(const GUID& id) = 0;

 protected:
  ~ISystem() = default;
};

class ILockCore {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  ~ILockCore() = default;
};

namespace ExtensionInterfaceId {
inline constexpr GUID IID_MainIOBus = {0x328ABDEA, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_SecondIOBus = {0x328ABDEB, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_MainIOAccess = {0x328ABDEC, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_SecondIOAccess = {0x328ABDED, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_MainMemoryManager = {0x328ABDEE, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_SecondMemoryManager = {0x328ABDEF, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_MainMemoryAccess = {0x328ABDF0, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_SecondMemoryAccess = {0x328ABDF1, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_SoundControl = {0x328ABDF2, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_Scheduler = {0x328ABDF3, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_Time = {0x328ABDF4, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_CPUTime = {0x44F8E15C, 0x7E9F, 0x11D3, {0xBD, 0x51, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_DMAAccess = {0x328ABDF5, 0x7E10, 0x11D3, {0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_LockCore = {0xEDE65456, 0x8F85, 0x11D3, {0xBD, 0x81, 0x00, 0xA0, 0xC9, 0x0A, 0xC9, 0xDA}};
inline constexpr GUID IID_MemoryBank = {0x6F3544DC, 0x3472, 0x41D9, {0x85, 0x3D, 0x45, 0xF2, 0x6D, 0xB2, 0x25, 0x28}};
}  // namespace ExtensionInterfaceId
