// ScreenDraw: the host's Draw, embedded in the main window for its whole life.
//
// Keeps the host copy of the 256-entry palette with the range not yet handed to the back end,
// serialises every access to the frame image with the draw lock (held from Lock to Unlock),
// decides when a presentation may happen, presents the changed rectangle through its back end
// (always a CDgi), switches the display mode by replacing the back end, and writes the current
// frame as a 4-bit BMP screenshot.
//
//   emulation thread  GetFlags, Lock, SetPalette, Unlock, DrawRegion (and so Update)
//   UI thread         everything else; Refresh and the screenshot take the same draw lock
//
// Flags: DrawReady while nothing is pending and the window is shown (not minimised);
// DrawRefreshDue from a display-mode switch until the first Unlock after the first GetFlags that
// reported it, and while the back end's image is new. While the window is minimised
// presentations stay pending and the palette range unsent; the next Refresh presents all.
//
// The draw thread presents whatever is pending each time its wake-up event is set, and at least
// once a second. Nothing in the program starts it; Cleanup stops one that runs: priority back to
// normal, then up to 299 rounds of stop flag, event and a 10 ms wait, then the join (a thread
// cannot be terminated here; its loop notices the flag at its next wake-up).
//
// Not here: full screen (never granted; the cursor steps of leaving it are kept) and the monitor
// and device lookup (this platform has no such enumeration, so no device is ever found).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "display/Draw.h"
#include "platform/Event.h"
#include "win/WinDrawSub.h"

class ScreenDraw final : public Draw {
 public:
  // 118 bytes of header and table, then two pixels a byte: 128118
  static constexpr uint32_t kBmpSize = 118 + Draw::kFrameWidth / 2 * Draw::kFrameHeight;
  enum DisplayState : uint8_t { DisplayNone = 0, DisplayFullScreen = 3, DisplayWindowed = 4 };

  ScreenDraw();
  ~ScreenDraw() override;

  // Draw
  bool Init(unsigned width, unsigned height, unsigned bitsPerPixel) override;
  bool Cleanup() override;
  bool Lock(uint8_t** image, int32_t* bytesPerLine) override;
  bool Unlock() override;
  uint32_t GetFlags() override;
  void Resize(unsigned width, unsigned height) override;
  void DrawRegion(const Region& region) override;
  // Entries past index 255 are dropped.
  void SetPalette(unsigned first, unsigned count, const PaletteEntry* entries) override;
  void Commit() override;
  bool SetBackEndFlag(bool flag) override;

  // UI thread.
  bool AttachWindow(IDrawTarget* window);
  bool SetDisplayMode(bool fullScreen, bool option);  // false: full screen is not in effect
  void Refresh();  // presents the whole image (repaint, activation)
  void RealizePalette();
  void SetGUIMode(bool entering);
  void SetLowPriority(bool low);  // the draw thread's priority, when one runs
  void OnWindowMove(int x, int y);
  void SetShown(bool shown) { this->shown.store(shown); }  // false while minimised
  // Writes the screenshot into buffer (at least kBmpSize bytes) and returns the bytes written;
  // 0 without a back end or with a smaller buffer.
  uint32_t CaptureBmp(uint8_t* buffer, uint32_t size);

  // The draw thread: false when one runs already or it cannot be made. WakeDrawThread sets its
  // wake-up event.
  bool StartDrawThread();
  void WakeDrawThread() { wakeUp.Set(); }

  uint32_t GetPresentedFrames() const { return presentedFrames.load(); }
  void ResetPresentedFrames() { presentedFrames.store(0); }
  int GetGUIModeCount() const { return guiModeCount; }
  bool IsPending() const { return pending.load(); }

 private:
  void Update();  // under the draw lock
  void PublishStatus();  // under the draw lock: what GetFlags reads of the back end
  static uint32_t ThreadEntry(ScreenDraw* draw);  // 0 at once for none
  uint32_t ThreadMain();
  void StopDrawThread();

  std::unique_ptr<WinDrawSub> backEnd;
  IDrawTarget* window = nullptr;
  std::mutex drawLock;
  std::atomic<bool> lent{false};
  // GetFlags takes no lock, so it reads the back end's state from these copies.
  std::atomic<bool> hasBackEnd{false};
  std::atomic<uint32_t> backEndStatus{0};

  PaletteEntry palette[256] = {};
  int pendingFirst = 256;  // palette entries not yet handed on; empty is 256, -1
  int pendingLast = -1;

  std::atomic<bool> pending{false};  // a presentation waits
  PresentRect pendingRect = {0, 0, 0, 0};
  bool full = false;                 // present the whole image even with an empty rectangle
  std::atomic<bool> shown{false};

  unsigned width = 0;
  unsigned height = 0;
  uint8_t displayState = DisplayNone;
  std::atomic<uint8_t> refreshState{0};  // 2 due, 1 reported, 0 nothing due
  int guiModeCount = 0;
  std::atomic<uint32_t> presentedFrames{0};
  bool backEndFlag = false;

  std::thread drawThread;                 // not joinable while none runs
  std::atomic<bool> stopThread{false};
  std::atomic<int> threadId{0};           // the draw thread's kernel id once it runs
  platform::Event wakeUp{platform::Event::Mode::AutoReset};
  platform::Event threadRunning{platform::Event::Mode::ManualReset};
  platform::Event threadDone{platform::Event::Mode::ManualReset};
};
