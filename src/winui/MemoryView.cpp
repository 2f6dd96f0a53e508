/*
 * Maps a 64 KB address space onto the machine's memory buffers without copying, so reads through
 * the bus see their current contents. Init must succeed first: it sizes the bus, keeps the memory
 * device and selects main RAM. SelectBanks then picks one source pointer per address range and
 * remaps the four ranges on each call.
 */
#include "winui/MemoryView.h"

#include "machine/IGetMemoryBank.h"
#include "machine/Memory.h"
#include "machine/PC88.h"

namespace {

// Offsets in the memory device's ROM buffer.
constexpr uint32_t kN88ROM = 0x00000;
constexpr uint32_t kN88ExtROM = 0x08000;  // four banks of 8 KB
constexpr uint32_t kN80ROM = 0x10000;     // 0000-5FFF, then 6000-7FFF at 0x16000

}  // namespace

bool MemoryView::Init(CPC* machine) { return machine && Init(machine->GetMemory()); }

bool MemoryView::Init(PC8801::Memory* m) {
  if (!m || !bus.Init(64)) return false;
  memory = m;
  SelectBanks(0, 0, 0, 0, 0);
  return true;
}

void MemoryView::SelectBanks(uint32_t low, uint32_t middle, uint32_t code3, uint32_t code4,
                             uint32_t textVRAM) {
  // The codes are recorded even when there is no RAM yet and the mapping is skipped.
  banks[0] = low;
  banks[1] = middle;
  banks[2] = code3;
  banks[3] = code4;
  banks[4] = textVRAM;
  if (!memory || !memory->ram) return;
  uint8_t* ram = memory->ram;
  auto eramBank = [&](uint32_t code) -> uint8_t* {
    // Callers check the code's range first, so the unsigned subtraction cannot wrap. Code 27 gives
    // n = 2 and offset 0x10000, provided more than two banks exist.
    const uint32_t n = code - BankERAM0;
    return memory->eram && memory->eramBanks > n ? memory->eram + n * 0x8000 : nullptr;
  };

  uint8_t* lowSource = ram;
  if (low == BankN88ROM && memory->rom) lowSource = memory->rom + kN88ROM;
  else if (low == BankN80ROM && memory->rom) lowSource = memory->rom + kN80ROM;
  else if (low >= BankERAM0 && low <= BankERAM0 + 3 && eramBank(low)) lowSource = eramBank(low);
  bus.MapMemory(0x0000, 0x6000, lowSource);

  uint8_t* middleSource = ram + 0x6000;
  if (middle == BankN88ROM && memory->rom) middleSource = memory->rom + kN88ROM + 0x6000;
  else if (middle == BankN80ROM && memory->rom) middleSource = memory->rom + kN80ROM + 0x6000;
  else if (middle >= BankN88ExtROM0 && middle <= BankN88ExtROM0 + 3 && memory->rom)
    middleSource = memory->rom + kN88ExtROM + (middle - BankN88ExtROM0) * 0x2000;
  else if (middle >= BankERAM0 && middle <= BankERAM0 + 3 && eramBank(middle))
    middleSource = eramBank(middle) + 0x6000;
  bus.MapMemory(0x6000, 0x2000, middleSource);

  bus.MapMemory(0x8000, 0x7000, ram + 0x8000);
  bus.MapMemory(0xF000, 0x1000, textVRAM == 1 && memory->tvram ? memory->tvram : ram + 0xF000);
}
