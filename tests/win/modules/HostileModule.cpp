// An extension device that takes memory and an event inside Connect, then hands back what the
// probe's hostileMode picks:
//   0 refuses (null instance)      1 block size -8          2 block size 81
//   3 out-port list without -1     4 in port beyond the bus  5 in port -2
//   6 size 52: the in function's pointer cut in half (with ports listed)
#include "ModuleProbe.h"

namespace {

int32_t endless[300];  // no -1 among them
const int32_t kFarPort[] = {0x7000, -1};
const int32_t kNegativePort[] = {-2, -1};
const int32_t kGoodPort[] = {0xCC, -1};
uint8_t page[1024];
int instanceTag;

uint32_t In(void*, uint32_t) { return 0; }
void Out(void*, uint32_t, uint32_t) {}
void Event(void*, int32_t) { Probe().callsAfterRelease++; }

}  // namespace

extern "C" void* Connect(void* device, const PC8801::ExternalDevice::HostTable* host,
                         ExternalDeviceInfo* info) {
  ModuleProbe& p = Probe();
  p.connects++;
  p.handle = device;
  p.host = host;
  p.hostilePage = page;
  host->MapMemory(device, 0xD000, sizeof page, page, nullptr, 0);
  host->AddEvent(device, 1, 7);
  info->id = DeviceID("XBAD");
  info->in = In;
  info->out = Out;
  info->event = Event;
  info->inPorts = kGoodPort;
  info->outPorts = kGoodPort;
  switch (p.hostileMode) {
    case 0: return nullptr;
    case 1: info->size = -8; break;
    case 2: info->size = 81; break;
    case 3:
      for (int32_t& e : endless) e = 0x20;
      info->outPorts = endless;
      break;
    case 4: info->inPorts = kFarPort; break;
    case 5: info->inPorts = kNegativePort; break;
    case 6: info->size = 52; break;
  }
  return &instanceTag;
}

extern "C" void Disconnect(void* instance) {
  if (instance == &instanceTag) Probe().disconnects++;
}
