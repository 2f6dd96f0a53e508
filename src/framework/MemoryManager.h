// What the CPU sees at every address, page by page, separately for reads and writes.
//
//   1 KB pages. Up to eight owners, ids 0-7; a lower id has the higher priority and wins a page
//   that several owners claim. High-priority connects take 0, 1, ..., 6; low-priority connects
//   take 7, 6, ..., 1 (the main memory device, connecting first, is 7, the bottom).
//   A page is served from host memory (byte = memory[address & 0x3FF]) or by a handler called
//   with the owner's instance and the full address. The result goes straight into the CPU's
//   page tables, so the CPU's access path never asks the manager anything: all priority work
//   is done when mapping.
//   Priority lists: for every page and k = 0..7, entry k = the lowest id >= k that holds the
//   page, or 7. Entry 0 is the effective owner; entry id+1 the owner below id.
//   Unclaimed pages read 0xFF and ignore writes.
//
//   Owner ids and address ranges are checked (extension modules receive this interface): an
//   unknown id or a range beyond the address space is refused with false, -1 or 0xFF.
//   Owner 7 cannot give pages back; ReadBelow/WriteBelow of owner 7 find nothing below.
//   A remap listener (the CPU) is told after every change of the read pages, so that nothing
//   it keeps from a page (its fetch window) outlives the mapping.
#pragma once

#include <cstdint>

using MemoryReadFunction = uint32_t (*)(void* inst, uint32_t address);
using MemoryWriteFunction = void (*)(void* inst, uint32_t address, uint32_t data);

// One entry of a page table (the CPU owns two of 64 entries).
struct MemoryPage {
  union {
    void* target;
    uint8_t* memory;             // func 0: 1024 bytes of host memory
    MemoryReadFunction read;     // func 1 in a read table
    MemoryWriteFunction write;   // func 1 in a write table
  };
  void* inst;    // passed to the handler
  uint8_t func;  // 0 = memory, 1 = handler
};

class IMemoryAccess {
 public:
  virtual uint32_t ReadByte(uint32_t address) = 0;
  virtual void WriteByte(uint32_t address, uint32_t data) = 0;

 protected:
  ~IMemoryAccess() = default;
};

class IMemoryManager {
 public:
  virtual int32_t Connect(void* inst, bool high) = 0;
  virtual bool Disconnect(int32_t id) = 0;
  virtual bool MapReadFunction(int32_t id, uint32_t address, uint32_t length,
                               MemoryReadFunction func) = 0;
  virtual bool MapReadMemory(int32_t id, uint32_t address, uint32_t length, uint8_t* memory) = 0;
  virtual bool UnmapRead(int32_t id, uint32_t address, uint32_t length) = 0;
  virtual uint32_t ReadBelow(int32_t id, uint32_t address) = 0;
  virtual bool MapWriteFunction(int32_t id, uint32_t address, uint32_t length,
                                MemoryWriteFunction func) = 0;
  virtual bool MapWriteMemory(int32_t id, uint32_t address, uint32_t length,
                              uint8_t* memory) = 0;
  virtual bool UnmapWrite(int32_t id, uint32_t address, uint32_t length) = 0;
  virtual void WriteBelow(int32_t id, uint32_t address, uint32_t data) = 0;

 protected:
  ~IMemoryManager() = default;
};

// One map (reads or writes) with its owners and priority lists.
class MemoryManagerBase {
 public:
  static constexpr int kOwners = 8;

  struct OwnerPage {
    void* target;  // null = nothing mapped
    uint8_t func;
  };

  MemoryManagerBase(const MemoryManagerBase&) = delete;
  MemoryManagerBase& operator=(const MemoryManagerBase&) = delete;

  bool Init(uint32_t size, MemoryPage* pages);
  int32_t Connect(void* inst, bool high);
  bool Disconnect(int32_t id);
  // Disconnects the owner among ids 0-6 whose instance is inst; false when there is none.
  bool DisconnectOwner(void* inst);
  bool Map(int32_t id, uint32_t address, uint32_t length, void* target, bool func);
  bool Unmap(int32_t id, uint32_t address, uint32_t length);

  uint32_t GetPageCount() const { return pageCount; }
  const MemoryPage* GetPages() const { return pages; }

 protected:
  explicit MemoryManagerBase(MemoryPage defaultPage) : defaultPage(defaultPage) {}
  ~MemoryManagerBase();

  // The owner below `id` at the page holding address, or null when id or address is unknown.
  const OwnerPage* Below(int32_t id, uint32_t address, void** inst) const;
  bool Connected(int32_t id) const { return id >= 0 && id < kOwners && owners[id].used; }
  bool PageRange(uint32_t address, uint32_t length, uint32_t* first, uint32_t* end) const;

  MemoryPage* pages = nullptr;  // effective pages
  uint32_t pageCount = 0;

 private:
  struct Owner {
    void* inst;
    bool used;
    OwnerPage* bank;  // one entry per page
  };

  void Release();
  void SetDefault(uint32_t page);

  const MemoryPage defaultPage;  // what an unclaimed page holds
  bool ownsPages = false;
  uint8_t (*priority)[kOwners] = nullptr;
  Owner owners[kOwners] = {};
};

class ReadMemManager final : public MemoryManagerBase {
 public:
  ReadMemManager();
  static uint32_t UnmappedRead(void* inst, uint32_t address);
  uint32_t ReadBelow(int32_t id, uint32_t address) const;
  uint32_t Read(uint32_t address) const;
};

class WriteMemManager final : public MemoryManagerBase {
 public:
  WriteMemManager();
  static void UnmappedWrite(void* inst, uint32_t address, uint32_t data);
  void WriteBelow(int32_t id, uint32_t address, uint32_t data) const;
  void Write(uint32_t address, uint32_t data) const;
};

class MemoryManager final : public IMemoryManager, public IMemoryAccess {
 public:
  MemoryManager() = default;
  ~MemoryManager();

  // size in bytes; both CPU page tables or neither (then the maps own theirs).
  bool Init(uint32_t size, MemoryPage* readPages = nullptr, MemoryPage* writePages = nullptr);

  int32_t Connect(void* inst, bool high) override;
  bool Disconnect(int32_t id) override;
  bool MapReadFunction(int32_t id, uint32_t address, uint32_t length,
                       MemoryReadFunction func) override;
  bool MapReadMemory(int32_t id, uint32_t address, uint32_t length, uint8_t* memory) override;
  bool UnmapRead(int32_t id, uint32_t address, uint32_t length) override;
  uint32_t ReadBelow(int32_t id, uint32_t address) override;
  bool MapWriteFunction(int32_t id, uint32_t address, uint32_t length,
                        MemoryWriteFunction func) override;
  bool MapWriteMemory(int32_t id, uint32_t address, uint32_t length, uint8_t* memory) override;
  bool UnmapWrite(int32_t id, uint32_t address, uint32_t length) override;
  void WriteBelow(int32_t id, uint32_t address, uint32_t data) override;

  // The CPU's view: effective pages, 0xFF / ignored beyond the address space.
  uint32_t ReadByte(uint32_t address) override { return read.Read(address); }
  void WriteByte(uint32_t address, uint32_t data) override { write.Write(address, data); }

  const MemoryPage* GetReadPages() const { return read.GetPages(); }
  const MemoryPage* GetWritePages() const { return write.GetPages(); }

  // Called with (inst, null) after every change of the read pages, and with (inst, this) when
  // the listener is dropped (replaced, or the manager destroyed), so that it forgets the
  // manager. There is one listener: the CPU whose page tables the manager fills.
  using RemapListener = void (*)(void* inst, const MemoryManager* detached);
  void SetReadRemapListener(RemapListener listener, void* inst);
  // Removes the listener when it is still the one registered with inst.
  void RemoveReadRemapListener(void* inst);

 private:
  void ReadRemapped() const {
    if (remapListener) remapListener(remapInst, nullptr);
  }

  ReadMemManager read;
  WriteMemManager write;
  RemapListener remapListener = nullptr;
  void* remapInst = nullptr;
};
