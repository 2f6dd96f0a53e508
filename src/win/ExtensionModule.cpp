/*
 * Loads an extension library, has it create its object and later takes both down again. Load may
 * stop at any stage; Unload undoes whatever was reached, and Create relies on this through the
 * destructor.
 */
#include "win/ExtensionModule.h"

#include <new>

#include "platform/DynamicLibrary.h"
#include "win/Paths.h"

std::string ModuleFilePath(const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return fileName;
  return GetExeDirectory() + fileName;
}

ExtensionModule* ExtensionModule::Create(const std::string& fileName, ISystem* host) {
  ExtensionModule* m = new (std::nothrow) ExtensionModule;
  if (!m) return nullptr;
  if (!m->Load(fileName, host)) {
    delete m;  // unloads
    return nullptr;
  }
  return m;
}

bool ExtensionModule::Load(const std::string& fileName, ISystem* host) {
  // A second Load on the same object first lets go of the module it holds.
  Unload();
  module = platform::OpenLibrary(ModuleFilePath(fileName));
  if (!module) return false;
  auto create = reinterpret_cast<TarvolinCreateModuleFunction>(
      platform::FindSymbol(module, "TarvolinCreateModule"));
  if (!create) return false;
  object = create(host);
  return object != nullptr;
}

bool ExtensionModule::Unload() {
  if (object) {
    IExtension* o = object;
    object = nullptr;
    // Release runs code inside the library, so it must come before CloseLibrary.
    o->Release();
  }
  if (module) {
    platform::CloseLibrary(module);
    module = nullptr;
  }
  return true;
}
