/*
 * Drives a sound module through a library loaded at run time, with the library, its interfaces and
 * the chip found kept in one binding shared by the board and its chip handle. Init binds the
 * library, takes the first module with a known name and prepares it; AcquireChip then hands out a
 * GimicIf that writes straight to the chip. The binding lasts until the board's destructor
 * releases it, also after a failed search.
 */
#include "win/Piccolo_Gimic.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "win/PiccoloLibraries.h"

using namespace ModuleLibrary;

namespace {

constexpr int32_t kMaxModules = 256;

// The process-wide binding of the module library and the module found.
struct ModuleBinding {
  void* library = nullptr;
  IModuleBase* base = nullptr;
  IModule* module = nullptr;
  IModuleChip* chip = nullptr;
  int32_t chipType = Piccolo::ChipNone;
  bool chipHandedOut = false;  // of the board now bound; cleared when the board goes
};
ModuleBinding binding;

bool BindLibrary() {
  if (binding.library) return true;
  binding.library = Piccolo::OpenLibrary(kFileName);
  if (!binding.library) return false;
  const auto create = reinterpret_cast<CreateInstance>(dlsym(binding.library, "CreateInstance"));
  void* object = nullptr;
  if (!create || create(&IID_ModuleBase, &object) < 0 || !object) {
    dlclose(binding.library);
    // Clears the library pointer too, so a later call loads afresh instead of taking the early
    // return.
    binding = {};
    return false;
  }
  binding.base = static_cast<IModuleBase*>(object);
  binding.base->Initialize();
  return true;
}

// The module named `name`, compared over the 16 characters of the record.
bool IsNamed(const ModuleInfo& info, const char* name) {
  return std::strncmp(info.name, name, sizeof info.name) == 0;
}

class GimicIf final : public PiccoloChip {
 public:
  explicit GimicIf(Piccolo_Gimic* board) : board(board) {}
  // Mutes through the board, which must therefore outlive this handle.
  ~GimicIf() override { board->Mute(); }

  bool Init() override {
    binding.chip->Reset();
    return true;
  }
  void Reset(bool opna) override {
    // Emptied first, so that writes still waiting cannot reach the chip after its reset.
    board->ClearQueue();
    binding.chip->Reset();
    binding.module->SetSSGVolume(opna ? Piccolo_Gimic::kSSGVolumeOPNA : Piccolo_Gimic::kSSGVolumeOPN);
  }
  void WriteRegister(uint32_t, uint32_t address, uint32_t data) override {
    binding.chip->Out(address, uint8_t(data));
  }

 private:
  Piccolo_Gimic* board;
};

}  // namespace

Piccolo_Gimic::~Piccolo_Gimic() {
  // The queue thread writes through binding.chip, so it must have ended before the library is
  // unloaded.
  Cleanup();
  ReleaseLibrary();
}

void Piccolo_Gimic::ReleaseLibrary() {
  // Deinitialize runs code inside the library and has to come before dlclose.
  if (binding.base) binding.base->Deinitialize();
  if (binding.library) dlclose(binding.library);
  binding = {};
}

int32_t Piccolo_Gimic::Init() {
  if (!BindLibrary()) return PiccoloLibraryMissing;
  // A host has a handful of modules at most; a wild count from the library ends the search.
  const int32_t modules = std::min(binding.base->GetNumberOfModules(), kMaxModules);
  // A zero or negative count skips the loop and ends as board not found.
  for (int32_t i = 0; i < modules; ++i) {
    void* module = nullptr;
    void* chip = nullptr;
    if (binding.base->GetModuleInterface(i, &IID_Module, &module) < 0 || !module) continue;
    if (binding.base->GetModuleInterface(i, &IID_ModuleChip, &chip) < 0 || !chip) continue;
    IModule* m = static_cast<IModule*>(module);
    ModuleInfo info{};
    if (m->GetModuleInfo(&info) < 0) continue;
    if (IsNamed(info, "GMC-OPNA")) {
      binding.chipType = ChipOPNA;
    } else if (IsNamed(info, "GMC-OPN3L")) {
      binding.chipType = ChipOPN;
    } else {
      continue;
    }
    binding.module = m;
    binding.chip = static_cast<IModuleChip*>(chip);
    binding.chip->Reset();
    if (binding.chipType == ChipOPNA) {
      binding.module->SetPLLClock(kPLLClock);
      binding.module->SetSSGVolume(kSSGVolumeOPNA);
    }
    chipType = binding.chipType;
    // Reached once a module is chosen, so a failed search starts no queue thread.
    Piccolo::Init();
    return 0;
  }
  return PiccoloBoardNotFound;
}

int32_t Piccolo_Gimic::AcquireChip(int32_t type, PiccoloChip** chip) {
  *chip = nullptr;
  // The type asked for need not match the module: a ChipOPN request also gets an OPNA chip, and
  // chipType tells which it is.
  if (chipType == ChipNone || (type != ChipOPN && type != ChipOPNA) || !binding.chip)
    return PiccoloNoChip;
  // Deleting the handle does not clear this flag; ReleaseLibrary does, when the board goes.
  if (binding.chipHandedOut) return PiccoloChipInUse;
  GimicIf* handle = new (std::nothrow) GimicIf(this);
  if (!handle) return PiccoloNoChip;
  // Set after the allocation, so a failed one leaves the chip free for another request.
  binding.chipHandedOut = true;
  *chip = handle;
  return 0;
}

void Piccolo_Gimic::WriteRegisterNow(uint32_t address, uint32_t data) {
  if (chipType != ChipNone && binding.chip) binding.chip->Out(address, uint8_t(data));
}
