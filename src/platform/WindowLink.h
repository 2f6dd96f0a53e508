// The link from devices of the machine to the main window.
//
// On the host the main window's private messages go through a queue to the UI thread; the machine
// never includes a host header, so its devices (the keyboard, the cassette) hold this interface and
// the platform's MessageQueue implements it. Nothing outside the process can post these messages.
#pragma once

#include <cstdint>

// Private messages of the main window.
enum WindowMessage : uint32_t {
  UM_GETKEYSTATE = 0x600,     // key-state snapshot for the keyboard (RequestKeyState)
  UM_SETDISPLAYMODE = 0x602,  // nothing in this system sends it
  UM_SETCONFIG = 0x603,       // wParam: const Config*
  UM_SETVOLUME = 0x604,       // wParam: const Config*
  UM_CLIPMOUSE = 0x605,       // wParam: signed change of the mouse-clip flags
  UM_TAPECHANGED = 0x606,     // the tape's data or position changed; wParam 0, lParam 0
  UM_APPLYCONFIG = 0x607,     // the CPU-clock dialog changed "CPUClock"
};

class IWindowLink {
 public:
  // Queues a message for the UI thread and returns at once, from any thread.
  virtual void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

  // UM_GETKEYSTATE: asks the UI thread for its 256-byte key state (bit 7 down, bit 0 toggled) and
  // waits at most timeoutMs for it. Returns false when no answer came in time; an answer that
  // arrives later is dropped and never satisfies a later request.
  virtual bool RequestKeyState(uint8_t state[256], int timeoutMs) = 0;

 protected:
  ~IWindowLink() = default;
};
