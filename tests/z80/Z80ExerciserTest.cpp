// The CP/M instruction exercisers on CZ80 over MemoryManager and IOBus. Each group prints its
// name and "OK" or "ERROR"; the groups that fail are exactly those that exercise a result of this
// CPU that differs, by design, from the data sheet's Z80. Every other group must pass.
//
// Each run also folds the CPU's state block (registers, resolved flags, R, the clock) after
// every slice into one hash. The expected hashes were taken from the interpreter before its run
// loops and dispatch were merged into one; any later change to the core must reproduce every
// state of both runs bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "CpmHarness.h"

namespace {

struct Groups {
  std::set<std::string> passed, failed;
};

// Splits the console output into groups: "name.....  OK" or "name.....  ERROR **** ...".
Groups Parse(const std::string& output) {
  Groups g;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    std::erase(line, '\r');
    size_t ok = line.find("  OK");
    size_t error = line.find("  ERROR");
    size_t cut = std::min(ok, error);
    if (cut == std::string::npos) continue;
    std::string name = line.substr(0, cut);
    while (!name.empty() && name.back() == '.') name.pop_back();
    (error < ok ? g.failed : g.passed).insert(name);
  }
  return g;
}

struct ExerciserRun {
  Groups groups;
  uint64_t stateHash;
};

ExerciserRun RunExerciser(const char* file) {
  CpmHarness cpm;
  EXPECT_TRUE(cpm.Load(std::string(TARVOLIN_TESTDATA_DIR "/z80/") + file));
  uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
  uint8_t block[CZ80::kStateSize];
  // The whole run is about 46 billion clocks of this CPU.
  int64_t ran = 0;
  while (!cpm.AtWarmBoot() && ran < 80'000'000'000LL) {
    ran += cpm.RunClocks(4'000'000);
    cpm.cpu.StoreState(block);
    for (uint8_t b : block) hash = (hash ^ b) * 1099511628211ull;
  }
  EXPECT_TRUE(cpm.AtWarmBoot()) << cpm.Output();
  EXPECT_NE(cpm.Output().find("Tests complete"), std::string::npos) << cpm.Output();
  return {Parse(cpm.Output()), hash};
}

constexpr size_t kGroups = 67;

TEST(Z80Exerciser, ZexdocFailsOnlyTheGroupOfDaaAndCcf) {
  const ExerciserRun run = RunExerciser("zexdoc.com");
  const Groups& g = run.groups;
  const std::set<std::string> expected = {
      // DAA works in two steps: with N = 1 the second step tests the value after the first
      // (9Ah gives 94h with C clear, the chip gives 34h with C set); CCF leaves H unchanged
      // (the chip copies the old carry into H). This group tests H and C.
      "<daa,cpl,scf,ccf>",
  };
  EXPECT_EQ(g.failed, expected);
  EXPECT_EQ(g.passed.size() + g.failed.size(), kGroups);
  EXPECT_EQ(run.stateHash, 0xB2D2A689D273A64Cull);
}

// zexall also checks the undocumented bits 3 and 5 of F, and S and P/V after BIT.
TEST(Z80Exerciser, ZexallFailsOnlyTheGroupsOfThisCpusOwnFlagResults) {
  const ExerciserRun run = RunExerciser("zexall.com");
  const Groups& g = run.groups;
  const std::set<std::string> expected = {
      // ADD HL/IX/IY,rr leaves bits 3 and 5 unchanged (the chip takes them from the high byte
      // of the result).
      "add hl,<bc,de,hl,sp>",
      "add ix,<bc,de,ix,sp>",
      "add iy,<bc,de,iy,sp>",
      // BIT keeps P/V (the chip sets it like Z); for BIT n,(IX+d) bits 3/5 come from the tested
      // byte (the chip: from the high byte of IX+d).
      "bit n,(<ix,iy>+1)",
      // BIT keeps P/V; for BIT n,(HL) bits 3/5 come from the tested byte (the chip: from an
      // internal address latch, which this CPU does not have).
      "bit n,<b,c,d,e,h,l,(hl),a>",
      // CPI/CPD take bits 3/5 from A - (HL) (the chip: bit 3 and bit 1 of A - (HL) - H).
      "cpd<r>",
      "cpi<r>",
      // As in zexdoc, plus CPL, SCF and CCF leaving bits 3/5 unchanged (the chip: from A).
      "<daa,cpl,scf,ccf>",
      // LDI/LDD leave bits 3/5 unchanged (the chip: bits 3 and 1 of A + the moved byte).
      // "ldd<r> (1)" passes all the same: it moves 68h with A = 68h, and D0h has bits 3 and 1
      // clear, like bits 3/5 of F, which its vectors never set.
      "ldd<r> (2)",
      "ldi<r> (1)",
      "ldi<r> (2)",
  };
  EXPECT_EQ(g.failed, expected);
  EXPECT_EQ(g.passed.size() + g.failed.size(), kGroups);
  EXPECT_EQ(run.stateHash, 0x5C9EE165A2F84AB6ull);
}

}  // namespace
