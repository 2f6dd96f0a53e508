// Walks an outside state block through a registry of devices with differing state sizes:
// no input may read past the block, and a refused block restores nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/Device.h"
#include "framework/DeviceRegistry.h"

namespace {

class Block final : public Device {
 public:
  Block(uint32_t id, uint32_t size) : Device(id), state(size) {}
  uint32_t GetStateSize() const override { return uint32_t(state.size()); }
  bool StoreState(uint8_t* b) override {
    std::memcpy(b, state.data(), state.size());
    return true;
  }
  bool RestoreState(const uint8_t* b) override {
    if (b[0] != 1) return false;  // version byte
    std::memcpy(state.data(), b, state.size());
    return true;
  }
  std::vector<uint8_t> state;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Block cpu(DeviceID("CPU1"), 37), mem(DeviceID("MEM1"), 4), crtc(DeviceID("CRTC"), 1);
  DeviceRegistry registry;
  registry.Add(&cpu);
  registry.Add(&mem);
  registry.Add(&crtc);
  // An exact-size copy, so the sanitizer sees any read past the end.
  std::vector<uint8_t> block(data, data + size);
  const uint8_t* p = block.empty() ? nullptr : block.data();
  uint8_t none = 0;
  if (!p) p = &none;
  const bool checked = registry.CheckState(p, uint32_t(size));
  const std::vector<uint8_t> before = cpu.state;
  const bool restored = registry.RestoreState(p, uint32_t(size));
  if (restored && !checked) std::abort();
  if (!checked && cpu.state != before) std::abort();
  // A block stored by the registry is always accepted back.
  std::vector<uint8_t> out(registry.GetStateSize());
  if (!registry.StoreState(out.data(), uint32_t(out.size()))) std::abort();
  if (!registry.CheckState(out.data(), uint32_t(out.size()))) std::abort();
  return 0;
}
