// A module library with a programmable list of fake modules, for the board tests.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "FakeBoards.h"
#include "win/PiccoloLibraries.h"

using namespace ModuleLibrary;

namespace {

// Guards the list, the two overrides and the log, which the tests and the library's callers share.
// It is not recursive, so no function here may call another locking one while holding it.
std::mutex mutex;
std::vector<std::string> names;
int32_t reportedCount = -1;  // -1: the size of the list
bool createFails = false;
FakeModule::Log log;

class Module final : public IModule {
 public:
  int32_t index = 0;
  Result QueryInterface(const GUID*, void**) override { return -1; }
  // The interfaces are static objects, so the reference count is a constant and Release frees
  // nothing.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  Result Reserved3() override { return 0; }
  Result Reserved4() override { return 0; }
  Result GetModuleInfo(ModuleInfo* info) override {
    std::lock_guard<std::mutex> guard(mutex);
    std::memset(info, 0, sizeof *info);
    // The list is read at the time of this call, so the index must still lie inside it, even if
    // SetModules ran after the interface was handed out.
    const std::string& name = names[size_t(index)];
    // The zeroed field pads short names: 5 characters leave 11 zero bytes, while 16 or more fill
    // it without a terminator.
    std::memcpy(info->name, name.data(), std::min(name.size(), sizeof info->name));
    return 0;
  }
  Result SetSSGVolume(uint8_t volume) override {
    std::lock_guard<std::mutex> guard(mutex);
    log.ssgVolumes.push_back({index, volume});
    return 0;
  }
  Result GetSSGVolume(uint8_t* volume) override {
    *volume = 0;
    return 0;
  }
  Result SetPLLClock(uint32_t hz) override {
    std::lock_guard<std::mutex> guard(mutex);
    log.pllClocks.push_back({index, hz});
    return 0;
  }
};

class Chip final : public IModuleChip {
 public:
  int32_t index = 0;
  Result QueryInterface(const GUID*, void**) override { return -1; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  Result Reset() override {
    std::lock_guard<std::mutex> guard(mutex);
    log.chipResets.push_back(index);
    return 0;
  }
  void Out(uint32_t address, uint8_t data) override {
    std::lock_guard<std::mutex> guard(mutex);
    log.writes.push_back({index, address, data});
  }
};

// Fixed pools keep the handed-out pointers valid for the life of the library. A list of 10 names
// reports 10 modules, but indices 8 and 9 get no interface.
constexpr int32_t kSlots = 8;
Module modules[kSlots];
Chip chips[kSlots];

class Base final : public IModuleBase {
 public:
  Result QueryInterface(const GUID*, void**) override { return -1; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  Result Initialize() override {
    std::lock_guard<std::mutex> guard(mutex);
    ++log.initialize;
    return 0;
  }
  Result Deinitialize() override {
    std::lock_guard<std::mutex> guard(mutex);
    ++log.deinitialize;
    return 0;
  }
  int32_t GetNumberOfModules() override {
    std::lock_guard<std::mutex> guard(mutex);
    return reportedCount >= 0 ? reportedCount : int32_t(names.size());
  }
  Result GetModuleInterface(int32_t index, const GUID* id, void** object) override {
    std::lock_guard<std::mutex> guard(mutex);
    // Counted before the checks, so refused requests show in the log too.
    ++log.interfaceRequests;
    *object = nullptr;
    if (index < 0 || index >= int32_t(names.size()) || index >= kSlots) return -1;
    // The cast to the interface type comes before the conversion to void*, because the caller
    // turns the pointer back into that interface and not into the concrete class.
    if (*id == IID_Module) {
      modules[index].index = index;
      *object = static_cast<IModule*>(&modules[index]);
    } else if (*id == IID_ModuleChip) {
      chips[index].index = index;
      *object = static_cast<IModuleChip*>(&chips[index]);
    } else {
      return -1;
    }
    return 0;
  }
};

Base base;

}  // namespace

namespace FakeModule {

void Reset() {
  std::lock_guard<std::mutex> guard(mutex);
  names.clear();
  reportedCount = -1;
  createFails = false;
  log = {};
}

void SetModules(const std::vector<std::string>& list) {
  std::lock_guard<std::mutex> guard(mutex);
  // A count set by SetModuleCount stays in force over the new list until Reset or a negative
  // count.
  names = list;
}

void SetCreateFails(bool fails) {
  std::lock_guard<std::mutex> guard(mutex);
  createFails = fails;
}

void SetModuleCount(int32_t count) {
  std::lock_guard<std::mutex> guard(mutex);
  reportedCount = count;
}

// Returns a copy taken under the lock, so a test can inspect it while calls go on being logged.
Log Snapshot() {
  std::lock_guard<std::mutex> guard(mutex);
  return log;
}

}  // namespace FakeModule

// C linkage and default visibility keep the plain name findable in the loaded library. Success
// hands out the same static base each time, and neither outcome is logged.
extern "C" __attribute__((visibility("default"))) Result CreateInstance(const GUID* id,
                                                                         void** object) {
  std::lock_guard<std::mutex> guard(mutex);
  *object = nullptr;
  if (createFails || *id != IID_ModuleBase) return -1;
  *object = static_cast<IModuleBase*>(&base);
  return 0;
}
