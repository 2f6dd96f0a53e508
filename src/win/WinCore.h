// WinCore: the emulated machine as the host sees it.
//
// A CPC that also owns the emulation thread (with the core lock), the sound mixer the devices
// report to and a copy of the settings, and that offers the machine's interfaces to extension
// modules (ISystem) and the core lock (ILockCore). The main window embeds one: Init at start-up,
// Configure on every settings change, Reset for the reset command, Cleanup at shutdown; it sets
// the thread running with GetThread().SetRunning(true) once start-up is done.
//
// Threads: Init, Configure, Reset, Cleanup and the destructor run on the UI thread. The
// emulation thread runs, syncs and renders frames under the core lock; Configure and Reset take
// the same lock, so they never meet a frame. The lock is recursive: a module may take it again
// from a machine callback that already runs under it.
//
// The mixer is the sound output too (WinSound): Init starts it silent, Configure gives it the
// output rate, buffer length and driver; every frame run ends with a render of the sound.
//
// Extension modules: Init loads every "*.kxm" beside the program, as a general module
// (ExtensionModule) or else as an extension device (PC8801::ExternalDevice) on the bus and in the
// registry; a file that is neither, or refuses, is skipped. Cleanup, after the thread is joined,
// releases the modules and then the devices, each in load order.
//
// The FM interface devices are the machine's (CPC); the mixer hears them only under DebugOPNMix,
// otherwise they reach a real chip board alone.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Config.h"
#include "machine/PC88.h"
#include "win/EmulationThread.h"
#include "win/SystemInterfaces.h"
#include "win/WinSound.h"

class ExtensionModule;

namespace PC8801 {
class CKey;
class ExternalDevice;
}

class WinCore final : public CPC, public ISystem, public ILockCore {
 public:
  WinCore();
  ~WinCore() override;

  // Builds the machine (ROM files from the folder "rom" beside the program), the mixer and the
  // host devices, and starts the emulation thread idle. False at the first failing step, with the
  // error code that step set; what was built stays for the destructor.
  bool Init(Draw* draw, DiskManger* disks, PC8801::CKey* keyboard, CCmt* tape);
  void Configure(const Config* config);
  void Reset();
  bool Cleanup();  // stops and joins the thread; true, also when called again

  EmulationThread& GetThread() { return thread; }
  PC8801::WinSound& GetSound() { return sound; }

  // ISystem
  void* FindInterface(const GUID& id) override;
  // ILockCore
  void Lock() override;
  void Unlock() override;

 private:
  // The thread's view of the machine.
  class Frames final : public IFrameMachine {
   public:
    explicit Frames(WinCore& core) : core(core) {}
    int32_t GetFrameTicks() override { return core.CPC::GetFrameTicks(); }
    void SyncRealChip() override { core.CPC::SyncRealChip(); }
    // Renders the sound up to the end of the run, so the converter's ring is topped up once
    // per emulated frame ahead of the output's reads, not only by the mixer's 50 ms event.
    int32_t Run(int32_t ticks, int32_t clock, int32_t soundClock) override {
      const int32_t ran = core.CPC::Run(ticks, clock, soundClock);
      core.sound.Update(nullptr);
      return ran;
    }
    void RenderFrame(bool force) override { core.CPC::RenderFrame(force); }

   private:
    WinCore& core;
  };

  bool AttachHostDevices(PC8801::CKey* keyboard);
  bool LoadModules();

  Frames frames{*this};
  EmulationThread thread;  // owns the core lock
  std::vector<ExtensionModule*> modules;         // general modules, owned, in load order
  PC8801::WinSound sound;
  Config settings{};       // the last record given to Configure
  std::vector<PC8801::ExternalDevice*> devices;  // extension devices, owned, in load order
};
