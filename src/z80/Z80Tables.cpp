// The Z80 instruction handlers and their dispatch.
//
// Handlers are generated per opcode from its bit fields (x = op >> 6, y = op >> 3 & 7, z = op & 7,
// p = y >> 1, q = y & 1), and per index mode M (0 HL, 1 IX, 2 IY) for the main opcodes, so that
// the decoding is done at compile time. A DD or FD prefix adds its 4 clocks after the
// instruction; the handlers below give the rest. Clocks are this machine's own counts.
#include "z80/CZ80.h"

#include "framework/IOBus.h"

struct CZ80::Ops {
  // --- registers ---------------------------------------------------------------------------

  template <int M>
  static uint32_t& HL(CZ80& z) {
    if constexpr (M == 0) return z.regs.hl;
    else if constexpr (M == 1) return z.regs.ix;
    else return z.regs.iy;
  }

  // rp table: BC, DE, HL (or IX/IY), SP.
  template <int P, int M>
  static uint32_t& RP(CZ80& z) {
    if constexpr (P == 0) return z.regs.bc;
    else if constexpr (P == 1) return z.regs.de;
    else if constexpr (P == 2) return HL<M>(z);
    else return z.regs.sp;
  }

  // r table: B, C, D, E, H, L, -, A; under an index mode H and L are its high and low byte.
  template <int R, int M>
  static uint32_t Get8(CZ80& z) {
    static_assert(R != 6);
    if constexpr (R == 0) return z.regs.bc >> 8;
    else if constexpr (R == 1) return z.regs.bc & 0xFF;
    else if constexpr (R == 2) return z.regs.de >> 8;
    else if constexpr (R == 3) return z.regs.de & 0xFF;
    else if constexpr (R == 4) return HL<M>(z) >> 8;
    else if constexpr (R == 5) return HL<M>(z) & 0xFF;
    else return z.A();
  }

  static void SetHigh(uint32_t& rr, uint32_t v) { rr = (rr & 0x00FF) | (v & 0xFF) << 8; }
  static void SetLow(uint32_t& rr, uint32_t v) { rr = (rr & 0xFF00) | (v & 0xFF); }

  template <int R, int M>
  static void Set8(CZ80& z, uint32_t v) {
    static_assert(R != 6);
    if constexpr (R == 0) SetHigh(z.regs.bc, v);
    else if constexpr (R == 1) SetLow(z.regs.bc, v);
    else if constexpr (R == 2) SetHigh(z.regs.de, v);
    else if constexpr (R == 3) SetLow(z.regs.de, v);
    else if constexpr (R == 4) SetHigh(HL<M>(z), v);
    else if constexpr (R == 5) SetLow(HL<M>(z), v);
    else z.SetA(v);
  }

  // The address of a (HL) operand: HL, or IX/IY plus the displacement that follows the opcode.
  template <int M>
  static uint32_t MemAddr(CZ80& z) {
    if constexpr (M == 0) {
      return z.regs.hl;
    } else {
      int32_t d = int8_t(z.Fetch());
      return (HL<M>(z) + uint32_t(d)) & 0xFFFF;
    }
  }

  // Condition codes NZ, Z, NC, C, PO, PE, P, M: only the tested flag is resolved.
  template <int Y>
  static bool Cond(CZ80& z) {
    if constexpr (Y == 0) return !z.TestZ();
    else if constexpr (Y == 1) return z.TestZ();
    else if constexpr (Y == 2) return !z.TestC();
    else if constexpr (Y == 3) return z.TestC();
    else if constexpr (Y == 4) return !z.TestPV();
    else if constexpr (Y == 5) return z.TestPV();
    else if constexpr (Y == 6) return !z.TestS();
    else return z.TestS();
  }

  // --- 8-bit arithmetic and logic ----------------------------------------------------------

  // ADD ADC SUB SBC AND XOR OR CP on A.
  template <int Y>
  [[gnu::always_inline]] static void Alu(CZ80& z, uint32_t v) {
    uint32_t a = z.A();
    if constexpr (Y <= 3 || Y == 7) {
      constexpr bool sub = Y >= 2;
      uint32_t c = 0;
      if constexpr (Y == 1 || Y == 3) c = z.TestC();
      z.subtract = sub;
      if constexpr (Y == 1) {
        z.first8 = int32_t(2 * a + 1);
        z.second8 = int32_t(2 * v + c);
      } else {
        z.first8 = int32_t(2 * a);
        z.second8 = int32_t(2 * v + c);
      }
      z.pending = kArith;
      uint32_t r = (sub ? a - v - c : a + v + c) & 0xFF;
      z.SetF(sub ? (z.F() | NF) : (z.F() & ~NF));
      if constexpr (Y == 7) {
        z.xySource = uint8_t(v);
      } else {
        z.SetA(r);
        z.xySource = uint8_t(r);
      }
    } else {
      uint32_t r;
      if constexpr (Y == 4) r = a & v;
      else if constexpr (Y == 5) r = a ^ v;
      else r = a | v;
      z.SetA(r);
      z.SetF(FlagTable[r] | (Y == 4 ? HF : 0));
      z.pending = 0;
      z.xySource = uint8_t(r);
    }
  }

  [[gnu::always_inline]] static uint32_t Inc8(CZ80& z, uint32_t v) {
    uint32_t r = (v + 1) & 0xFF;
    z.SetF((z.F() & CF) | (FlagTable[r] & (SF | ZF)) | ((r & 0xF) == 0 ? HF : 0) |
           (r == 0x80 ? PF : 0));
    z.pending &= CF | kPair16;
    z.xySource = uint8_t(r);
    return r;
  }

  [[gnu::always_inline]] static uint32_t Dec8(CZ80& z, uint32_t v) {
    uint32_t r = (v - 1) & 0xFF;
    z.SetF((z.F() & CF) | (FlagTable[r] & (SF | ZF)) | ((r & 0xF) == 0xF ? HF : 0) |
           (r == 0x7F ? PF : 0) | NF);
    z.pending &= CF | kPair16;
    z.xySource = uint8_t(r);
    return r;
  }

  // S, Z, P/V from the value, H and N 0, C kept (IN r,(C), RRD, RLD).
  static void SetSZP(CZ80& z, uint32_t v) {
    z.SetF((z.F() & CF) | FlagTable[v & 0xFF]);
    z.pending &= CF | kPair16;
    z.xySource = uint8_t(v);
  }

  // --- CB operations -----------------------------------------------------------------------

  // RLC RRC RL RR SLA SRA SLL SRL.
  template <int Y>
  static uint32_t Rot(CZ80& z, uint32_t v) {
    uint32_t c, r;
    if constexpr (Y == 0) { c = v >> 7; r = v << 1 | c; }
    else if constexpr (Y == 1) { c = v & 1; r = v >> 1 | c << 7; }
    else if constexpr (Y == 2) { uint32_t in = z.TestC(); c = v >> 7; r = v << 1 | in; }
    else if constexpr (Y == 3) { uint32_t in = z.TestC(); c = v & 1; r = v >> 1 | in << 7; }
    else if constexpr (Y == 4) { c = v >> 7; r = v << 1; }
    else if constexpr (Y == 5) { c = v & 1; r = v >> 1 | (v & 0x80); }
    else if constexpr (Y == 6) { c = v >> 7; r = v << 1 | 1; }
    else { c = v & 1; r = v >> 1; }
    r &= 0xFF;
    z.SetF(FlagTable[r] | c);
    z.pending = 0;
    z.xySource = uint8_t(r);
    return r;
  }

  // BIT: Z when the bit is 0, S only for bit 7 set, H 1, N 0; P/V and C kept.
  template <int B>
  static void Bit(CZ80& z, uint32_t v) {
    bool set = v & (1u << B);
    z.SetF((z.F() & (PF | CF)) | HF | (set ? (B == 7 ? SF : 0) : ZF));
    z.pending &= PF | CF | kPair16;
    z.xySource = uint8_t(v);
  }

  // Applies CB operation Op to v; returns the new value (BIT returns v).
  template <int Op>
  static uint32_t CBApply(CZ80& z, uint32_t v) {
    constexpr int x = Op >> 6, y = (Op >> 3) & 7;
    if constexpr (x == 0) return Rot<y>(z, v);
    else if constexpr (x == 1) { Bit<y>(z, v); return v; }
    else if constexpr (x == 2) return v & ~(1u << y);
    else return v | (1u << y);
  }

  // --- 16-bit arithmetic -------------------------------------------------------------------

  // ADD HL,rr: S, Z and P/V stay as they were (resolved first), H and C pending.
  template <int M>
  [[gnu::always_inline]] static void Add16(CZ80& z, uint32_t b) {
    uint32_t& hl = HL<M>(z);
    if (z.pending & ZF) z.ResolveZ();
    if (z.pending & SF) z.ResolveS();
    if (z.pending & PF) z.ResolvePV();
    z.first16 = int32_t(2 * hl);
    z.second16 = int32_t(2 * b);
    z.subtract = 0;
    z.pending = CF | HF | kPair16;
    z.SetF(z.F() & ~NF);
    hl = (hl + b) & 0xFFFF;
  }

  template <bool Sub>
  static void AdcSbc16(CZ80& z, uint32_t b) {
    uint32_t a = z.regs.hl;
    uint32_t c = z.TestC();
    z.subtract = Sub;
    z.first16 = int32_t(Sub ? 2 * a : 2 * a + 1);
    z.second16 = int32_t(2 * b + c);
    z.pending = kArith | kPair16;
    uint32_t r = (Sub ? a - b - c : a + b + c) & 0xFFFF;
    z.SetF(Sub ? (z.F() | NF) : (z.F() & ~NF));
    z.xySource = uint8_t(r >> 8);
    z.regs.hl = r;
  }

  static void Daa(CZ80& z) {
    uint32_t a = z.A();
    bool n = z.F() & NF;
    bool h = z.TestH();
    bool c = z.TestC();
    int32_t v = int32_t(a);
    if (!n) {
      if ((a & 0xF) > 9 || h) {
        h = (a & 0xF) > 9;
        v += 6;
      } else {
        h = false;
      }
      if (v > 0x9F || c) {
        v += 0x60;
        c = true;
      } else {
        c = false;
      }
    } else {
      if ((a & 0xF) > 9 || h) {
        h = (a & 0xF) < 6;
        v -= 6;
      } else {
        h = false;
      }
      if ((v & 0xFF) > 0x9F || c) {
        v -= 0x60;
        c = true;
      } else {
        c = false;
      }
    }
    uint32_t r = uint32_t(v) & 0xFF;
    z.SetA(r);
    z.SetF(FlagTable[r] | (h ? HF : 0) | (n ? NF : 0) | (c ? CF : 0));
    z.pending = 0;
    z.xySource = uint8_t(r);
  }

  // --- ports -------------------------------------------------------------------------------

  static bool PortReady(CZ80& z, uint32_t port) {
    return !z.bus->IsSyncPort(port & 0xFF) || z.SyncPortAccess(port);
  }

  // --- dispatch ----------------------------------------------------------------------------

  // Whether the dispatch goes on to the next instruction (CZ80::GoOn).
  template <GoOn G>
  [[gnu::always_inline]] static bool GoesOn(CZ80& z, uint32_t& batch) {
    if constexpr (G == kOnce) {
      return false;
    } else if constexpr (G == kLoopEach) {
      return z.countdown < 0;
    } else {
      if (z.runCut) return false;
      if (++batch < 4) return true;
      batch = 0;
      return z.countdown < 0;
    }
  }

  // --- main opcodes ------------------------------------------------------------------------

  template <int Op, int M>
  [[gnu::always_inline]] static void Main(CZ80& z) {
    constexpr int x = Op >> 6, y = (Op >> 3) & 7, r = Op & 7, p = y >> 1, q = y & 1;
    if constexpr (x == 0) {
      if constexpr (r == 0) {
        if constexpr (y == 0) {  // NOP
          z.Clock(4);
        } else if constexpr (y == 1) {  // EX AF,AF'
          z.GetFlags();
          uint32_t t = z.regs.af;
          z.regs.af = z.regs.af2;
          z.regs.af2 = t;
          z.LoadF(z.regs.af & 0xFF);
          z.Clock(4);
        } else if constexpr (y == 2) {  // DJNZ e
          int32_t d = int8_t(z.Fetch());
          uint32_t b = ((z.regs.bc >> 8) - 1) & 0xFF;
          SetHigh(z.regs.bc, b);
          if (b) {
            z.MovePC(z.pc + uint32_t(d));
            z.Clock(10);
          } else {
            z.Clock(5);
          }
        } else if constexpr (y == 3) {  // JR e
          int32_t d = int8_t(z.Fetch());
          z.MovePC(z.pc + uint32_t(d));
          z.Clock(12);
        } else {  // JR cc,e
          int32_t d = int8_t(z.Fetch());
          if (Cond<y - 4>(z)) {
            z.MovePC(z.pc + uint32_t(d));
            z.Clock(12);
          } else {
            z.Clock(7);
          }
        }
      } else if constexpr (r == 1) {
        if constexpr (q == 0) {  // LD rr,nn
          RP<p, M>(z) = z.FetchWord();
          z.Clock(10);
        } else {  // ADD HL,rr
          Add16<M>(z, RP<p, M>(z));
          z.Clock(11);
        }
      } else if constexpr (r == 2) {
        if constexpr (p == 0 || p == 1) {  // LD (BC),A  LD (DE),A  LD A,(BC)  LD A,(DE)
          uint32_t addr = p == 0 ? z.regs.bc : z.regs.de;
          if constexpr (q == 0) z.Write8(addr, z.A());
          else z.SetA(z.Read8(addr));
          z.Clock(7);
        } else if constexpr (p == 2) {  // LD (nn),HL  LD HL,(nn)
          uint32_t addr = z.FetchWord();
          if constexpr (q == 0) z.Write16(addr, HL<M>(z));
          else HL<M>(z) = z.Read16(addr);
          z.Clock(22);
        } else {  // LD (nn),A  LD A,(nn)
          uint32_t addr = z.FetchWord();
          if constexpr (q == 0) z.Write8(addr, z.A());
          else z.SetA(z.Read8(addr));
          z.Clock(13);
        }
      } else if constexpr (r == 3) {  // INC rr  DEC rr
        uint32_t& rr = RP<p, M>(z);
        rr = (q == 0 ? rr + 1 : rr - 1) & 0xFFFF;
        z.Clock(6);
      } else if constexpr (r == 4 || r == 5) {  // INC r  DEC r
        if constexpr (y == 6) {
          uint32_t addr = MemAddr<M>(z);
          uint32_t v = z.Read8(addr);
          z.Write8(addr, r == 4 ? Inc8(z, v) : Dec8(z, v));
          z.Clock(M ? 23 : 11);
        } else {
          uint32_t v = Get8<y, M>(z);
          Set8<y, M>(z, r == 4 ? Inc8(z, v) : Dec8(z, v));
          z.Clock(4);
        }
      } else if constexpr (r == 6) {  // LD r,n
        if constexpr (y == 6) {
          uint32_t addr = MemAddr<M>(z);
          z.Write8(addr, z.Fetch());
          z.Clock(M ? 20 : 11);
        } else {
          Set8<y, M>(z, z.Fetch());
          z.Clock(7);
        }
      } else {
        if constexpr (y <= 3) {  // RLCA RRCA RLA RRA: S, Z, P/V kept
          uint32_t a = z.A(), c, v;
          if constexpr (y == 0) { c = a >> 7; v = a << 1 | c; }
          else if constexpr (y == 1) { c = a & 1; v = a >> 1 | c << 7; }
          else if constexpr (y == 2) { uint32_t in = z.TestC(); c = a >> 7; v = a << 1 | in; }
          else { uint32_t in = z.TestC(); c = a & 1; v = a >> 1 | in << 7; }
          v &= 0xFF;
          z.SetA(v);
          z.SetF((z.F() & (SF | ZF | PF)) | c);
          z.pending &= ~(CF | HF);
          z.xySource = uint8_t(v);
        } else if constexpr (y == 4) {
          Daa(z);
        } else if constexpr (y == 5) {  // CPL
          z.SetA(~z.A());
          z.SetF(z.F() | HF | NF);
          z.pending &= ~HF;
        } else if constexpr (y == 6) {  // SCF
          z.SetF((z.F() & (SF | ZF | PF)) | CF);
          z.pending &= ~(CF | HF);
        } else {  // CCF: H is left as it was
          z.TestC();
          z.SetF((z.F() & ~NF) ^ CF);
        }
        z.Clock(4);
      }
    } else if constexpr (x == 1) {
      if constexpr (Op == 0x76) {
        z.Halt();
      } else if constexpr (y == 6) {  // LD (HL),r: the real H and L
        uint32_t addr = MemAddr<M>(z);
        z.Write8(addr, Get8<r, 0>(z));
        z.Clock(M ? 19 : 7);
      } else if constexpr (r == 6) {  // LD r,(HL)
        uint32_t addr = MemAddr<M>(z);
        Set8<y, 0>(z, z.Read8(addr));
        z.Clock(M ? 19 : 7);
      } else {  // LD r,r'
        Set8<y, M>(z, Get8<r, M>(z));
        z.Clock(4);
      }
    } else if constexpr (x == 2) {  // ALU A,r
      if constexpr (r == 6) {
        uint32_t addr = MemAddr<M>(z);
        Alu<y>(z, z.Read8(addr));
        z.Clock(M ? 19 : 7);
      } else {
        Alu<y>(z, Get8<r, M>(z));
        z.Clock(4);
      }
    } else {
      if constexpr (r == 0) {  // RET cc
        if (Cond<y>(z)) z.Jump(z.Pop());
        z.Clock(4);
      } else if constexpr (r == 1) {
        if constexpr (q == 0) {  // POP rr
          uint32_t v = z.Pop();
          if constexpr (p == 3) {
            z.regs.af = v;
            z.LoadF(v & 0xFF);
          } else {
            RP<p, M>(z) = v;
          }
          z.Clock(10);
        } else if constexpr (p == 0) {  // RET
          z.Jump(z.Pop());
          z.Clock(4);
        } else if constexpr (p == 1) {  // EXX
          uint32_t t;
          t = z.regs.bc; z.regs.bc = z.regs.bc2; z.regs.bc2 = t;
          t = z.regs.de; z.regs.de = z.regs.de2; z.regs.de2 = t;
          t = z.regs.hl; z.regs.hl = z.regs.hl2; z.regs.hl2 = t;
          z.Clock(4);
        } else if constexpr (p == 2) {  // JP (HL)
          z.SetPC(HL<M>(z));
          z.Clock(4);
        } else {  // LD SP,HL
          z.regs.sp = HL<M>(z);
          z.Clock(6);
        }
      } else if constexpr (r == 2) {  // JP cc,nn
        uint32_t addr = z.FetchWord();
        if (Cond<y>(z)) z.Jump(addr);
        z.Clock(10);
      } else if constexpr (r == 3) {
        if constexpr (y == 0) {  // JP nn
          z.Jump(z.FetchWord());
          z.Clock(10);
        } else if constexpr (y == 1) {
          CBPrefix<M>(z);
        } else if constexpr (y == 2) {  // OUT (n),A
          uint32_t port = z.Fetch();
          if (!PortReady(z, port)) return;
          z.OutPort(port, z.A());
          z.Clock(11);
          z.CheckInterruptAfterOut();
        } else if constexpr (y == 3) {  // IN A,(n)
          uint32_t port = z.Fetch();
          if (!PortReady(z, port)) return;
          z.SetA(z.InPort(port));
          z.Clock(11);
        } else if constexpr (y == 4) {  // EX (SP),HL
          uint32_t v = z.Read16(z.regs.sp);
          z.Write16(z.regs.sp, HL<M>(z));
          HL<M>(z) = v;
          z.Clock(19);
        } else if constexpr (y == 5) {  // EX DE,HL: always HL
          uint32_t t = z.regs.de;
          z.regs.de = z.regs.hl;
          z.regs.hl = t;
          z.Clock(4);
        } else if constexpr (y == 6) {  // DI
          z.regs.iff1 = z.regs.iff2 = 0;
          z.Clock(4);
        } else {  // EI: the next instruction runs before interrupts are enabled
          uint32_t next = z.Fetch();
          z.Clock(4);
          z.MovePC(z.pc - 1);
          if ((next & 0xF7) == 0xF3) return;  // DI or EI follows: this EI does nothing
          z.FollowOn(kFollowEI);
        }
      } else if constexpr (r == 4) {  // CALL cc,nn
        uint32_t addr = z.FetchWord();
        if (Cond<y>(z)) {
          z.Push(z.GetPC());
          z.Jump(addr);
          z.Clock(17);
        } else {
          z.Clock(10);
        }
      } else if constexpr (r == 5) {
        if constexpr (q == 0) {  // PUSH rr
          if constexpr (p == 3) z.Push(z.GetFlags());
          else z.Push(RP<p, M>(z));
          z.Clock(11);
        } else if constexpr (p == 0) {  // CALL nn
          uint32_t addr = z.FetchWord();
          z.Push(z.GetPC());
          z.Jump(addr);
          z.Clock(17);
        } else if constexpr (p == 2) {  // ED: never indexed
          uint32_t op = z.Fetch();
          ++z.regs.r;
          edTable[op](z);
        } else {  // DD, FD
          IndexPrefix<p == 1 ? 1 : 2>(z);
        }
      } else if constexpr (r == 6) {  // ALU A,n
        Alu<y>(z, z.Fetch());
        z.Clock(7);
      } else {  // RST p
        z.Push(z.GetPC());
        z.Jump(uint32_t(y * 8));
        z.Clock(4);
      }
    }
  }

  template <int N>
  static void IndexPrefix(CZ80& z) {
    uint32_t op = z.Fetch();
    if ((op & 0xDF) == 0xDD) {  // another prefix: this one is a 4-clock no-operation
      z.MovePC(z.pc - 1);
      z.Clock(4);
      return;
    }
    z.Execute<kOnce, N>(op);
    z.Clock(4);
  }

  template <int M>
  static void CBPrefix(CZ80& z) {
    uint32_t addr;
    if constexpr (M == 0) {
      ++z.regs.r;
      addr = z.regs.hl;
    } else {  // DD CB d op: the displacement comes before the operation
      addr = MemAddr<M>(z);
    }
    cbTable[z.Fetch()](z, addr);
  }

  // CB op on (HL) and DD/FD CB d op on (IX+d) for r = 6, at the address given; a register form
  // acts on that register alone, also after DD/FD CB d.
  template <int Op>
  static void CB(CZ80& z, uint32_t addr) {
    constexpr int x = Op >> 6, r = Op & 7;
    if constexpr (r == 6) {
      uint32_t v = CBApply<Op>(z, z.Read8(addr));
      if constexpr (x != 1) z.Write8(addr, v);
      z.Clock(x == 1 ? 12 : 15);
    } else {
      uint32_t v = CBApply<Op>(z, Get8<r, 0>(z));
      if constexpr (x != 1) Set8<r, 0>(z, v);
      z.Clock(8);
    }
  }

  // --- ED opcodes --------------------------------------------------------------------------

  template <int Op>
  static void ED(CZ80& z) {
    constexpr int x = Op >> 6, y = (Op >> 3) & 7, r = Op & 7, p = y >> 1, q = y & 1;
    if constexpr (x == 1) {
      if constexpr (r == 0) {  // IN r,(C); ED 70 sets the flags only
        uint32_t port = z.regs.bc & 0xFF;
        if (!PortReady(z, port)) return;
        uint32_t v = z.InPort(port);
        if constexpr (y != 6) Set8<y, 0>(z, v);
        SetSZP(z, v);
        z.Clock(12);
      } else if constexpr (r == 1) {  // OUT (C),r; ED 71 writes 0
        uint32_t port = z.regs.bc & 0xFF;
        if (!PortReady(z, port)) return;
        uint32_t v = 0;
        if constexpr (y != 6) v = Get8<y, 0>(z);
        z.OutPort(port, v);
        z.Clock(12);
        z.CheckInterruptAfterOut();
      } else if constexpr (r == 2) {  // SBC HL,rr  ADC HL,rr
        AdcSbc16<q == 0>(z, RP<p, 0>(z));
        z.Clock(15);
      } else if constexpr (r == 3) {  // LD (nn),rr  LD rr,(nn)
        uint32_t addr = z.FetchWord();
        if constexpr (q == 0) z.Write16(addr, RP<p, 0>(z));
        else RP<p, 0>(z) = z.Read16(addr);
        z.Clock(20);
      } else if constexpr (r == 4) {  // NEG
        uint32_t a = z.A();
        z.subtract = 1;
        z.first8 = 0;
        z.second8 = int32_t(2 * a);
        z.pending = kArith;
        uint32_t v = (0 - a) & 0xFF;
        z.SetA(v);
        z.SetF(z.F() | NF);
        z.xySource = uint8_t(v);
        z.Clock(8);
      } else if constexpr (r == 5) {  // RETN, RETI
        z.regs.iff1 = z.regs.iff2;
        z.Jump(z.Pop());
        z.Clock(14);
      } else if constexpr (r == 6) {  // IM 0, IM 0, IM 1, IM 2 (repeated)
        constexpr uint8_t modes[4] = {0, 0, 1, 2};
        z.regs.im = modes[y & 3];
        z.Clock(8);
      } else {
        if constexpr (y == 0) {  // LD I,A
          z.regs.i = z.A();
          z.Clock(9);
        } else if constexpr (y == 1) {  // LD R,A
          z.regs.r = z.regs.r7 = z.A();
          z.Clock(9);
        } else if constexpr (y == 2 || y == 3) {  // LD A,I  LD A,R: P/V from IFF1
          uint32_t v = y == 2 ? z.regs.i : ((z.regs.r & 0x7F) | (z.regs.r7 & 0x80));
          z.SetA(v);
          z.SetF((z.F() & CF) | (FlagTable[v] & (SF | ZF)) | (z.regs.iff1 ? PF : 0));
          z.pending &= CF | kPair16;
          z.xySource = uint8_t(v);
          z.Clock(9);
        } else if constexpr (y == 4 || y == 5) {  // RRD  RLD
          uint32_t addr = z.regs.hl;
          uint32_t m = z.Read8(addr), a = z.A();
          if constexpr (y == 4) {
            z.Write8(addr, (a << 4 | m >> 4) & 0xFF);
            a = (a & 0xF0) | (m & 0x0F);
          } else {
            z.Write8(addr, (m << 4 | (a & 0x0F)) & 0xFF);
            a = (a & 0xF0) | (m >> 4);
          }
          z.SetA(a);
          SetSZP(z, a);
          z.Clock(18);
        } else {
          Undefined(z);
        }
      }
    } else if constexpr (x == 2 && y >= 4 && r <= 3) {
      Block<y, r>(z);
    } else {
      Undefined(z);
    }
  }

  // Undefined ED opcodes do nothing but take 8 clocks, so that memory full of them still
  // moves the clock.
  static void Undefined(CZ80& z) { z.Clock(8); }

  // LDI LDD LDIR LDDR, CPI ..., INI ..., OUTI ...: y 4 increment, 5 decrement, 6/7 repeating.
  template <int Y, int R>
  static void Block(CZ80& z) {
    constexpr bool dec = Y & 1, repeat = Y >= 6;
    constexpr uint32_t step = dec ? 0xFFFF : 1;
    uint32_t& hl = z.regs.hl;
    if constexpr (R == 0) {  // LDI
      z.Write8(z.regs.de, z.Read8(hl));
      hl = (hl + step) & 0xFFFF;
      z.regs.de = (z.regs.de + step) & 0xFFFF;
      uint32_t bc = z.regs.bc = (z.regs.bc - 1) & 0xFFFF;
      z.SetF((z.F() & (SF | ZF | CF)) | (bc ? PF : 0));
      z.pending &= SF | ZF | CF | kPair16;
      if (repeat && bc) {
        z.MovePC(z.pc - 2);
        z.Clock(21);
      } else {
        z.Clock(16);
      }
    } else if constexpr (R == 1) {  // CPI
      uint32_t a = z.A(), m = z.Read8(hl);
      uint32_t v = (a - m) & 0xFF;
      hl = (hl + step) & 0xFFFF;
      uint32_t bc = z.regs.bc = (z.regs.bc - 1) & 0xFFFF;
      z.SetF((z.F() & CF) | (FlagTable[v] & (SF | ZF)) | ((a & 0xF) < (m & 0xF) ? HF : 0) |
             (bc ? PF : 0) | NF);
      z.pending &= CF | kPair16;
      z.xySource = uint8_t(v);
      if (repeat && bc && v) z.MovePC(z.pc - 2);
      z.Clock(16);
    } else if constexpr (R == 2) {  // INI
      uint32_t port = z.regs.bc & 0xFF;
      if (!PortReady(z, port)) return;
      z.Write8(hl, z.InPort(port));
      hl = (hl + step) & 0xFFFF;
      uint32_t b = ((z.regs.bc >> 8) - 1) & 0xFF;
      SetHigh(z.regs.bc, b);
      z.SetF((z.F() & ~ZF) | (b ? 0 : ZF) | NF);
      z.pending &= ~ZF;
      if (repeat && b) z.MovePC(z.pc - 2);
      z.Clock(16);
    } else {  // OUTI
      uint32_t port = z.regs.bc & 0xFF;
      if (!PortReady(z, port)) return;
      uint32_t v = z.Read8(hl);
      uint32_t b = ((z.regs.bc >> 8) - 1) & 0xFF;
      SetHigh(z.regs.bc, b);
      z.OutPort(port, v);
      hl = (hl + step) & 0xFFFF;
      z.SetF((z.F() & ~ZF) | (b ? 0 : ZF) | NF);
      z.pending &= ~ZF;
      if (repeat && b) z.MovePC(z.pc - 2);
      z.Clock(16);
      z.CheckInterruptAfterOut();
    }
  }
};

// --- dispatch ---------------------------------------------------------------------------------

// One expansion of the 256 opcodes by their two hex digits, Item(h, l) for opcode 0xhl: for the
// tables and for the labels and cases of the dispatch.
#define TARVOLIN_HEX16(Item, h) \
  Item(h, 0) Item(h, 1) Item(h, 2) Item(h, 3) Item(h, 4) Item(h, 5) Item(h, 6) Item(h, 7) \
  Item(h, 8) Item(h, 9) Item(h, A) Item(h, B) Item(h, C) Item(h, D) Item(h, E) Item(h, F)
#define TARVOLIN_HEX256(Item) \
  TARVOLIN_HEX16(Item, 0) TARVOLIN_HEX16(Item, 1) TARVOLIN_HEX16(Item, 2) \
  TARVOLIN_HEX16(Item, 3) TARVOLIN_HEX16(Item, 4) TARVOLIN_HEX16(Item, 5) \
  TARVOLIN_HEX16(Item, 6) TARVOLIN_HEX16(Item, 7) TARVOLIN_HEX16(Item, 8) \
  TARVOLIN_HEX16(Item, 9) TARVOLIN_HEX16(Item, A) TARVOLIN_HEX16(Item, B) \
  TARVOLIN_HEX16(Item, C) TARVOLIN_HEX16(Item, D) TARVOLIN_HEX16(Item, E) \
  TARVOLIN_HEX16(Item, F)

#define TARVOLIN_CB(h, l) &Ops::CB<0x##h##l>,
#define TARVOLIN_ED(h, l) &Ops::ED<0x##h##l>,
const CZ80::CBHandler CZ80::cbTable[256] = {TARVOLIN_HEX256(TARVOLIN_CB)};
const CZ80::Handler CZ80::edTable[256] = {TARVOLIN_HEX256(TARVOLIN_ED)};

// S (bit 7), Z (value 0) and P/V (even number of 1 bits) of each byte value.
static constexpr uint8_t FlagOf(int v) {
  int ones = 0;
  for (int b = 0; b < 8; ++b) ones += (v >> b) & 1;
  return uint8_t((v & 0x80) | (v == 0 ? 0x40 : 0) | (ones % 2 == 0 ? 0x04 : 0));
}
#define TARVOLIN_FLAG(h, l) FlagOf(0x##h##l),
const uint8_t CZ80::FlagTable[256] = {TARVOLIN_HEX256(TARVOLIN_FLAG)};

// The main handlers are expanded in place, each followed by its own copy of the dispatch (in a
// loop: the budget test, the fetch, R and a jump through the table of labels), so that an
// instruction costs one indirect jump, predicted per handler, instead of a call through a
// table, and the fetch, the memory helpers and the clock stay inline. Every instruction of the
// main table, whether run by the loop, as a run's first step, after EI or OUT, as an IM 0
// vector or after a DD or FD prefix, passes through here.
#define TARVOLIN_LABEL(h, l) &&op_##h##l,
#define TARVOLIN_CASE(h, l)                 \
  op_##h##l : Ops::Main<0x##h##l, M>(*this); \
  if (!Ops::GoesOn<G>(*this, batch)) return;  \
  op = Fetch();                              \
  TARVOLIN_DISPATCH();
#define TARVOLIN_DISPATCH() \
  do {                      \
    ++regs.r;               \
    goto* labels[op];       \
  } while (0)

template <CZ80::GoOn G, int M>
void CZ80::Execute(uint32_t op) {
  static const void* const labels[256] = {TARVOLIN_HEX256(TARVOLIN_LABEL)};
  [[maybe_unused]] uint32_t batch = 0;  // instructions of the current batch
  TARVOLIN_DISPATCH();
  TARVOLIN_HEX256(TARVOLIN_CASE)
}

template void CZ80::Execute<CZ80::kOnce>(uint32_t);
template void CZ80::Execute<CZ80::kLoopEach>(uint32_t);
template void CZ80::Execute<CZ80::kLoopBatches>(uint32_t);
