// What the test modules saw and did, kept in a library of its own that the tests and the modules
// share, so it survives the modules being unloaded. Tests set the knobs before loading.
#pragma once

#include <cstdint>

#include "win/ExternalDevice.h"

struct ModuleProbe {
  // Knobs.
  bool generalRefuses = false;   // general.kxm: TarvolinCreateModule returns null
  bool deviceRefuses = false;    // device.kxm: Connect returns null
  int32_t deviceInfoSize = 80;   // device.kxm writes this block size
  int hostileMode = 0;           // hostile.kxm: which bad value it hands back
  uint32_t inValue = 0x5A;       // what the modules' in ports answer

  // General module.
  int creates = 0, releases = 0;
  void* found[15] = {};          // FindInterface results in identifier table order
  int lockRounds = 0;            // Lock/Unlock pairs it completed
  int generalEvents = 0;
  int generalMixes = 0;
  int generalExportConnects = 0; // its "Connect" export (it must never become a device)

  // Devices (device.kxm and hostile.kxm).
  int connects = 0, disconnects = 0;
  void* handle = nullptr;
  const PC8801::ExternalDevice::HostTable* host = nullptr;
  int outs = 0;
  uint32_t lastOutPort = 0, lastOutData = 0;
  int events = 0;
  int32_t lastEventArg = 0;
  int mixes = 0;
  uint32_t rate = 0;

  void* hostilePage = nullptr;   // the memory hostile.kxm maps at D000h
  int refuseCalls = 0;           // refuse.kxm's entry
  int callsAfterRelease = 0;     // module code reached after its release or Disconnect
};

ModuleProbe& Probe();
void ResetProbe();
