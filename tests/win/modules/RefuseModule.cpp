// A general module that refuses to start.
#include "ModuleProbe.h"
#include "win/ExtensionModule.h"

extern "C" IExtension* TarvolinCreateModule(ISystem*) {
  Probe().refuseCalls++;
  return nullptr;
}
