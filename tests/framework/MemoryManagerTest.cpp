/*
 * Checks a memory manager in which up to eight owners, numbered 0 to 7, lay memory or handlers
 * over the same 1 KB pages. The lowest number holding a page answers for it, and ReadBelow and
 * WriteBelow let an owner reach what lies under it. An owner must connect before it maps anything,
 * and unmapping or disconnecting brings the next owner back into view. The fixture supplies the
 * page tables itself, so tests can inspect the effective entries directly as well as through reads
 * and writes. Hand-written cases come first, then a random run against a simple model, then the
 * listener for read changes.
 */
#include "framework/MemoryManager.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace {

// 64 pages of 1024 bytes cover the 0x10000 bytes the fixture initialises.
constexpr uint32_t kPages = 64;

// Handlers tell which owner answered: the instance points at the owner's tag.
uint32_t TagRead(void* inst, uint32_t address) {
  // The sum depends on both owner and address, so a wrong instance or a wrong address gives a
  // wrong byte.
  return (*static_cast<uint8_t*>(inst) + address) & 0xFF;
}
void TagWrite(void* inst, uint32_t address, uint32_t data) {
  // The low three address bits pick one of eight bytes behind the tag. The tag in byte 0 stays
  // intact, which is why the rows have nine bytes.
  static_cast<uint8_t*>(inst)[1 + (address & 7)] = uint8_t(data);
}

class MemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mm.Init(0x10000, readPages, writePages));
    for (size_t i = 0; i < ram.size(); i++) ram[i] = uint8_t(i * 7 + 1);
  }

  // The tables are declared before the manager, so they are destroyed after it and stay valid for
  // its whole life.
  MemoryPage readPages[kPages];
  MemoryPage writePages[kPages];
  MemoryManager mm;
  std::array<uint8_t, 0x10000> ram;
  uint8_t tags[8][9] = {{0x10}, {0x20}, {0x30}, {0x40}, {0x50}, {0x60}, {0x70}, {0x80}};
};

TEST_F(MemoryManagerTest, FreshManagerReadsAllOnesAndIgnoresWrites) {
  for (uint32_t a : {0x0000u, 0x3FFu, 0x8000u, 0xFFFFu}) {
    EXPECT_EQ(mm.ReadByte(a), 0xFFu);
    mm.WriteByte(a, 0);
    // An unowned page is not empty: it points at a default handler, so func is 1 and accesses need
    // no special case.
    EXPECT_EQ(readPages[a >> 10].func, 1);
  }
}

// A high connect takes the lowest free number from 0 to 6, and a low one takes the highest free
// number from 7 to 1. Neither crosses into the end reserved for the other.
TEST_F(MemoryManagerTest, ConnectHandsOutIdsByPriority) {
  EXPECT_EQ(mm.Connect(tags[0], true), 0);
  EXPECT_EQ(mm.Connect(tags[1], true), 1);
  EXPECT_EQ(mm.Connect(tags[7], false), 7);
  EXPECT_EQ(mm.Connect(tags[6], false), 6);
  for (int i = 2; i <= 5; i++) EXPECT_EQ(mm.Connect(tags[i], true), i);
  // 0-6 taken: a high connect fails even though nothing else is free either.
  EXPECT_EQ(mm.Connect(nullptr, true), -1);
  EXPECT_EQ(mm.Connect(nullptr, false), -1);
  // Slot 0 free, 1-7 taken: a low connect still fails, a high one gets 0.
  EXPECT_TRUE(mm.Disconnect(0));
  EXPECT_EQ(mm.Connect(nullptr, false), -1);
  EXPECT_EQ(mm.Connect(nullptr, true), 0);
  // Slot 7 free, 0-6 taken: only a low connect gets it.
  EXPECT_TRUE(mm.Disconnect(7));
  EXPECT_EQ(mm.Connect(nullptr, true), -1);
  EXPECT_EQ(mm.Connect(nullptr, false), 7);
}

TEST_F(MemoryManagerTest, OverlayHandlerOverRamAndWhatLiesBelow) {
  ASSERT_EQ(mm.Connect(tags[7], false), 7);
  ASSERT_EQ(mm.Connect(tags[6], false), 6);
  ASSERT_TRUE(mm.MapReadMemory(7, 0, 0x10000, ram.data()));
  ASSERT_TRUE(mm.MapReadFunction(6, 0x8000, 0x400, TagRead));
  // 0x70 + 0x8001 keeps the low byte 0x71, while the memory underneath holds 0x08 there, so the
  // two sources cannot be confused.
  EXPECT_EQ(mm.ReadByte(0x8001), (0x70u + 0x8001) & 0xFF);
  EXPECT_EQ(mm.ReadByte(0x7FFF), ram[0x7FFF]);
  EXPECT_EQ(mm.ReadByte(0x8400), ram[0x8400]);
  // Owner 6 can read the memory its handler covers without unmapping itself.
  EXPECT_EQ(mm.ReadBelow(6, 0x8001), ram[0x8001]);
  EXPECT_EQ(readPages[0x20].func, 1);
  EXPECT_TRUE(mm.UnmapRead(6, 0x8000, 0x400));
  EXPECT_EQ(readPages[0x20].func, 0);  // memory again, not a handler
  // The revealed page must point 0x8000 into the buffer, not at its start, because owner 7 mapped
  // the whole range from address 0.
  EXPECT_EQ(readPages[0x20].memory, ram.data() + 0x8000);
  EXPECT_EQ(mm.ReadByte(0x8001), ram[0x8001]);
}

TEST_F(MemoryManagerTest, LowerIdWinsAndUnmapRevealsTheNextOwner) {
  uint8_t two[0x400], four[0x400];
  for (int i = 0; i < 0x400; i++) two[i] = 2, four[i] = 4;
  for (int i = 0; i <= 4; i++) ASSERT_EQ(mm.Connect(tags[i], true), i);
  ASSERT_TRUE(mm.MapReadMemory(2, 0x1000, 0x400, two));
  ASSERT_TRUE(mm.MapReadMemory(4, 0x1000, 0x400, four));
  EXPECT_EQ(mm.ReadByte(0x1000), 2u);
  EXPECT_EQ(mm.ReadBelow(2, 0x1000), 4u);
  // Owner 0 holds nothing here, which does not matter: the search starts at the next number, 1,
  // and stops at the first holder.
  EXPECT_EQ(mm.ReadBelow(0, 0x1000), 2u);  // from 0, the next owner down is 2
  EXPECT_TRUE(mm.UnmapRead(2, 0x1000, 0x400));
  EXPECT_EQ(mm.ReadByte(0x1000), 4u);
  EXPECT_TRUE(mm.UnmapRead(4, 0x1000, 0x400));
  EXPECT_EQ(mm.ReadByte(0x1000), 0xFFu);  // nobody below: the default handler
}

TEST_F(MemoryManagerTest, BottomOwnerKeepsItsPagesAndHasNothingBelow) {
  ASSERT_EQ(mm.Connect(tags[7], false), 7);
  ASSERT_TRUE(mm.MapReadMemory(7, 0, 0x10000, ram.data()));
  ASSERT_TRUE(mm.MapWriteMemory(7, 0, 0x10000, ram.data()));
  // The call reports success but leaves the mapping in place, as owner 7 is the base layer. The
  // read below still reaches its memory.
  EXPECT_TRUE(mm.UnmapRead(7, 0, 0x10000));
  EXPECT_EQ(mm.ReadByte(0x1234), ram[0x1234]);
  EXPECT_EQ(mm.ReadBelow(7, 0x1234), 0xFFu);
  // Writing the inverted byte guarantees a visible difference if the write got through to owner
  // 7's own memory.
  const uint8_t before = ram[0x1234];
  mm.WriteBelow(7, 0x1234, before ^ 0xFF);
  EXPECT_EQ(ram[0x1234], before);
  mm.WriteByte(0x1234, 0x5A);
  EXPECT_EQ(ram[0x1234], 0x5A);
}

TEST_F(MemoryManagerTest, WriteBelowReachesMemoryOrHandler) {
  ASSERT_EQ(mm.Connect(tags[7], false), 7);
  ASSERT_EQ(mm.Connect(tags[6], false), 6);
  ASSERT_EQ(mm.Connect(tags[5], false), 5);
  ASSERT_TRUE(mm.MapWriteMemory(7, 0, 0x10000, ram.data()));
  ASSERT_TRUE(mm.MapWriteFunction(6, 0xC000, 0x400, TagWrite));
  ASSERT_TRUE(mm.MapWriteFunction(5, 0xC000, 0x400, TagWrite));
  mm.WriteByte(0xC003, 0x11);
  EXPECT_EQ(tags[5][1 + 3], 0x11);
  // Each step goes down one layer: from 5 to the handler of 6, then from 6 to the memory of 7. The
  // written values differ, so it is clear which call reached which target.
  mm.WriteBelow(5, 0xC003, 0x22);
  EXPECT_EQ(tags[6][1 + 3], 0x22);
  mm.WriteBelow(6, 0xC003, 0x33);
  EXPECT_EQ(ram[0xC003], 0x33);
}

TEST_F(MemoryManagerTest, BadIdsAndRangesAreRefused) {
  ASSERT_EQ(mm.Connect(tags[7], false), 7);
  ASSERT_TRUE(mm.MapReadMemory(7, 0, 0x10000, ram.data()));
  for (int32_t id : {-1, 3, 8, 1000}) {  // 3 never connected
    SCOPED_TRACE(id);
    EXPECT_FALSE(mm.MapReadMemory(id, 0, 0x400, ram.data()));
    EXPECT_FALSE(mm.MapWriteFunction(id, 0, 0x400, TagWrite));
    EXPECT_FALSE(mm.UnmapRead(id, 0, 0x400));
    EXPECT_FALSE(mm.Disconnect(id));
    // ReadBelow needs a valid number but not a connected one. For 3 the next holder down is 7, so
    // its memory answers; the numbers outside 0 to 7 give 0xFF.
    EXPECT_EQ(mm.ReadBelow(id, 0), id == 3 ? ram[0] : 0xFFu);
    mm.WriteBelow(id, 0, 0);
  }
  EXPECT_FALSE(mm.MapReadMemory(7, 0xFC00, 0x800, ram.data()));   // runs past 64 KB
  // 0xFFFFFC00 + 0x800 wraps to 0x400, which would pass a check that only compares the 32-bit sum
  // with the size.
  EXPECT_FALSE(mm.MapReadMemory(7, 0xFFFFFC00, 0x800, ram.data()));  // wraps on 32 bits
  EXPECT_FALSE(mm.UnmapWrite(7, 0x10000, 0x400));
  EXPECT_EQ(mm.ReadBelow(0, 0x10000), 0xFFu);
  EXPECT_EQ(mm.ReadByte(0x10000), 0xFFu);
  mm.WriteByte(0x12345678, 0);
  EXPECT_EQ(readPages[0].memory, ram.data());  // nothing moved
}

TEST_F(MemoryManagerTest, InitWithOneTableIsRefused) {
  MemoryManager other;
  MemoryPage table[kPages];
  // The tables must be given as a pair or left out together. A refused Init leaves the manager
  // without usable slots, as the Connect below shows.
  EXPECT_FALSE(other.Init(0x10000, table, nullptr));
  EXPECT_FALSE(other.Init(0x10000, nullptr, table));
  EXPECT_EQ(other.Connect(nullptr, false), -1);  // not initialised
  EXPECT_TRUE(other.Init(0x10000));
  EXPECT_EQ(other.Connect(nullptr, false), 7);
  EXPECT_EQ(other.ReadByte(0x4000), 0xFFu);
}

TEST_F(MemoryManagerTest, DisconnectGivesEveryPageBack) {
  ASSERT_EQ(mm.Connect(tags[7], false), 7);
  ASSERT_EQ(mm.Connect(tags[0], true), 0);
  ASSERT_TRUE(mm.MapReadMemory(7, 0, 0x10000, ram.data()));
  ASSERT_TRUE(mm.MapReadFunction(0, 0, 0x10000, TagRead));
  ASSERT_TRUE(mm.MapWriteFunction(0, 0, 0x10000, TagWrite));
  // Nothing is unmapped beforehand, so Disconnect must release the pages itself.
  EXPECT_TRUE(mm.Disconnect(0));
  for (uint32_t p = 0; p < kPages; p++) {
    // Owner 7 had mapped only reads. The read pages return to its memory, while the write pages
    // have no owner left and fall back to the default handler.
    EXPECT_EQ(readPages[p].memory, ram.data() + p * 1024);
    EXPECT_EQ(writePages[p].func, 1);
  }
  EXPECT_EQ(mm.Connect(tags[0], true), 0);  // the slot is free again
}

// Random map and unmap sequences checked against the rule itself: at every page the lowest id
// that holds it is effective, and below id lies the lowest holder above id.
TEST_F(MemoryManagerTest, PrioritiesMatchABruteForceOracle) {
  // A null target means that the owner does not hold the page.
  struct Held {
    void* target = nullptr;
    uint8_t func = 0;
  };
  // Remembers what each owner holds on each page, with no notion of which is effective. Reads and
  // writes need separate models because they are mapped independently.
  struct Oracle {
    Held held[8][kPages];
  } read, write;
  // The fixed seed repeats the same sequence, so a failing step number can be reproduced.
  std::mt19937 rng(88);
  std::vector<std::array<uint8_t, 0x10000>> buffers(8);
  for (int o = 0; o < 8; o++)
    for (size_t i = 0; i < 0x10000; i++) buffers[o][i] = uint8_t(o * 31 + i * 3);
  for (int i = 0; i < 4; i++) ASSERT_EQ(mm.Connect(tags[i], true), i);
  // Low connects hand out the highest free number first, so counting down makes the loop index
  // match the number returned.
  for (int i = 7; i >= 4; i--) ASSERT_EQ(mm.Connect(tags[i], false), i);

  // Returns the lowest owner at or above from that holds the page, or -1. Starting at 0 gives the
  // effective owner, and starting at id + 1 gives what lies below id.
  auto expected = [](const Oracle& o, uint32_t page, int from) -> int {
    for (int id = from; id < 8; id++)
      if (o.held[id][page].target) return id;
    return -1;
  };
  auto check = [&](int step) {
    for (uint32_t p = 0; p < kPages; p++) {
      SCOPED_TRACE(testing::Message() << "step " << step << " page " << p);
      for (auto [oracle, pages] : {std::pair{&read, readPages}, std::pair{&write, writePages}}) {
        const int eff = expected(*oracle, p, 0);
        if (eff < 0) {
          ASSERT_EQ(pages[p].func, 1);
          // The default handler belongs to no owner, so its instance must be null.
          ASSERT_EQ(pages[p].inst, nullptr);
        } else {
          ASSERT_EQ(pages[p].target, oracle->held[eff][p].target);
          ASSERT_EQ(pages[p].func, oracle->held[eff][p].func);
          ASSERT_EQ(pages[p].inst, tags[eff]);
        }
      }
      const uint32_t a = p * 1024 + 5;
      // Stops before 7, which has nothing below it.
      for (int id = 0; id < 7; id++) {
        const int below = expected(read, p, id + 1);
        uint32_t want = 0xFF;
        if (below >= 0) {
          const Held& h = read.held[below][p];
          // A memory target is the start of its page, so offset 5 matches address a, whereas a
          // handler receives the full address.
          want = h.func ? TagRead(tags[below], a) : static_cast<uint8_t*>(h.target)[5];
        }
        ASSERT_EQ(mm.ReadBelow(id, a), want) << "below " << id;
      }
    }
  };

  for (int step = 0; step < 3000; step++) {
    const int id = int(rng() % 8);
    const bool isWrite = rng() % 2;
    const uint32_t first = rng() % kPages;
    // The count is limited to the pages left, at most eight. From page 63 it is always 1, so no
    // range runs past the end and every call must succeed.
    const uint32_t count = 1 + rng() % std::min<uint32_t>(8, kPages - first);
    const uint32_t address = first * 1024, length = count * 1024;
    Oracle& o = isWrite ? write : read;
    switch (rng() % 3) {
      case 0: {  // memory
        // Offsetting by the first page gives a page the same part of the owner's buffer however it
        // was mapped.
        uint8_t* mem = buffers[id].data() + first * 1024;
        ASSERT_TRUE(isWrite ? mm.MapWriteMemory(id, address, length, mem)
                            : mm.MapReadMemory(id, address, length, mem));
        for (uint32_t i = 0; i < count; i++) o.held[id][first + i] = {mem + i * 1024, 0};
        break;
      }
      case 1:  // handler
        ASSERT_TRUE(isWrite ? mm.MapWriteFunction(id, address, length, TagWrite)
                            : mm.MapReadFunction(id, address, length, TagRead));
        for (uint32_t i = 0; i < count; i++)
          o.held[id][first + i] = {
              isWrite ? reinterpret_cast<void*>(TagWrite) : reinterpret_cast<void*>(TagRead), 1};
        break;
      default:
        ASSERT_TRUE(isWrite ? mm.UnmapWrite(id, address, length)
                            : mm.UnmapRead(id, address, length));
        // The model has to copy the exception for owner 7, whose unmap succeeds without giving up
        // any page.
        if (id != 7)
          for (uint32_t i = 0; i < count; i++) o.held[id][first + i] = {};
        break;
    }
    // A full check visits all pages and owners, so it runs on every tenth step and then on each of
    // the last 99.
    if (step % 10 == 0 || step > 2900) check(step);
    // An ASSERT inside the lambda leaves only the lambda, so the loop needs its own exit to stop
    // at the first mismatch.
    if (HasFatalFailure()) return;
  }
}

}  // namespace

namespace {

struct RemapCounter {
  // One callback carries two messages: a null manager means the read pages changed, and a non-null
  // one names the manager that stops reporting.
  static void Listen(void* inst, const MemoryManager* detached) {
    auto* self = static_cast<RemapCounter*>(inst);
    if (detached) self->detachedFrom = detached;
    else ++self->remaps;
  }
  int remaps = 0;
  const MemoryManager* detachedFrom = nullptr;
};

// The CPU drops its fetch window on every change of the read pages; it must hear of each one
// and be told when the manager no longer reports to it.
TEST_F(MemoryManagerTest, RemapListenerHearsEveryReadChangeAndItsDetachment) {
  RemapCounter cpu;
  mm.SetReadRemapListener(RemapCounter::Listen, &cpu);
  const int32_t id = mm.Connect(tags[7], false);
  const int32_t top = mm.Connect(tags[1], true);
  // Connecting alone changes no page, so it must not notify.
  EXPECT_EQ(cpu.remaps, 0);
  mm.MapReadMemory(id, 0, 0x10000, ram.data());
  mm.MapReadFunction(top, 0x8000, 0x400, TagRead);
  mm.UnmapRead(top, 0x8000, 0x400);
  mm.MapReadFunction(top, 0x8000, 0x400, TagRead);
  mm.Disconnect(top);
  // Two maps, one unmap, another map and the Disconnect make five. Each call counts once however
  // many pages it covers: the first one maps 64.
  EXPECT_EQ(cpu.remaps, 5);
  mm.MapWriteMemory(id, 0, 0x10000, ram.data());  // writes never touch the fetch window
  EXPECT_EQ(cpu.remaps, 5);

  RemapCounter other;
  // Removal must match the registered instance. Otherwise one listener could silence another, and
  // the next map would leave the count at 5.
  mm.RemoveReadRemapListener(&other);  // not registered: nothing changes
  mm.MapReadMemory(id, 0, 0x400, ram.data());
  EXPECT_EQ(cpu.remaps, 6);
  mm.SetReadRemapListener(RemapCounter::Listen, &other);
  EXPECT_EQ(cpu.detachedFrom, &mm);  // replaced: the first listener forgets the manager
  mm.MapReadMemory(id, 0, 0x400, ram.data());
  EXPECT_EQ(cpu.remaps, 6);
  // Only the map made after the replacement reaches the new listener.
  EXPECT_EQ(other.remaps, 1);

  // Held on the heap so that the test decides when the destructor runs.
  auto closing = std::make_unique<MemoryManager>();
  // Kept only to compare addresses; it is not dereferenced once the manager is gone.
  const MemoryManager* gone = closing.get();
  closing->SetReadRemapListener(RemapCounter::Listen, &other);
  closing.reset();  // destroyed: its listener forgets it
  EXPECT_EQ(other.detachedFrom, gone);
}

}  // namespace
