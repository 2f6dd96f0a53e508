// The machine's devices by identity, and whole-machine state blocks.
//
//   One entry per identity with a reference count, most recently registered first. Adding the
//   same device again raises the count; a different device under an identity already present is
//   refused, so the entry never outlives the device it points to.
//
//   State block (little-endian), records in registry order:
//     uint32 identity, uint32 size s, s state bytes, zero padding to a multiple of 4
//   ended by 8 zero bytes; devices with state size 0 have no record. Blocks are walked with
//   their length: a record that runs past the end, or a missing end record, refuses the block.
//
// Does not own the devices: a registered device must stay alive until it is removed.
#pragma once

#include <cstdint>

class IDevice;

class DeviceRegistry final {
 public:
  struct Entry {
    IDevice* device;
    Entry* next;
    int32_t count;  // registrations of this identity
    uint32_t id;    // the device's identity, kept so lookups never call into the device
  };

  DeviceRegistry() = default;
  ~DeviceRegistry();
  DeviceRegistry(const DeviceRegistry&) = delete;
  DeviceRegistry& operator=(const DeviceRegistry&) = delete;

  // False for identity 0, for a second device under a registered identity, or out of memory.
  bool Add(IDevice* device);
  // Lowers the count of the identity's entry and drops it at 0; false when unknown.
  bool Remove(uint32_t id);
  IDevice* Find(uint32_t id) const;
  Entry* FindEntry(uint32_t id) const;
  void Clear();

  // Bytes StoreState writes: 8 plus, per device with state, 8 + size rounded up to 4.
  uint32_t GetStateSize() const;
  // False (nothing written) when size is below GetStateSize.
  bool StoreState(uint8_t* block, uint32_t size);
  // True when the block is well formed within size and every record of a registered identity
  // has that device's current state size.
  bool CheckState(const uint8_t* block, uint32_t size) const;
  // CheckState, then every registered device's RestoreState; stops at the first refusal.
  bool RestoreState(const uint8_t* block, uint32_t size);

 private:
  Entry* first = nullptr;
};
