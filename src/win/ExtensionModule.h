// ExtensionModule: a general extension module, a library "*.kxm" beside the program that exports
//
//   IExtension* TarvolinCreateModule(ISystem* host)    null refuses the module
//
// The module finds the machine's interfaces through ISystem::FindInterface (SystemInterfaces.h)
// and keeps what it creates to itself. The host calls only IExtension's first operation, which
// releases the object, once, when it unloads the module; the library is freed right after.
// A module that acts from threads of its own takes the core lock through ILockCore.
#pragma once

#include <string>

class ISystem;

// The object a general module hands back. Further operations, if any, are the module's own.
class IExtension {
 public:
  virtual void Release() = 0;

 protected:
  ~IExtension() = default;
};

extern "C" {
using TarvolinCreateModuleFunction = IExtension* (*)(ISystem* host);
}

class ExtensionModule final {
 public:
  ExtensionModule() = default;
  ~ExtensionModule() { Unload(); }
  ExtensionModule(const ExtensionModule&) = delete;
  ExtensionModule& operator=(const ExtensionModule&) = delete;

  // A loaded module, or null (nothing stays loaded) when the file is no general module.
  static ExtensionModule* Create(const std::string& fileName, ISystem* host);
  // fileName: a bare name is taken from the program's folder, a path as it stands.
  bool Load(const std::string& fileName, ISystem* host);
  bool Unload();

 private:
  void* module = nullptr;          // library handle
  IExtension* object = nullptr;    // what TarvolinCreateModule returned
};

// The full path of a module file: a bare name lies beside the program.
std::string ModuleFilePath(const std::string& fileName);
