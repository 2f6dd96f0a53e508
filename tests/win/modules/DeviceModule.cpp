// An extension device "XDEV": out port C9h, in ports CAh and CBh, an event function, a sound
// source (flags bit 0) and a state of 4 bytes. It keeps the host table and its handle in the
// probe, so tests can make the calls a device would make.
#include <cstring>

#include "ModuleProbe.h"

namespace {

const int32_t kOutPorts[] = {0xC9, -1};
const int32_t kInPorts[] = {0xCA, 0xCB, -1};
int instanceTag;  // the instance is its address
uint8_t state[4] = {1, 2, 3, 4};

void Mark() {
  ModuleProbe& p = Probe();
  if (p.disconnects) p.callsAfterRelease++;
}

bool IsMine(void* instance) { return instance == &instanceTag; }

void Mix(void* instance, int32_t* buffer, int32_t frames) {
  Mark();
  if (!IsMine(instance)) return;
  Probe().mixes++;
  for (int32_t i = 0; i < frames * 2; i++) buffer[i] += 1000;
}

bool Rate(void* instance, uint32_t rate) {
  Mark();
  if (IsMine(instance)) Probe().rate = rate;
  return true;
}

void Out(void* instance, uint32_t port, uint32_t data) {
  Mark();
  if (!IsMine(instance)) return;
  ModuleProbe& p = Probe();
  p.outs++;
  p.lastOutPort = port;
  p.lastOutData = data;
}

uint32_t In(void* instance, uint32_t port) {
  Mark();
  return IsMine(instance) ? Probe().inValue ^ (port & 1) : 0;
}

void Event(void* instance, int32_t argument) {
  Mark();
  if (!IsMine(instance)) return;
  Probe().events++;
  Probe().lastEventArg = argument;
}

int32_t Status(void* instance, uint8_t* buffer, uint32_t mode) {
  Mark();
  if (!IsMine(instance)) return 0;
  if (!buffer) return sizeof state;
  if (mode == 0)
    std::memcpy(state, buffer, sizeof state);
  else
    std::memcpy(buffer, state, sizeof state);
  return 1;
}

}  // namespace

extern "C" void* Connect(void* device, const PC8801::ExternalDevice::HostTable* host,
                         ExternalDeviceInfo* info) {
  ModuleProbe& p = Probe();
  p.connects++;
  if (p.deviceRefuses) return nullptr;
  p.handle = device;
  p.host = host;
  if (info->size != 80 || info->version != 0x102 || host->size != 72) return nullptr;
  info->id = DeviceID("XDEV");
  info->flags = 1;
  info->outPorts = kOutPorts;
  info->inPorts = kInPorts;
  info->mix = Mix;
  info->rate = Rate;
  info->out = Out;
  info->in = In;
  info->event = Event;
  info->status = Status;
  info->size = p.deviceInfoSize;
  return &instanceTag;
}

extern "C" void Disconnect(void* instance) {
  if (IsMine(instance)) Probe().disconnects++;
}
