// The instruction set: effects, flags and this machine's clock counts, a table per group.
#include <string>
#include <vector>

#include "Z80Fixture.h"

namespace {

// Executes instructions one at a time on a CPU with flat RAM and compares registers, flags,
// memory, port traffic and clock counts with values written out by hand. Most tests follow one
// path: Fresh clears RAM, resets the CPU and places the code at 0000h, the test then loads AF
// through SetAF and the other registers directly, and Step runs the code and returns its clocks.
// The order matters, because a reset after the registers are set would wipe them. The one-letter
// constants are the bit masks of F, so expected flags read as sums of names.
constexpr uint8_t S = 0x80, Z = 0x40, Y = 0x20, H = 0x10, X = 0x08, P = 0x04, N = 0x02, C = 0x01;

class Z80Instructions : public Z80Fixture {
 protected:
  // A fresh CPU and zeroed RAM with the bytes at 0000h.
  void Fresh(std::initializer_list<uint8_t> bytes) {
    // The bytes are cleared in place because the memory manager was given ram.data() in the
    // fixture. Giving the vector a new buffer would leave the CPU working on memory that the test
    // no longer sees.
    std::fill(ram.begin(), ram.end(), 0);
    // The reset comes before Load, which sets the PC, and before the registers a test sets. It
    // also keeps results of one table row from reaching the next, since all rows of a test share
    // one CPU.
    CZ80::Reset(&cpu, 0, 0);
    Load(0, bytes);
  }
};

// Every clock group, with its prefixed and conditional variants. The CPU starts from reset:
// all registers 0, F 0 (so NZ, NC, PO and P hold), RAM 0.
TEST_F(Z80Instructions, ClockCountsOfEveryGroup) {
  // A row that gives no bc runs with BC = 0, and that choice matters for counting instructions.
  // DJNZ then takes B from 0 to FFh and jumps (10 clocks), while bc = 0100h takes B from 1 to 0
  // and falls through (5 clocks). Likewise LDIR with BC = 0 goes to FFFFh and repeats, and with BC
  // = 1 it ends.
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t clocks;
    uint16_t bc = 0;
  };
  // One row is one call of Step, not always one instruction. EI runs together with the instruction
  // after it, so "EI then NOP" costs 4 + 4 = 8, and a DD in front of an ED instruction adds its 4
  // clocks to that instruction: 4 + 8 = 12 for NEG.
  const Row rows[] = {
      {"NOP", {0x00}, 4},
      {"LD B,C", {0x41}, 4},
      {"LD B,n", {0x06, 0x12}, 7},
      {"LD B,(HL)", {0x46}, 7},
      {"LD (HL),B", {0x70}, 7},
      {"LD (HL),n", {0x36, 0x12}, 11},
      {"LD A,(BC)", {0x0A}, 7},
      {"LD (DE),A", {0x12}, 7},
      {"LD A,(nn)", {0x3A, 0x00, 0x80}, 13},
      {"LD (nn),A", {0x32, 0x00, 0x80}, 13},
      {"LD BC,nn", {0x01, 0x34, 0x12}, 10},
      {"LD HL,(nn)", {0x2A, 0x00, 0x80}, 22},
      {"LD (nn),HL", {0x22, 0x00, 0x80}, 22},
      {"LD SP,HL", {0xF9}, 6},
      {"PUSH BC", {0xC5}, 11},
      {"POP BC", {0xC1}, 10},
      {"EX DE,HL", {0xEB}, 4},
      {"EX AF,AF'", {0x08}, 4},
      {"EXX", {0xD9}, 4},
      {"EX (SP),HL", {0xE3}, 19},
      {"ADD A,B", {0x80}, 4},
      {"ADD A,(HL)", {0x86}, 7},
      {"ADD A,n", {0xC6, 0x01}, 7},
      {"INC B", {0x04}, 4},
      {"DEC (HL)", {0x35}, 11},
      {"DAA", {0x27}, 4},
      {"CPL", {0x2F}, 4},
      {"SCF", {0x37}, 4},
      {"CCF", {0x3F}, 4},
      {"RLCA", {0x07}, 4},
      {"RRA", {0x1F}, 4},
      {"ADD HL,BC", {0x09}, 11},
      {"INC BC", {0x03}, 6},
      {"DEC SP", {0x3B}, 6},
      {"JP nn", {0xC3, 0x00, 0x80}, 10},
      {"JP NZ,nn taken", {0xC2, 0x00, 0x80}, 10},
      {"JP Z,nn not taken", {0xCA, 0x00, 0x80}, 10},
      {"JP (HL)", {0xE9}, 4},
      {"JR e", {0x18, 0x10}, 12},
      {"JR NZ,e taken", {0x20, 0x10}, 12},
      {"JR C,e not taken", {0x38, 0x10}, 7},
      {"DJNZ taken", {0x10, 0x10}, 10},
      {"DJNZ not taken", {0x10, 0x10}, 5, 0x0100},
      {"CALL nn", {0xCD, 0x00, 0x80}, 17},
      {"CALL NC,nn taken", {0xD4, 0x00, 0x80}, 17},
      {"CALL Z,nn not taken", {0xCC, 0x00, 0x80}, 10},
      {"RET", {0xC9}, 4},
      {"RET NZ taken", {0xC0}, 4},
      {"RET Z not taken", {0xC8}, 4},
      {"RST 38h", {0xFF}, 4},
      {"IN A,(n)", {0xDB, 0x10}, 11},
      {"OUT (n),A", {0xD3, 0x10}, 11},
      {"DI", {0xF3}, 4},
      {"EI then NOP", {0xFB, 0x00}, 8},
      {"RLC B", {0xCB, 0x00}, 8},
      {"BIT 0,B", {0xCB, 0x40}, 8},
      {"SET 7,A", {0xCB, 0xFF}, 8},
      {"RLC (HL)", {0xCB, 0x06}, 15},
      {"BIT 0,(HL)", {0xCB, 0x46}, 12},
      {"RES 0,(HL)", {0xCB, 0x86}, 15},
      {"LD B,(IX+d)", {0xDD, 0x46, 0x05}, 23},
      {"LD (IY+d),B", {0xFD, 0x70, 0x05}, 23},
      {"ADD A,(IX+d)", {0xDD, 0x86, 0x05}, 23},
      {"LD (IX+d),n", {0xDD, 0x36, 0x05, 0x12}, 24},
      {"INC (IX+d)", {0xDD, 0x34, 0x05}, 27},
      {"DEC (IY+d)", {0xFD, 0x35, 0x05}, 27},
      {"RLC (IX+d)", {0xDD, 0xCB, 0x05, 0x06}, 19},
      {"BIT 0,(IX+d)", {0xDD, 0xCB, 0x05, 0x46}, 16},
      {"RLC (IX+d),B form", {0xDD, 0xCB, 0x05, 0x00}, 12},
      {"LD IX,(nn)", {0xDD, 0x2A, 0x00, 0x80}, 26},
      {"LD (nn),IY", {0xFD, 0x22, 0x00, 0x80}, 26},
      {"LD IX,nn", {0xDD, 0x21, 0x34, 0x12}, 14},
      {"PUSH IX", {0xDD, 0xE5}, 15},
      {"JP (IX)", {0xDD, 0xE9}, 8},
      {"ADD IX,BC", {0xDD, 0x09}, 15},
      {"LD B,IXH", {0xDD, 0x44}, 8},
      {"LD IYL,n", {0xFD, 0x2E, 0x12}, 11},
      {"DD before NOP", {0xDD, 0x00}, 8},
      {"DD before ED NEG", {0xDD, 0xED, 0x44}, 12},
      {"IN B,(C)", {0xED, 0x40}, 12},
      {"OUT (C),B", {0xED, 0x41}, 12},
      {"ADC HL,BC", {0xED, 0x4A}, 15},
      {"SBC HL,SP", {0xED, 0x72}, 15},
      {"LD (nn),DE", {0xED, 0x53, 0x00, 0x80}, 20},
      {"LD SP,(nn)", {0xED, 0x7B, 0x00, 0x80}, 20},
      {"NEG", {0xED, 0x44}, 8},
      {"NEG alias ED 7C", {0xED, 0x7C}, 8},
      {"RETN", {0xED, 0x45}, 14},
      {"RETI", {0xED, 0x4D}, 14},
      {"IM 2", {0xED, 0x5E}, 8},
      {"LD I,A", {0xED, 0x47}, 9},
      {"LD A,R", {0xED, 0x5F}, 9},
      {"RRD", {0xED, 0x67}, 18},
      {"RLD", {0xED, 0x6F}, 18},
      {"LDI", {0xED, 0xA0}, 16},
      {"LDD", {0xED, 0xA8}, 16},
      {"CPI", {0xED, 0xA1}, 16},
      {"IND", {0xED, 0xAA}, 16},
      {"OUTI", {0xED, 0xA3}, 16},
      {"LDIR repeating", {0xED, 0xB0}, 21},
      {"LDIR last", {0xED, 0xB0}, 16, 0x0001},
      {"LDDR repeating", {0xED, 0xB8}, 21},
      {"CPIR repeating", {0xED, 0xB1}, 16},
      {"CPDR last", {0xED, 0xB9}, 16, 0x0001},
      {"INIR repeating", {0xED, 0xB2}, 16},
      {"OTDR repeating", {0xED, 0xBB}, 16},
      {"undefined ED 00", {0xED, 0x00}, 8},
      {"undefined ED 77", {0xED, 0x77}, 8},
      {"undefined ED 80", {0xED, 0x80}, 8},
      {"undefined ED FF", {0xED, 0xFF}, 8},
  };
  // With all registers 0, operands through HL, BC or DE lie at 0000h, on the opcode itself. That
  // does no harm here, because the opcode has been fetched by then and nothing but the clock count
  // is checked. CPIR relies on it: A = 0 differs from the EDh at 0000h, so it finds no match and
  // repeats.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::fill(ram.begin(), ram.end(), 0);
    CZ80::Reset(&cpu, 0, 0);
    // The bytes of a row are in a vector, which cannot be passed on as the initializer list that
    // Fresh and Load take. The tables therefore copy the code into RAM by hand, and the PC stays
    // at the 0000h that the reset gave it.
    for (size_t k = 0; k < row.bytes.size(); ++k) ram[k] = row.bytes[k];
    cpu.regs.bc = row.bc;
    EXPECT_EQ(Step(), row.clocks);
  }
}

// The eight ALU operations, each row run through every operand form: r, n, (HL), (IX+d),
// (IY+d), IXL. The forms must agree on A and F (bits 3 and 5 included) and differ only in
// clocks.
TEST_F(Z80Instructions, AluOperationsInEveryOperandForm) {
  // The carry field is the whole F before the instruction, so the other flags start clear. The f
  // field is the whole F afterwards, and a flag left out of it is expected to be 0.
  struct Row {
    const char* name;
    uint8_t op;  // the A,B form
    uint8_t a, b, carry, result, f;
  };
  // CP takes bits 3 and 5 from the operand, and two rows tell this apart from taking them from the
  // difference. 80h - 01h is 7Fh, which has both bits set, yet F shows neither because 01h has
  // neither. 00h - FFh is 01h, which has neither, yet F shows both because FFh has both.
  const Row rows[] = {
      {"ADD", 0x80, 0x12, 0x34, 0, 0x46, 0x00},
      {"ADD half carry", 0x80, 0x0F, 0x01, 0, 0x10, H},
      {"ADD overflow", 0x80, 0x7F, 0x01, 0, 0x80, S | H | P},
      {"ADD carry to zero", 0x80, 0xFF, 0x01, 0, 0x00, Z | H | C},
      {"ADD overflow to zero", 0x80, 0x80, 0x80, 0, 0x00, Z | P | C},
      {"ADD ignores carry in", 0x80, 0x28, 0x00, 1, 0x28, Y | X},
      {"ADC carry in to zero", 0x88, 0xFF, 0x00, 1, 0x00, Z | H | C},
      {"ADC carry in overflows", 0x88, 0x7F, 0x00, 1, 0x80, S | H | P},
      {"ADC carry in half", 0x88, 0x0E, 0x01, 1, 0x10, H},
      {"ADC no carry", 0x88, 0x12, 0x34, 0, 0x46, 0x00},
      {"SUB", 0x90, 0x34, 0x12, 0, 0x22, Y | N},
      {"SUB half borrow", 0x90, 0x10, 0x01, 0, 0x0F, H | X | N},
      {"SUB overflow", 0x90, 0x80, 0x01, 0, 0x7F, Y | H | X | P | N},
      {"SUB borrow", 0x90, 0x00, 0x01, 0, 0xFF, S | Y | H | X | N | C},
      {"SUB to zero", 0x90, 0x55, 0x55, 0, 0x00, Z | N},
      {"SBC 0-0-1", 0x98, 0x00, 0x00, 1, 0xFF, S | Y | H | X | N | C},
      {"SBC overflow by carry", 0x98, 0x80, 0x00, 1, 0x7F, Y | H | X | P | N},
      {"SBC to zero by carry", 0x98, 0x10, 0x0F, 1, 0x00, Z | H | N},
      {"SBC no carry", 0x98, 0x34, 0x12, 0, 0x22, Y | N},
      {"AND", 0xA0, 0xF0, 0x3C, 1, 0x30, Y | H | P},
      {"AND to zero", 0xA0, 0x0F, 0xF0, 0, 0x00, Z | H | P},
      {"XOR", 0xA8, 0xFF, 0x0F, 1, 0xF0, S | Y | P},
      {"XOR to zero", 0xA8, 0x5A, 0x5A, 0, 0x00, Z | P},
      {"OR", 0xB0, 0x80, 0x28, 1, 0xA8, S | Y | X},
      {"OR zero", 0xB0, 0x00, 0x00, 0, 0x00, Z | P},
      {"CP: bits 3 and 5 from the operand", 0xB8, 0x10, 0x28, 0, 0x10, S | Y | H | X | N | C},
      {"CP equal", 0xB8, 0x42, 0x42, 1, 0x42, Z | N},
      {"CP overflow", 0xB8, 0x80, 0x01, 0, 0x80, H | P | N},
      {"CP borrow", 0xB8, 0x00, 0xFF, 0, 0x00, Y | H | X | N | C},
  };
  struct Form {
    const char* name;
    int32_t clocks;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Bits 3 to 5 of the opcode choose the operation in every form, so the other forms can be
    // built from the A,B one. SUB is 90h, which leaves y = 10h: the immediate form is C6h | 10h =
    // D6h, the (HL) form 96h, and the L form 95h, which means IXL after DD.
    const uint8_t y = row.op & 0x38;
    const std::vector<uint8_t> forms[] = {
        {row.op},                               // A,B
        {uint8_t(0xC6 | y)},                    // A,n (n follows)
        {uint8_t(0x86 | y)},                    // A,(HL)
        {0xDD, uint8_t(0x86 | y), 0x10},        // A,(IX+10h)
        {0xFD, uint8_t(0x86 | y), 0xF0},        // A,(IY-10h)
        {0xDD, uint8_t(0x85 | y)},              // A,IXL
    };
    // The clocks stand in the order of the forms above and depend on the form alone, not on the
    // operation. A new form needs an entry in both arrays and a higher loop limit.
    const int32_t clocks[] = {4, 7, 7, 23, 23, 8};
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(k);
      std::fill(ram.begin(), ram.end(), 0);
      CZ80::Reset(&cpu, 0, 0);
      std::vector<uint8_t> bytes = forms[k];
      // The immediate is the operand of the row, so it cannot be part of the fixed form and is
      // appended as the byte after the opcode.
      if (k == 1) bytes.push_back(row.b);
      for (size_t i = 0; i < bytes.size(); ++i) ram[i] = bytes[i];
      // SetAF writes F whole through the state block and puts the PC back, so the instruction at
      // 0000h is still the next one to run.
      SetAF(uint32_t(row.a) << 8 | row.carry);
      cpu.regs.bc = uint32_t(row.b) << 8;
      // All memory forms must read the same operand. HL points to 4000h, IY - 10h = 4010h - 10h is
      // 4000h too, and IX + 10h = 40F0h + 10h is 4100h, so the value is stored at both addresses.
      cpu.regs.hl = 0x4000;
      ram[0x4000] = row.b;
      ram[0x4100] = row.b;
      cpu.regs.iy = 0x4010;
      // In the last form IX is the operand and not an address: its low half holds b, its high half
      // is 0.
      cpu.regs.ix = k == 5 ? row.b : 0x40F0;
      EXPECT_EQ(Step(), clocks[k]);
      EXPECT_EQ(A(), row.result);
      EXPECT_EQ(F(), row.f);
    }
  }
}

// INC and DEC on a register, (HL), (IX+d) and IXH: C is kept, H and P/V as the result says.
TEST_F(Z80Instructions, IncDecFlagsInEveryOperandForm) {
  struct Row {
    const char* name;
    bool dec;
    uint8_t value, carry, result, f;
  };
  // The carry before the instruction is set in some rows and clear in others, and the expected F
  // repeats it each time. INC FFh gives 00h with C still set from before, and INC 7Fh gives 80h
  // with P/V set and C still clear.
  const Row rows[] = {
      {"INC 00", false, 0x00, 0, 0x01, 0x00},
      {"INC 0F half carry, C kept", false, 0x0F, 1, 0x10, H | C},
      {"INC 7F overflow", false, 0x7F, 0, 0x80, S | H | P},
      {"INC FF to zero, C kept", false, 0xFF, 1, 0x00, Z | H | C},
      {"INC 27 bits 3 and 5", false, 0x27, 0, 0x28, Y | X},
      {"DEC 01 to zero", true, 0x01, 0, 0x00, Z | N},
      {"DEC 10 half borrow, C kept", true, 0x10, 1, 0x0F, H | X | N | C},
      {"DEC 80 overflow", true, 0x80, 0, 0x7F, Y | H | X | P | N},
      {"DEC 00 wraps, C kept", true, 0x00, 1, 0xFF, S | Y | H | X | N | C},
      {"DEC 29", true, 0x29, 0, 0x28, Y | X | N},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // INC and DEC of the same operand differ in bit 0 of the opcode alone: 14h is INC D and 15h is
    // DEC D.
    const uint8_t d = row.dec ? 1 : 0;
    const std::vector<uint8_t> forms[] = {
        {uint8_t(0x14 | d)},           // INC/DEC D
        {uint8_t(0x34 | d)},           // (HL)
        {0xDD, uint8_t(0x34 | d), 0x7F},  // (IX+7Fh)
        {0xFD, uint8_t(0x24 | d)},     // IYH
    };
    const int32_t clocks[] = {4, 11, 27, 8};
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      Fresh({});
      for (size_t i = 0; i < forms[k].size(); ++i) ram[i] = forms[k][i];
      SetAF(row.carry);
      cpu.regs.de = uint32_t(row.value) << 8;
      cpu.regs.hl = 0x5000;
      ram[0x5000] = row.value;
      // The displacement 7Fh is the largest positive one: 4F81h + 7Fh = 5000h, the same byte that
      // HL points to.
      cpu.regs.ix = 0x5000 - 0x7F;
      // The low half 33h is there to show that an operation on IYH does not spill into IYL, for
      // example when FFh wraps to 00h.
      cpu.regs.iy = uint32_t(row.value) << 8 | 0x33;
      EXPECT_EQ(Step(), clocks[k]);
      // The results stand in the order of the forms, so k picks the place to look at. Both memory
      // forms work on 5000h, which is why that byte appears twice.
      const uint32_t got[] = {cpu.regs.de >> 8, ram[0x5000], ram[0x5000], cpu.regs.iy >> 8};
      EXPECT_EQ(got[k], row.result);
      EXPECT_EQ(F(), row.f);
      if (k == 3) {
        EXPECT_EQ(cpu.regs.iy & 0xFF, 0x33u);
      }
    }
  }
}

// CB rotates and shifts on a register, on (HL) and on (IX+d); the register form of DD CB d op
// acts on the register alone and leaves memory untouched.
TEST_F(Z80Instructions, RotatesAndShiftsInEveryForm) {
  struct Row {
    const char* name;
    uint8_t y;  // RLC RRC RL RR SLA SRA SLL SRL
    uint8_t value, carry, result, f;
  };
  // The parity flag counts the ones of the result. SLA C1h gives 82h with two ones, so P is set,
  // while RL 80h with the carry set gives 01h with a single one, so P is clear. The bit that is
  // shifted out becomes C.
  const Row rows[] = {
      {"RLC", 0, 0x81, 0, 0x03, P | C},
      {"RRC", 1, 0x01, 0, 0x80, S | C},
      {"RL uses the old carry", 2, 0x80, 1, 0x01, C},
      {"RL to zero", 2, 0x80, 0, 0x00, Z | P | C},
      {"RR uses the old carry", 3, 0x01, 1, 0x80, S | C},
      {"SLA", 4, 0xC1, 0, 0x82, S | P | C},
      {"SRA keeps bit 7", 5, 0x81, 0, 0xC0, S | P | C},
      {"SLL puts 1 in bit 0", 6, 0x40, 0, 0x81, S | P},
      {"SRL to zero, carry out", 7, 0x01, 1, 0x00, Z | P | C},
      {"SRL", 7, 0x80, 0, 0x40, 0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row number of the operation goes into bits 3 to 5 of the opcode and the operand code
    // into bits 0 to 2. SRL is 7, so op is 38h, and CB 3Bh is SRL E.
    const uint8_t op = uint8_t(row.y << 3);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      // Each form needs its own fresh start, because the (HL) and (IX+d) forms overwrite the byte
      // at 6000h that the next form starts from.
      Fresh({});
      const std::vector<uint8_t> forms[] = {
          {0xCB, uint8_t(op | 3)},        // E
          {0xCB, uint8_t(op | 6)},        // (HL)
          {0xDD, 0xCB, 0x80, uint8_t(op | 6)},  // (IX-80h)
          {0xFD, 0xCB, 0x02, uint8_t(op | 3)},  // register form: E alone
      };
      for (size_t i = 0; i < forms[k].size(); ++i) ram[i] = forms[k][i];
      SetAF(row.carry);
      cpu.regs.de = row.value;
      // All addresses meet at 6000h: IX - 80h = 6080h - 80h with the most negative displacement,
      // and IY + 2 = 5FFEh + 2. The register form computes no visible access there, but a write
      // through IY + 2 would hit exactly this byte.
      cpu.regs.hl = 0x6000;
      cpu.regs.ix = 0x6080;
      cpu.regs.iy = 0x5FFE;
      ram[0x6000] = row.value;
      const int32_t clocks[] = {8, 15, 19, 12};
      EXPECT_EQ(Step(), clocks[k]);
      EXPECT_EQ(F(), row.f);
      if (k == 0 || k == 3) {
        EXPECT_EQ(cpu.regs.de, row.result);
        // For the plain register form and for FD CB d op with a register code, memory must still
        // hold the value from before. The expected DE also proves that D stayed 0, as the whole
        // pair is compared.
        EXPECT_EQ(ram[0x6000], row.value);
      } else {
        EXPECT_EQ(ram[0x6000], row.result);
      }
    }
  }
}

// RLCA and its kin change only H, N and C (and bits 3 and 5 from the new A).
TEST_F(Z80Instructions, AccumulatorRotatesKeepSZP) {
  struct Row {
    uint8_t op, a, f, result, fAfter;
  };
  // The incoming F is chosen so that flags derived from the result would show. RLCA turns 81h into
  // 03h, yet S and Z stay set from before. RRA of 50h with C set gives A8h: the old carry enters
  // bit 7, the 0 from bit 0 clears C, and bits 3 and 5 of A8h are both set.
  const Row rows[] = {
      {0x07, 0x81, S | Z | H | P | N, 0x03, S | Z | P | C},  // RLCA
      {0x0F, 0x01, 0x00, 0x80, C},                           // RRCA
      {0x17, 0x80, C, 0x01, C},                              // RLA: old carry into bit 0
      {0x1F, 0x01, 0x00, 0x00, C},                           // RRA
      {0x1F, 0x50, C, 0xA8, Y | X},                          // RRA: bits 3/5 from the new A
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    Fresh({row.op});
    SetAF(uint32_t(row.a) << 8 | row.f);
    EXPECT_EQ(Step(), 4);
    EXPECT_EQ(A(), row.result);
    EXPECT_EQ(F(), row.fAfter);
  }
}

// BIT: Z from the bit, S only for bit 7 set, H set, N clear, P/V and C kept, bits 3/5 from the
// tested byte. RES and SET change no flag.
TEST_F(Z80Instructions, BitResSet) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t value, f, fAfter, result;
  };
  // The result field is the operand after the instruction. For BIT it equals the value before,
  // which checks that a test does not write anything different back.
  const Row rows[] = {
      {"BIT 0,B set", {0xCB, 0x40}, 0x01, 0x00, H, 0x01},
      {"BIT 1,B clear keeps P/V and C", {0xCB, 0x48}, 0x01, P | C, Z | H | P | C, 0x01},
      {"BIT 7,B set gives S", {0xCB, 0x78}, 0x80, N, S | H, 0x80},
      {"BIT 7,B clear", {0xCB, 0x78}, 0x7F, S, Z | H | Y | X, 0x7F},
      {"BIT 3,B bits 3/5 from the byte", {0xCB, 0x58}, 0x28, 0x00, H | Y | X, 0x28},
      {"BIT 6,(HL)", {0xCB, 0x76}, 0x40, 0x00, H, 0x40},
      {"BIT 2,(IX+d) clear", {0xDD, 0xCB, 0x01, 0x56}, 0x00, C, Z | H | C, 0x00},
      {"RES 7,B keeps F", {0xCB, 0xB8}, 0xFF, S | N | C, S | N | C, 0x7F},
      {"SET 0,B keeps F", {0xCB, 0xC0}, 0x00, Z | P, Z | P, 0x01},
      {"SET 5,(HL)", {0xCB, 0xEE}, 0x00, 0x00, 0x00, 0x20},
      {"RES 1,(IY+d)", {0xFD, 0xCB, 0xFF, 0x8E}, 0xFF, H, H, 0xFD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh({});
    for (size_t i = 0; i < row.bytes.size(); ++i) ram[i] = row.bytes[i];
    SetAF(row.f);
    cpu.regs.bc = uint32_t(row.value) << 8;
    // The three memory forms reach the same byte: HL = 7000h, IX + 1 = 6FFFh + 1, and IY + FFh =
    // 7001h - 1, as the displacement is signed.
    cpu.regs.hl = 0x7000;
    cpu.regs.ix = 0x6FFF;
    cpu.regs.iy = 0x7001;
    ram[0x7000] = row.value;
    Step();
    EXPECT_EQ(F(), row.fAfter);
    // The length is tested first because the second byte of a DD CB or FD CB form is CBh, whose
    // low three bits are 3 and would pass for a register operand. In the two-byte forms the low
    // three bits of the second byte are the operand code, and 6 means (HL).
    bool memoryForm = row.bytes.size() == 4 || (row.bytes[1] & 7) == 6;
    EXPECT_EQ(memoryForm ? ram[0x7000] : uint8_t(cpu.regs.bc >> 8), row.result);
  }
}

// 16-bit arithmetic. ADD HL keeps S, Z and P/V, also while the flags of the instruction before
// it are still pending; ADC and SBC HL set all flags with bits 3/5 from the high byte.
TEST_F(Z80Instructions, SixteenBitArithmetic) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t hl, operand;
    uint8_t f, result_f;
    uint16_t result;
  };
  // Half carry is the carry out of bit 11, so 0FFFh + 0001h = 1000h sets H. ADC takes bits 3 and 5
  // from the high byte: 1234h + 1111h = 2345h, and 23h has bit 5 set and bit 3 clear. ADD leaves
  // those bits as they were in F, as 2800h + 0 shows with both set beforehand.
  const Row rows[] = {
      {"ADD HL,BC half carry", {0x09}, 0x0FFF, 0x0001, S | Z | P | N, S | Z | P | H, 0x1000},
      {"ADD HL,BC carry", {0x09}, 0xFFFF, 0x0001, 0x00, H | C, 0x0000},
      {"ADD HL,BC keeps bits 3/5 of F", {0x09}, 0x2800, 0x0000, Y | X, Y | X, 0x2800},
      {"ADD IX,BC", {0xDD, 0x09}, 0x8000, 0x8000, 0x00, C, 0x0000},
      {"ADC HL,BC overflow by carry", {0xED, 0x4A}, 0x7FFF, 0x0000, C, S | H | P, 0x8000},
      {"ADC HL,BC to zero", {0xED, 0x4A}, 0xFFFF, 0x0000, C, Z | H | C, 0x0000},
      {"ADC HL,BC half", {0xED, 0x4A}, 0x0FFF, 0x0001, 0x00, H, 0x1000},
      {"ADC HL,BC bits 3/5", {0xED, 0x4A}, 0x1234, 0x1111, 0x00, Y, 0x2345},
      {"SBC HL,BC borrow", {0xED, 0x42}, 0x0000, 0x0000, C, S | Y | H | X | N | C, 0xFFFF},
      {"SBC HL,BC overflow", {0xED, 0x42}, 0x8000, 0x0001, 0x00, Y | H | X | P | N, 0x7FFF},
      {"SBC HL,BC half borrow", {0xED, 0x42}, 0x1000, 0x0001, 0x00, H | X | N, 0x0FFF},
      {"SBC HL,BC to zero", {0xED, 0x42}, 0x5555, 0x5555, 0x00, Z | N, 0x0000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh({});
    for (size_t i = 0; i < row.bytes.size(); ++i) ram[i] = row.bytes[i];
    SetAF(row.f);
    cpu.regs.bc = row.operand;
    // HL and IX both receive the first operand, so the same setup serves the plain and the DD
    // rows; the check below then picks the register by the first byte of the code.
    cpu.regs.hl = row.hl;
    cpu.regs.ix = row.hl;
    Step();
    EXPECT_EQ(F(), row.result_f);
    EXPECT_EQ(row.bytes[0] == 0xDD ? cpu.regs.ix : cpu.regs.hl, row.result);
  }
}

// Checks that the zero flag of a subtraction reaches a conditional jump although an ADD HL stands
// between them. F is read after the jump and not before it, so that the jump has to find Z on its
// own from what the two instructions left behind.
TEST_F(Z80Instructions, AddHLKeepsPendingZeroOfTheSubtractionBefore) {
  // SUB 10h (A = 10h: Z), ADD HL,DE, JP Z,8000h: the jump follows the subtraction's Z.
  Fresh({0xD6, 0x10, 0x19, 0xCA, 0x00, 0x80});
  SetAF(0x1000);
  cpu.regs.de = 0xFFFF;
  cpu.regs.hl = 0x0001;
  Step();
  Step();
  EXPECT_EQ(cpu.regs.hl, 0x0000u);
  Step();
  // SUB leaves Z and N set. FFFFh + 0001h then wraps to 0000h with carries out of bits 11 and 15,
  // which sets H and C, and the addition clears N.
  EXPECT_EQ(cpu.GetPC(), 0x8000u);
  EXPECT_EQ(F(), Z | H | C);  // Z of SUB; H, N and C of the addition
}

// Runs INC BC, DEC DE, INC HL, INC SP and DEC IX in a row, with values that wrap in both
// directions. F starts as D7h, which has S, Z, H, P/V, N and C all set, so any flag that gets
// cleared shows at the end. The DD prefix adds 4 clocks to the 6 of the pair instructions.
TEST_F(Z80Instructions, IncrementAndDecrementOfPairsWrapAndSetNoFlag) {
  Fresh({0x03, 0x1B, 0x23, 0x33, 0xDD, 0x2B});
  SetAF(0x00D7);
  cpu.regs.bc = 0xFFFF;
  cpu.regs.de = 0x0000;
  cpu.regs.hl = 0x1234;
  cpu.regs.sp = 0xFFFF;
  cpu.regs.ix = 0x0000;
  EXPECT_EQ(Step(), 6);
  EXPECT_EQ(Step(), 6);
  EXPECT_EQ(Step(), 6);
  EXPECT_EQ(Step(), 6);
  EXPECT_EQ(Step(), 10);
  EXPECT_EQ(cpu.regs.bc, 0x0000u);
  EXPECT_EQ(cpu.regs.de, 0xFFFFu);
  EXPECT_EQ(cpu.regs.hl, 0x1235u);
  EXPECT_EQ(cpu.regs.sp, 0x0000u);
  EXPECT_EQ(cpu.regs.ix, 0xFFFFu);
  EXPECT_EQ(F(), 0xD7);
}

// DAA in its two steps, CPL, SCF and CCF (which leaves H as it was).
TEST_F(Z80Instructions, DaaCplScfCcf) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;  // setup instruction(s), then the one under test
    uint16_t af;
    uint8_t operand;  // B
    uint8_t a, f;
  };
  // The first step corrects the low digit, the second the high one. 15h + 27h = 3Ch, and the digit
  // Ch is above 9, so 06h is added: 42h. With N set, 9Ah - 06h = 94h, and the second step sees 94h
  // and subtracts nothing. 00h with N and H set goes to FAh, which needs the second step too: FAh
  // - 60h = 9Ah with C set.
  const Row rows[] = {
      {"ADD 15h+27h, DAA", {0x80, 0x27}, 0x1500, 0x27, 0x42, H | P},
      {"ADD 95h+65h, DAA", {0x80, 0x27}, 0x9500, 0x65, 0x60, Y | H | P | C},
      {"SUB 42h-15h, DAA", {0x90, 0x27}, 0x4200, 0x15, 0x27, Y | P | N},
      {"ADD 99h+01h, DAA", {0x80, 0x27}, 0x9900, 0x01, 0x00, Z | H | P | C},
      {"DAA N=1 low digit above 9, no carry: second step sees 94h", {0x27}, 0x9A00 | N, 0, 0x94,
       S | N},
      {"DAA N=1 H set on 00h", {0x27}, 0x0000 | N | H, 0, 0x9A, S | H | X | P | N | C},
      {"DAA N=0 A0h", {0x27}, 0xA000, 0, 0x00, Z | P | C},
      {"CPL", {0x2F}, 0x5A00 | S | Z | P | C, 0, 0xA5, S | Z | H | P | N | C},
      {"SCF keeps S Z P, clears H N", {0x37}, 0x0000 | S | Z | H | P | N, 0, 0x00,
       S | Z | P | C},
      {"CCF clears C, H stays clear", {0x3F}, 0x0000 | N | C, 0, 0x00, 0x00},
      {"CCF sets C, H stays set", {0x3F}, 0x0000 | H, 0, 0x00, H | C},
      {"SCF keeps bits 3/5 of F", {0x37}, 0x0000 | Y | X, 0, 0x00, Y | X | C},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh({});
    for (size_t i = 0; i < row.bytes.size(); ++i) ram[i] = row.bytes[i];
    SetAF(row.af);
    // B is the operand of the ADD or SUB that runs ahead of DAA in the first rows. DAA then works
    // on the flags that instruction really produced rather than on ones loaded by SetAF.
    cpu.regs.bc = uint32_t(row.operand) << 8;
    for (size_t i = 0; i < row.bytes.size(); ++i) EXPECT_EQ(Step(), 4);
    EXPECT_EQ(A(), row.a);
    EXPECT_EQ(F(), row.f);
  }
}

// LD r,r' for every pair, plain and under DD and FD (where H and L become the index halves).
TEST_F(Z80Instructions, RegisterToRegisterLoadsDecodeEveryPair) {
  // Values of B C D E H L A, and of IXH IXL / IYH IYL.
  const uint8_t v[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0x77};
  // A prefix of 00h stands for none here and is not placed in RAM; the opcode then stands at
  // 0000h.
  for (uint8_t prefix : {0x00, 0xDD, 0xFD}) {
    for (int d = 0; d < 8; ++d) {
      for (int s = 0; s < 8; ++s) {
        // Code 6 means (HL), not a register, and with 6 on both sides the opcode would be 76h,
        // which is HALT.
        if (d == 6 || s == 6) continue;
        SCOPED_TRACE(testing::Message() << int(prefix) << " LD " << d << "," << s);
        // The destination code sits in bits 3 to 5 and the source code in bits 0 to 2: d = 1 and s
        // = 2 give 4Ah, LD C,D.
        uint8_t op = uint8_t(0x40 | d << 3 | s);
        if (prefix) Fresh({prefix, op});
        else Fresh({op});
        cpu.regs.bc = v[0] << 8 | v[1];
        cpu.regs.de = v[2] << 8 | v[3];
        cpu.regs.hl = v[4] << 8 | v[5];
        cpu.regs.ix = 0x8899;
        cpu.regs.iy = 0xAABB;
        SetAF(v[7] << 8);
        EXPECT_EQ(Step(), prefix ? 8 : 4);
        uint32_t idx = prefix == 0xDD ? 0x8899 : 0xAABB;
        // This is the register set as the instruction sees it, in the order of the operand codes.
        // Under a prefix the index halves replace H and L for source and destination alike.
        uint8_t want[8] = {v[0], v[1], v[2], v[3], v[4], v[5], 0, v[7]};
        if (prefix) {
          want[4] = uint8_t(idx >> 8);
          want[5] = uint8_t(idx);
        }
        uint8_t expected[8];
        std::copy(want, want + 8, expected);
        // The source is taken from the values before the load, and one entry of the copy changes.
        // DD with LD H,B puts 11h into entry 4, so IX becomes 1199h while HL must stay 5566h.
        expected[d] = want[s];
        uint32_t ix = prefix == 0xDD ? expected[4] << 8 | expected[5] : 0x8899;
        uint32_t iy = prefix == 0xFD ? expected[4] << 8 | expected[5] : 0xAABB;
        uint32_t hl = prefix ? uint32_t(v[4] << 8 | v[5])
                             : uint32_t(expected[4] << 8 | expected[5]);
        EXPECT_EQ(cpu.regs.bc, uint32_t(expected[0] << 8 | expected[1]));
        EXPECT_EQ(cpu.regs.de, uint32_t(expected[2] << 8 | expected[3]));
        EXPECT_EQ(cpu.regs.hl, hl);
        EXPECT_EQ(cpu.regs.ix, ix);
        EXPECT_EQ(cpu.regs.iy, iy);
        EXPECT_EQ(A(), expected[7]);
      }
    }
  }
}

// LD r,n, LD r,(HL) and LD (HL),r for every register.
TEST_F(Z80Instructions, ImmediateAndMemoryLoadsOfEveryRegister) {
  for (int r = 0; r < 8; ++r) {
    if (r == 6) continue;
    SCOPED_TRACE(r);
    // Codes 0 to 5 walk through B, C, D, E, H and L: code / 2 is the pair, and an odd code is its
    // low half. A breaks the pattern, since code 7 is odd but A is the high half of AF, so it is
    // fetched separately.
    auto get = [&]() -> uint32_t {
      const uint32_t pairs[4] = {cpu.regs.bc, cpu.regs.de, cpu.regs.hl, cpu.regs.af};
      return r == 7 ? A() : (pairs[r / 2] >> (r % 2 ? 0 : 8)) & 0xFF;
    };
    Fresh({uint8_t(0x06 | r << 3), 0x5A});  // LD r,5Ah
    EXPECT_EQ(Step(), 7);
    EXPECT_EQ(get(), 0x5Au);
    Fresh({uint8_t(0x46 | r << 3)});  // LD r,(HL) with HL = 0300h
    cpu.regs.hl = 0x0300;
    ram[0x0300] = 0xC3;
    EXPECT_EQ(Step(), 7);
    EXPECT_EQ(get(), 0xC3u);
    Fresh({uint8_t(0x70 | r)});  // LD (HL),r
    cpu.regs.hl = 0x0300;
    cpu.regs.bc = 0x0102;
    cpu.regs.de = 0x0304;
    SetAF(0x0700);
    // The value is read before the step because H and L are sources too. With r = 4 the
    // instruction stores the high half of its own address, 03h.
    uint32_t value = get();
    EXPECT_EQ(Step(), 7);
    EXPECT_EQ(ram[0x0300], value);
  }
}

// Pushes six pairs and pops them in the same register order. As the stack returns the last value
// first, each value lands in a different pair, and a mixed-up register code shows. AF takes part
// on both sides: HL receives 44D5h, AF receives 3333h.
TEST_F(Z80Instructions, PushAndPopOfEveryPair) {
  // PUSH BC DE HL AF IX IY, then POP them back crosswise: IY->BC ... BC->IY
  Fresh({0xC5, 0xD5, 0xE5, 0xF5, 0xDD, 0xE5, 0xFD, 0xE5,
         0xC1, 0xD1, 0xE1, 0xF1, 0xDD, 0xE1, 0xFD, 0xE1});
  cpu.regs.sp = 0x9000;
  cpu.regs.bc = 0x1111;
  cpu.regs.de = 0x2222;
  cpu.regs.hl = 0x3333;
  SetAF(0x44D5);
  cpu.regs.ix = 0x5555;
  cpu.regs.iy = 0x6666;
  const int32_t clocks[] = {11, 11, 11, 11, 15, 15, 10, 10, 10, 10, 14, 14};
  for (int32_t c : clocks) EXPECT_EQ(Step(), c);
  EXPECT_EQ(cpu.regs.bc, 0x6666u);
  EXPECT_EQ(cpu.regs.de, 0x5555u);
  EXPECT_EQ(cpu.regs.hl, 0x44D5u);
  // GetFlags returns A in the high byte along with F, so AF can be compared whole. The helper F()
  // cuts the same value down to its low byte.
  EXPECT_EQ(cpu.GetFlags(), 0x3333u);
  EXPECT_EQ(cpu.regs.ix, 0x2222u);
  EXPECT_EQ(cpu.regs.iy, 0x1111u);
  EXPECT_EQ(cpu.regs.sp, 0x9000u);
  // Popping moves SP but does not erase memory, so the BC pushed first can still be read there,
  // low byte at the lower address.
  EXPECT_EQ(ram[0x8FFE] | ram[0x8FFF] << 8, 0x1111);
}

// A carry left pending by ADD HL survives an INC, which sets only S Z H P/V N directly.
TEST_F(Z80Instructions, PendingCarryOfAddHLSurvivesAnIncrement) {
  Fresh({0x29, 0x3C, 0xDA, 0x00, 0x40});  // ADD HL,HL; INC A; JP C,4000h
  cpu.regs.hl = 0x8000;
  // INC takes A from 7Fh to 80h, which gives S, H and P/V. The C expected at the end can come from
  // nowhere but 8000h + 8000h.
  SetAF(0x7F00);
  Step();
  Step();
  Step();
  EXPECT_EQ(cpu.GetPC(), 0x4000u);
  EXPECT_EQ(F(), S | H | P | C);
}

// Runs one program through loads, stack and exchanges, stopping to check state and to plant values
// between steps. The later steps depend on what the earlier ones left, above all on SP being back
// at 8000h.
TEST_F(Z80Instructions, LoadsExchangesAndStack) {
  // LD SP,8000h; LD BC,1234h; PUSH BC; POP DE; LD (9000h),DE; LD HL,(9000h); EX DE,HL;
  // LD IX,5678h; EX (SP),IX; EXX; EX AF,AF'
  Fresh({0x31, 0x00, 0x80, 0x01, 0x34, 0x12, 0xC5, 0xD1, 0xED, 0x53, 0x00, 0x90, 0x2A, 0x00,
         0x90, 0xEB, 0xDD, 0x21, 0x78, 0x56, 0xDD, 0xE3, 0xD9, 0x08});
  // These seven steps end with EX DE,HL. The next one loads IX.
  for (int k = 0; k < 7; ++k) Step();
  EXPECT_EQ(cpu.regs.de, 0x1234u);
  EXPECT_EQ(cpu.regs.hl, 0x1234u);
  EXPECT_EQ(ram[0x9000], 0x34);
  EXPECT_EQ(ram[0x9001], 0x12);
  EXPECT_EQ(cpu.regs.sp, 0x8000u);
  // PUSH and POP have cancelled out, so 8000h is the top of the stack that EX (SP),IX swaps with.
  // The low byte CDh must go to IXL.
  ram[0x8000] = 0xCD;
  ram[0x8001] = 0xAB;
  Step();
  EXPECT_EQ(Step(), 23);  // EX (SP),IX
  EXPECT_EQ(cpu.regs.ix, 0xABCDu);
  EXPECT_EQ(ram[0x8000], 0x78);
  EXPECT_EQ(ram[0x8001], 0x56);
  SetAF(0x11C5);
  // The second AF is set directly, with F = FFh, so that the exchange has to carry all eight flag
  // bits, including bits 3 and 5. The other direction must store the current flags in full, as the
  // af2 check below shows.
  cpu.regs.af2 = 0x22FF;
  Step();
  EXPECT_EQ(cpu.regs.bc2, 0x1234u);
  EXPECT_EQ(cpu.regs.bc, 0x0000u);
  EXPECT_EQ(cpu.regs.hl2, 0x1234u);
  Step();
  EXPECT_EQ(A(), 0x22);
  EXPECT_EQ(F(), 0xFF);
  EXPECT_EQ(cpu.regs.af2, 0x11C5u);
}

// F is popped as 28h, which is bits 3 and 5 and nothing else, so losing either on the way into or
// out of the CPU changes the byte that PUSH writes back.
TEST_F(Z80Instructions, PopAFThenPushAFKeepsBits3And5) {
  Fresh({0xF1, 0xF5});  // POP AF; PUSH AF
  cpu.regs.sp = 0x8000;
  ram[0x8000] = 0x28;
  ram[0x8001] = 0x99;
  Step();
  EXPECT_EQ(F(), 0x28);
  Step();
  EXPECT_EQ(ram[0x8000], 0x28);
  EXPECT_EQ(ram[0x8001], 0x99);
}

// The flags of 7Fh + 01h are first asked for by PUSH AF itself. It has to store them complete: S,
// H and P/V at the lower address, A = 80h above.
TEST_F(Z80Instructions, PushAFStoresFlagsThatWereStillPending) {
  Fresh({0x80, 0xF5});  // ADD A,B (7Fh + 1), PUSH AF
  SetAF(0x7F00);
  cpu.regs.bc = 0x0100;
  cpu.regs.sp = 0x8000;
  Step();
  Step();
  EXPECT_EQ(ram[0x7FFE], S | H | P);
  EXPECT_EQ(ram[0x7FFF], 0x80);
}

// Jumps, calls and returns with their conditions; each condition resolves only its flag.
TEST_F(Z80Instructions, ConditionsOfJumpsCallsAndReturns) {
  struct Row {
    const char* name;
    uint8_t op;  // JP cc: C2 | cc << 3
    uint8_t f;
    bool taken;
  };
  const Row rows[] = {
      {"NZ with Z", 0xC2, Z, false}, {"NZ", 0xC2, 0x00, true},   {"Z", 0xCA, Z, true},
      {"NC with C", 0xD2, C, false}, {"C", 0xDA, C, true},       {"PO with P", 0xE2, P, false},
      {"PE", 0xEA, P, true},         {"P with S", 0xF2, S, false}, {"M", 0xFA, S, true},
      {"M without S", 0xFA, 0xFF & ~S, false},
  };
  // The other opcodes are derived from that of JP cc, which has the condition in bits 3 to 5. For
  // NZ, C2h + 2 = C4h is CALL, C2h - 2 = C0h is RET and C2h - A2h = 20h is JR.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // JP cc
    Fresh({row.op, 0x00, 0x40});
    SetAF(row.f);
    Step();
    EXPECT_EQ(cpu.GetPC(), row.taken ? 0x4000u : 0x0003u);
    // CALL cc
    Fresh({uint8_t(row.op + 2), 0x00, 0x40});
    SetAF(row.f);
    cpu.regs.sp = 0x9000;
    // Both operand bytes of a CALL are passed over even when it is not taken, hence a PC of 0003h,
    // but then neither SP nor the clocks of a push are spent.
    EXPECT_EQ(Step(), row.taken ? 17 : 10);
    EXPECT_EQ(cpu.GetPC(), row.taken ? 0x4000u : 0x0003u);
    EXPECT_EQ(cpu.regs.sp, row.taken ? 0x8FFEu : 0x9000u);
    if (row.taken) {
      EXPECT_EQ(ram[0x8FFE] | ram[0x8FFF] << 8, 0x0003);
    }
    // RET cc
    Fresh({uint8_t(row.op - 2)});
    SetAF(row.f);
    cpu.regs.sp = 0x9000;
    ram[0x9000] = 0x34;
    ram[0x9001] = 0x12;
    EXPECT_EQ(Step(), 4);
    EXPECT_EQ(cpu.GetPC(), row.taken ? 0x1234u : 0x0001u);
    // JR cc exists for NZ Z NC C only
    if (row.op <= 0xDA) {
      // The displacement FEh is -2 and counts from the address after the instruction, so a taken
      // jump lands on 0002h - 2 = 0000h.
      Fresh({uint8_t(row.op - 0xA2), 0xFE});
      SetAF(row.f);
      EXPECT_EQ(Step(), row.taken ? 12 : 7);
      EXPECT_EQ(cpu.GetPC(), row.taken ? 0x0000u : 0x0002u);
    }
  }
}

// Checks targets at the ends of the displacement range and across 0000h. Every Load moves the PC
// but does not reset the CPU, so registers keep their values from one case to the next.
TEST_F(Z80Instructions, RelativeJumpsRstAndDjnz) {
  Fresh({});
  Load(0x1000, {0x18, 0x80});  // JR -128 from 1002h
  Step();
  EXPECT_EQ(cpu.GetPC(), 0x0F82u);
  // The largest forward distance counts from 1002h: 1002h + 7Fh = 1081h.
  Load(0x1000, {0x18, 0x7F});
  Step();
  EXPECT_EQ(cpu.GetPC(), 0x1081u);
  Load(0x0000, {0x18, 0xFC});  // back across 0000h
  Step();
  EXPECT_EQ(cpu.GetPC(), 0xFFFEu);
  Load(0x2000, {0xEF});  // RST 28h
  // With SP at 0000h the push wraps to the top of memory, so the return address 2001h goes to
  // FFFEh and FFFFh.
  cpu.regs.sp = 0x0000;
  EXPECT_EQ(Step(), 4);
  EXPECT_EQ(cpu.GetPC(), 0x0028u);
  EXPECT_EQ(cpu.regs.sp, 0xFFFEu);
  EXPECT_EQ(ram[0xFFFE] | ram[0xFFFF] << 8, 0x2001);
  Load(0x3000, {0x10, 0xFE});  // DJNZ $ with B = 3: three passes
  cpu.regs.bc = 0x0300;
  EXPECT_EQ(Step(), 10);
  EXPECT_EQ(Step(), 10);
  EXPECT_EQ(Step(), 5);
  EXPECT_EQ(cpu.GetPC(), 0x3002u);
  EXPECT_EQ(cpu.regs.bc, 0x0000u);
  Load(0x4000, {0xFD, 0xE9});  // JP (IY)
  cpu.regs.iy = 0x5555;
  Step();
  EXPECT_EQ(cpu.GetPC(), 0x5555u);
}

// Each pass is one Step. While BC is not 0 the PC goes back to the ED byte and the pass costs 21
// clocks; the last one moves on to 0002h and costs 16. P/V tells the two apart, being set as long
// as BC has not reached 0.
TEST_F(Z80Instructions, LdirRunsAsSeparateInstructionsAndEndsWithPVClear) {
  Fresh({0xED, 0xB0});
  cpu.regs.hl = 0x4000;
  cpu.regs.de = 0x5000;
  cpu.regs.bc = 3;
  ram[0x4000] = 1;
  ram[0x4001] = 2;
  ram[0x4002] = 3;
  EXPECT_EQ(Step(), 21);
  EXPECT_EQ(cpu.GetPC(), 0x0000u);
  EXPECT_TRUE(F() & P);
  EXPECT_EQ(Step(), 21);
  EXPECT_EQ(Step(), 16);
  EXPECT_EQ(cpu.GetPC(), 0x0002u);
  EXPECT_EQ(F() & (H | P | N), 0);
  EXPECT_EQ(cpu.regs.bc, 0u);
  EXPECT_EQ(cpu.regs.hl, 0x4003u);
  EXPECT_EQ(cpu.regs.de, 0x5003u);
  EXPECT_EQ(ram[0x5000], 1);
  EXPECT_EQ(ram[0x5002], 3);
}

// HL and DE start at the last byte of each block and end one below the first: 4001h - 2 = 3FFFh.
TEST_F(Z80Instructions, LddrCopiesDownwards) {
  Fresh({0xED, 0xB8});
  cpu.regs.hl = 0x4001;
  cpu.regs.de = 0x5001;
  cpu.regs.bc = 2;
  ram[0x4000] = 7;
  ram[0x4001] = 8;
  SetAF(S | Z | C);
  Step();
  Step();
  EXPECT_EQ(ram[0x5000], 7);
  EXPECT_EQ(ram[0x5001], 8);
  EXPECT_EQ(cpu.regs.hl, 0x3FFFu);
  EXPECT_EQ(F(), S | Z | C);  // S, Z, C and bits 3/5 kept; H, P/V, N clear
}

// Ends on a match while BC still counts. The first byte, 41h, differs from A and leaves BC = 9
// with the PC back at 0000h; the second matches, leaves BC = 8 and moves on. Z reports the match
// and P/V that BC is not 0, so both are set.
TEST_F(Z80Instructions, CpirStopsOnTheFirstMatch) {
  Fresh({0xED, 0xB1});
  SetAF(0x4200 | C);
  cpu.regs.hl = 0x4000;
  cpu.regs.bc = 10;
  ram[0x4000] = 0x41;
  ram[0x4001] = 0x42;
  EXPECT_EQ(Step(), 16);
  EXPECT_EQ(cpu.GetPC(), 0x0000u);
  EXPECT_EQ(Step(), 16);
  EXPECT_EQ(cpu.GetPC(), 0x0002u);
  EXPECT_EQ(cpu.regs.bc, 8u);
  EXPECT_EQ(cpu.regs.hl, 0x4002u);
  EXPECT_EQ(F(), Z | P | N | C);  // found, BC not 0, C kept
}

TEST_F(Z80Instructions, CpiFlags) {
  struct Row {
    const char* name;
    uint8_t a, m;
    uint16_t bc;
    uint8_t f, fAfter;
  };
  // C is not touched by the comparison. The first row keeps a C that was set before, and the
  // second leaves it clear although 00h - 80h borrows. P/V depends on BC after the count: 1 goes
  // to 0 and clears it, 5 goes to 4 and sets it.
  const Row rows[] = {
      {"half borrow, last", 0x10, 0x01, 1, C, H | X | N | C},  // 0Fh
      {"less, BC left", 0x00, 0x80, 5, 0x00, S | P | N},           // 80h
      {"equal", 0x37, 0x37, 2, 0x00, Z | P | N},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh({0xED, 0xA1});
    SetAF(uint32_t(row.a) << 8 | row.f);
    cpu.regs.hl = 0x4000;
    cpu.regs.bc = row.bc;
    ram[0x4000] = row.m;
    Step();
    EXPECT_EQ(F(), row.fAfter);
    EXPECT_EQ(A(), row.a);
  }
}

// B counts the passes and C alone names the port, so both reads go to 34h although BC changes
// between them. Z appears when B reaches 0, while S and C keep the values they had at the start.
TEST_F(Z80Instructions, BlockInputAndOutputUsePortCAndCountB) {
  Fresh({0xED, 0xB2});  // INIR from port 34h, B = 2
  cpu.regs.bc = 0x0234;
  cpu.regs.hl = 0x4000;
  ports.inValue[0x34] = 0x5A;
  SetAF(C | S);
  EXPECT_EQ(Step(), 16);
  EXPECT_EQ(cpu.GetPC(), 0x0000u);
  EXPECT_EQ(Step(), 16);
  EXPECT_EQ(cpu.GetPC(), 0x0002u);
  EXPECT_EQ(ram[0x4000], 0x5A);
  EXPECT_EQ(ram[0x4001], 0x5A);
  EXPECT_EQ(cpu.regs.bc, 0x0034u);
  EXPECT_EQ(F(), S | Z | N | C);
  EXPECT_EQ(ports.reads, (std::vector<uint32_t>{0x34, 0x34}));

  // Load is used without a reset, so the lists of the fake device carry on. The INIR above wrote
  // to no port, which is why exactly one record is expected.
  Load(0x0100, {0xED, 0xAB});  // OUTD to port 12h: B 1 -> 0
  cpu.regs.bc = 0x0112;
  cpu.regs.hl = 0x4001;
  ram[0x4001] = 0x77;
  Step();
  ASSERT_EQ(ports.outs.size(), 1u);
  EXPECT_EQ(ports.outs[0].port, 0x12u);
  EXPECT_EQ(ports.outs[0].data, 0x77u);
  EXPECT_EQ(cpu.regs.hl, 0x4000u);
  EXPECT_TRUE(F() & Z);
}

// One program for the forms with a fixed port and with port (C). IN A,(n) leaves F alone, while
// the (C) forms set S, Z, parity and bits 3 and 5 from the byte and keep C.
TEST_F(Z80Instructions, PortInstructions) {
  Fresh({0xDB, 0x80, 0xED, 0x50, 0xED, 0x70, 0xD3, 0x81, 0xED, 0x71, 0xED, 0x59});
  SetAF(0xFF00 | C);
  cpu.regs.bc = 0x9955;  // B is no part of the port number
  ports.inValue[0x80] = 0x12;
  ports.inValue[0x55] = 0x00;
  EXPECT_EQ(Step(), 11);  // IN A,(80h): no flags
  EXPECT_EQ(A(), 0x12);
  EXPECT_EQ(F(), C);
  EXPECT_EQ(Step(), 12);  // IN D,(C)
  EXPECT_EQ(cpu.regs.de >> 8, 0x00u);
  EXPECT_EQ(F(), Z | P | C);
  // The port value changes between two reads of the same port. A8h has bits 7, 5 and 3 set, three
  // ones, so the parity flag must be clear.
  ports.inValue[0x55] = 0xA8;
  Step();  // ED 70: flags only
  EXPECT_EQ(F(), S | Y | X | C);
  EXPECT_EQ(cpu.regs.hl, 0u);
  Step();  // OUT (81h),A
  Step();  // ED 71: OUT (C),0
  cpu.regs.de = 0x00E7;
  Step();  // OUT (C),E
  ASSERT_EQ(ports.outs.size(), 3u);
  EXPECT_EQ(ports.outs[0].port, 0x81u);
  EXPECT_EQ(ports.outs[0].data, 0x12u);
  EXPECT_EQ(ports.outs[1].port, 0x55u);
  EXPECT_EQ(ports.outs[1].data, 0x00u);
  EXPECT_EQ(ports.outs[2].data, 0xE7u);
  EXPECT_EQ(ports.reads, (std::vector<uint32_t>{0x80, 0x55, 0x55}));
}

TEST_F(Z80Instructions, PortAccessSeesTheClockWithoutTheInstructionsOwnClocks) {
  Fresh({0x00, 0xD3, 0x10, 0xED, 0x79});
  // The budget covers exactly NOP, OUT (n),A and OUT (C),A. The device sees 4 clocks after the
  // start at the first write and 4 + 11 = 15 at the second, a distance of 11. Were the clocks of
  // an instruction counted before its port access, it would be 27 - 15 = 12.
  cpu.Run(4 + 11 + 12);
  ASSERT_EQ(ports.outs.size(), 2u);
  EXPECT_EQ(ports.outs[1].clock - ports.outs[0].clock, 11);
}

// Index prefixes: which H and L an instruction sees, and prefix chains.
TEST_F(Z80Instructions, IndexPrefixOperands) {
  Fresh({0xDD, 0x66, 0x02,   // LD H,(IX+2): the real H
         0xDD, 0x64,         // LD IXH,IXH
         0xDD, 0x65,         // LD IXH,IXL
         0xDD, 0x75, 0xFF,   // LD (IX-1),L: the real L
         0xFD, 0x6C,         // LD IYL,IYH
         0xDD, 0xEB});       // EX DE,HL: HL, not IX
  // IX starts with different halves, so that LD IXH,IXL shows: 1234h becomes 3434h. The store
  // after it uses the new IX and reaches 3433h.
  cpu.regs.ix = 0x1234;
  cpu.regs.iy = 0xAB00;
  cpu.regs.hl = 0x0099;
  cpu.regs.de = 0x5555;
  ram[0x1236] = 0x77;
  EXPECT_EQ(Step(), 23);
  EXPECT_EQ(cpu.regs.hl, 0x7799u);
  EXPECT_EQ(cpu.regs.ix, 0x1234u);
  EXPECT_EQ(Step(), 8);
  EXPECT_EQ(cpu.regs.ix, 0x1234u);
  EXPECT_EQ(Step(), 8);
  EXPECT_EQ(cpu.regs.ix, 0x3434u);
  EXPECT_EQ(Step(), 23);
  EXPECT_EQ(ram[0x3433], 0x99);
  Step();
  EXPECT_EQ(cpu.regs.iy, 0xABABu);
  EXPECT_EQ(Step(), 8);
  EXPECT_EQ(cpu.regs.de, 0x7799u);
  EXPECT_EQ(cpu.regs.hl, 0x5555u);
  EXPECT_EQ(cpu.regs.ix, 0x3434u);
}

// A prefix followed by another prefix is a Step of its own, with 4 clocks and the PC one further.
// The last prefix decides the register, so FD DD 21h loads IX and leaves IY and HL at 0.
TEST_F(Z80Instructions, RepeatedPrefixIsAFourClockNoOperation) {
  Fresh({0xDD, 0xDD, 0x21, 0x34, 0x12, 0xFD, 0xDD, 0x21, 0x78, 0x56});
  EXPECT_EQ(Step(), 4);
  EXPECT_EQ(cpu.GetPC(), 1u);
  EXPECT_EQ(Step(), 14);
  EXPECT_EQ(cpu.regs.ix, 0x1234u);
  EXPECT_EQ(Step(), 4);  // FD then DD: the DD wins
  EXPECT_EQ(Step(), 14);
  EXPECT_EQ(cpu.regs.ix, 0x5678u);
  EXPECT_EQ(cpu.regs.iy, 0u);
  EXPECT_EQ(cpu.regs.hl, 0u);
}

TEST_F(Z80Instructions, IndexedMemoryOperandsWrapAndTakeTheDisplacementFirst) {
  Fresh({0xDD, 0x36, 0x02, 0x99,    // LD (IX+2),99h with IX = FFFFh: 0001h
         0xFD, 0x34, 0x80});        // INC (IY-80h) with IY = 0040h: FFC0h
  // The displacement precedes the immediate in the code. Taken the other way round, 99h would be
  // -67h and the byte 02h would go to FF98h instead of 99h to 0001h.
  cpu.regs.ix = 0xFFFF;
  cpu.regs.iy = 0x0040;
  ram[0xFFC0] = 0x7F;
  EXPECT_EQ(Step(), 24);
  EXPECT_EQ(ram[0x0001], 0x99);
  EXPECT_EQ(Step(), 27);
  EXPECT_EQ(ram[0xFFC0], 0x80);
  EXPECT_EQ(F(), S | H | P);
}

TEST_F(Z80Instructions, EdMiscellany) {
  // NEG, IM 1, IM 2, IM 0 (ED 4E), LD I,A, LD A,I with IFF1, RETN copying IFF2
  Fresh({0xED, 0x44, 0xED, 0x56, 0xED, 0x7E, 0xED, 0x4E, 0xED, 0x47, 0xED, 0x57});
  // 80h is the value whose negative does not fit in a signed byte: 0 - 80h is 80h again, so P/V
  // and S are set, and C is set because A was not 0.
  SetAF(0x8000);
  Step();
  EXPECT_EQ(A(), 0x80);
  EXPECT_EQ(F(), S | P | N | C);
  Step();
  EXPECT_EQ(cpu.regs.im, 1);
  Step();
  EXPECT_EQ(cpu.regs.im, 2);
  Step();
  EXPECT_EQ(cpu.regs.im, 0);
  Step();
  EXPECT_EQ(cpu.regs.i, 0x80);
  SetAF(0x0000 | C);
  // IFF1 and IFF2 are given different values so that the P/V result shows which of them was
  // copied.
  cpu.regs.iff1 = 1;
  cpu.regs.iff2 = 0;  // P/V follows IFF1 here
  Step();
  EXPECT_EQ(A(), 0x80);
  EXPECT_EQ(F(), S | P | C);

  Fresh({0xED, 0x44});  // NEG of 0: no carry
  Step();
  EXPECT_EQ(F(), Z | N);

  Fresh({0xED, 0x45});  // RETN: IFF1 = IFF2
  cpu.regs.iff1 = 0;
  cpu.regs.iff2 = 1;
  cpu.regs.sp = 0x8000;
  // RAM at 8000h is still 0 after Fresh, so setting the high byte alone makes the return address
  // 4000h.
  ram[0x8001] = 0x40;
  Step();
  EXPECT_EQ(cpu.regs.iff1, 1);
  EXPECT_EQ(cpu.GetPC(), 0x4000u);
}

TEST_F(Z80Instructions, RrdAndRld) {
  Fresh({0xED, 0x67, 0xED, 0x6F});
  SetAF(0x8400 | C);
  cpu.regs.hl = 0x5000;
  ram[0x5000] = 0x20;
  // The low digit of A and the two digits at (HL) rotate. RRD moves the 0 of 20h into A and the 4
  // of A into the upper digit, giving 80h and 42h. RLD turns them back to 84h and 20h. Parity is
  // that of A, one bit and then two.
  Step();  // RRD: A 80h, (HL) 42h
  EXPECT_EQ(A(), 0x80);
  EXPECT_EQ(ram[0x5000], 0x42);
  EXPECT_EQ(F(), S | C);
  Step();  // RLD: A 84h, (HL) 20h
  EXPECT_EQ(A(), 0x84);
  EXPECT_EQ(ram[0x5000], 0x20);
  EXPECT_EQ(F(), S | P | C);
}

TEST_F(Z80Instructions, RefreshRegisterCountsOpcodeFetches) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t r;
  };
  // The prefix and the opcode count as one fetch each, while operand bytes do not count. After DD
  // CB neither the displacement nor the final opcode adds to R, so the total stays 2.
  const Row rows[] = {
      {"NOP", {0x00}, 1},
      {"CB", {0xCB, 0x00}, 2},
      {"ED", {0xED, 0x44}, 2},
      {"undefined ED", {0xED, 0x00}, 2},
      {"DD", {0xDD, 0x21, 0, 0}, 2},
      {"DD CB d op", {0xDD, 0xCB, 0x00, 0x06}, 2},
      {"DD DD: the first DD alone", {0xDD, 0xDD}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh({});
    for (size_t i = 0; i < row.bytes.size(); ++i) ram[i] = row.bytes[i];
    Step();
    EXPECT_EQ(cpu.regs.r, row.r);
  }
  // LD A,R: bit 7 from the last LD R,A, the rest counts on (7 bits shown, all 8 counted)
  Fresh({0xED, 0x4F, 0x00, 0xED, 0x5F});
  SetAF(0xFF00);
  Step();
  // LD R,A replaces R after its own two fetches were counted, so it reads exactly FFh here. The
  // NOP wraps the stored eight bits to 00h, and the two fetches of LD A,R make 02h, to which bit 7
  // of the loaded FFh is added: 82h.
  EXPECT_EQ(cpu.regs.r, 0xFF);
  Step();
  EXPECT_EQ(cpu.regs.r, 0x00);
  Step();
  EXPECT_EQ(A(), 0x82);
}

TEST_F(Z80Instructions, UndefinedEdOpcodesChangeNothingButPCAndR) {
  for (uint8_t op : {0x00, 0x3F, 0x77, 0x7F, 0x80, 0x9F, 0xA4, 0xAF, 0xB7, 0xBC, 0xFF}) {
    SCOPED_TRACE(op);
    Fresh({0xED, op});
    SetAF(0x12D7);
    cpu.regs.bc = 0x3456;
    cpu.regs.hl = 0x789A;
    // Comparing the whole state block covers registers that the test does not name. The snapshot
    // is taken after the setup, so the setup itself does not count as a change.
    std::vector<uint8_t> before = State();
    EXPECT_EQ(Step(), 8);
    std::vector<uint8_t> after = State();
    EXPECT_EQ(cpu.GetPC(), 2u);
    EXPECT_EQ(cpu.regs.r, 2);
    // The PC is slot 11 of four bytes each, which starts at byte 44. It moves from 0 to 2, so its
    // low byte is the only one that differs. PC and R have been checked above, and are made equal
    // here so that any other difference fails the comparison.
    before[44] = after[44];  // PC
    before[49] = after[49];  // R
    EXPECT_EQ(before, after);
    EXPECT_TRUE(ports.outs.empty());
  }
}

}  // namespace
