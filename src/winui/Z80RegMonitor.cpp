/*
 * Copies the CPU's registers while holding the core lock and formats the copy after releasing it,
 * so the lock is held only briefly.
 */
#include "winui/Z80RegMonitor.h"

#include "machine/PC88.h"
#include "win/SystemInterfaces.h"
#include "z80/CZ80.h"

bool Z80RegMonitor::Init(CPC* m, ILockCore* coreLock, QWidget* parent) {
  Setup(137, parent);
  machine = m;
  lock = coreLock;
  background = 0x113300;  // dark green
  SetRefresh(50);
  return true;
}

void Z80RegMonitor::BuildText() {
  if (!machine) return;
  if (lock) lock->Lock();
  CZ80& cpu = *machine->GetCPU();
  // Must precede the copy: GetFlags works out the pending flags and stores them in regs.af.
  const uint32_t af = cpu.GetFlags();
  const CZ80::Registers r = cpu.regs;
  // The live PC; regs.pc is only refreshed when a state is stored or restored.
  const uint32_t pc = cpu.GetPC();
  if (lock) lock->Unlock();
  Printf("PC:%.4x SP:%.4x\n", pc, r.sp & 0xFFFF);
  Printf("AF:%.4x BC:%.4x\n", af & 0xFFFF, r.bc & 0xFFFF);
  Printf("HL:%.4x DE:%.4x\n", r.hl & 0xFFFF, r.de & 0xFFFF);
  Printf("IX:%.4x IY:%.4x\n", r.ix & 0xFFFF, r.iy & 0xFFFF);
  Printf("AF'%.4x BC'%.4x\n", r.af2 & 0xFFFF, r.bc2 & 0xFFFF);
  Printf("HL'%.4x DE'%.4x\n", r.hl2 & 0xFFFF, r.de2 & 0xFFFF);
  Printf("I :%.2x   IM:   %x\n", unsigned(r.i), unsigned(r.im));
}
