/*
 * Carries frames from the code that draws them to a replaceable back end. A drawer borrows the
 * image with Lock, returns it with Unlock and names the changed area with DrawRegion; that area
 * waits as pending until Update can send it, together with any changed palette entries. Update is
 * reached from DrawRegion, Refresh and the draw thread, each holding the draw lock. Changes of
 * back end end with PublishStatus, so that GetFlags never looks at an object being replaced.
 */
#include "win/ScreenDraw.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "platform/ThreadPriority.h"
#include "win/CDgi.h"

namespace {

constexpr int kThreadWaitMs = 1000;  // the draw thread presents at least this often
constexpr int kStopRounds = 299;     // stop: flag, event and a wait of kStopWaitMs, this often
constexpr int kStopWaitMs = 10;
constexpr int kWidth = Draw::kFrameWidth;
constexpr int kHeight = Draw::kFrameHeight;
constexpr int kPixelOffset = 118;
constexpr int kFirstColour = 64;   // the palette indices the machine uses
constexpr int kLastColour = 207;

// Stores the low byte first, one byte at a time, so neither the host's byte order nor the
// alignment of p matters: Put32 of 118 gives 76 00 00 00.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

}  // namespace

ScreenDraw::ScreenDraw() = default;

ScreenDraw::~ScreenDraw() { Cleanup(); }

bool ScreenDraw::Init(unsigned w, unsigned h, unsigned) {
  std::lock_guard<std::mutex> hold(drawLock);
  width = w;
  height = h;
  // Stopping a draw thread leaves this flag set and only Init clears it, so a thread started after
  // Cleanup without a new Init leaves its loop at once.
  stopThread.store(false);
  shown.store(true);
  return true;
}

bool ScreenDraw::Cleanup() {
  StopDrawThread();  // before the lock: the thread takes it to present
  std::lock_guard<std::mutex> hold(drawLock);
  backEnd.reset();
  PublishStatus();
  return true;
}

bool ScreenDraw::Lock(uint8_t** image, int32_t* bytesPerLine) {
  // Refuses a second Lock before touching the mutex, which is not recursive: a thread that already
  // holds the image would otherwise block on itself. When the back end refuses, both the mutex and
  // this flag are given back.
  if (lent.exchange(true)) return false;
  drawLock.lock();
  if (backEnd && backEnd->Lock(image, bytesPerLine)) return true;
  drawLock.unlock();
  lent.store(false);
  return false;
}

// Has to run on the thread that called Lock, because a std::mutex may be released only by its
// owner.
bool ScreenDraw::Unlock() {
  if (!lent.load()) return false;
  const bool result = backEnd ? backEnd->Unlock() : false;
  PublishStatus();
  drawLock.unlock();
  lent.store(false);
  uint8_t reported = 1;
  // Only a reported refresh (1) is finished here. A 2 set by a mode switch that GetFlags has not
  // yet reported stays, so the drawer still hears of it.
  refreshState.compare_exchange_strong(reported, 0);
  return result;
}

uint32_t ScreenDraw::GetFlags() {
  if (!hasBackEnd.load()) return 0;
  uint8_t state = refreshState.load();
  if (state != 0) refreshState.store(state = 1);
  uint32_t flags = backEndStatus.load();
  if (state != 0) flags |= DrawRefreshDue;
  if (!pending.load() && shown.load()) flags |= DrawReady;
  return flags;
}

void ScreenDraw::Resize(unsigned w, unsigned h) {
  std::lock_guard<std::mutex> hold(drawLock);
  width = w;
  height = h;
  if (backEnd) backEnd->Resize(w, h);
  PublishStatus();
}

void ScreenDraw::PublishStatus() {
  hasBackEnd.store(backEnd != nullptr);
  backEndStatus.store(backEnd ? backEnd->GetFlags() : 0);
}

void ScreenDraw::DrawRegion(const Region& region) {
  std::lock_guard<std::mutex> hold(drawLock);
  // GetFlags withholds DrawReady while a presentation waits; a region that arrives all the same is
  // not merged into the waiting rectangle.
  if (pending.load()) return;
  pending.store(true);
  // The region's bottom is its last line while its right edge is already one past the end, hence
  // the + 1 on one side only. With a height of 400, bottom 199 becomes 200, and 399 or more
  // becomes 400.
  pendingRect = {std::max(region.left, 0), std::max(region.top, 0),
                 std::min(region.right, int32_t(width)), std::min(region.bottom + 1, int32_t(height))};
  Update();
}

void ScreenDraw::SetPalette(unsigned first, unsigned count, const PaletteEntry* entries) {
  if (first >= 256 || count == 0) return;
  // Keeps the copy inside the table: first 250 with count 10 is cut to 6 entries, 250 to 255.
  count = std::min(count, 256 - first);
  std::memcpy(&palette[first], entries, count * sizeof(PaletteEntry));
  // One range covers all unsent changes. If 64 to 70 wait and 100 to 110 arrive, 64 to 110 is
  // sent; the entries between are simply sent again from the host copy.
  pendingFirst = std::min(pendingFirst, int(first));
  pendingLast = std::max(pendingLast, int(first + count - 1));
}

void ScreenDraw::Commit() {
  if (backEnd) backEnd->Commit();
}

bool ScreenDraw::SetBackEndFlag(bool flag) {
  // Remembered even without a back end, because SetDisplayMode hands it to the next one it makes.
  backEndFlag = flag;
  return backEnd ? backEnd->SetFlag(flag) : false;
}

bool ScreenDraw::AttachWindow(IDrawTarget* target) {
  window = target;
  std::lock_guard<std::mutex> hold(drawLock);
  backEnd.reset();
  PublishStatus();
  // Makes the next SetDisplayMode build a back end for the new window instead of returning early
  // on an unchanged mode.
  displayState = DisplayNone;
  pendingFirst = 256;
  pendingLast = -1;
  return true;
}

bool ScreenDraw::SetDisplayMode(bool fullScreen, bool) {
  const uint8_t requested = fullScreen ? DisplayFullScreen : DisplayWindowed;
  if (requested == displayState) return false;

  if (backEnd) {
    backEnd->SetGUIMode(true);
    std::lock_guard<std::mutex> hold(drawLock);
    backEnd.reset();
    PublishStatus();
  }
  // The new back end is set up without the draw lock. Until it is installed below, backEnd is
  // null, so Lock fails and GetFlags returns 0 instead of waiting.
  auto made = std::make_unique<CDgi>();
  uint8_t previous = displayState;
  if (made->Init(window, width, height, nullptr)) {
    made->SetFlag(backEndFlag);
    made->SetGUIMode(false);
  } else {
    made.reset();
    previous = DisplayNone;
  }
  {
    std::lock_guard<std::mutex> hold(drawLock);
    guiModeCount = 0;
    backEnd = std::move(made);
    PublishStatus();
  }
  full = true;
  if (window) {
    if (fullScreen) window->ShowCursor(false);
    if (previous == DisplayFullScreen) window->ShowCursor(true);
  }
  displayState = requested;
  refreshState.store(2);
  return false;
}

void ScreenDraw::Refresh() {
  std::lock_guard<std::mutex> hold(drawLock);
  full = true;
  pending.store(true);
  Update();
}

// When it returns early, the pending mark and the palette range are kept for a later call. The
// palette goes out before the image, so the frame is presented with its own colours. A
// presentation with an empty rectangle is not counted as a frame.
void ScreenDraw::Update() {
  if (!pending.load() || !backEnd || !shown.load()) return;
  if (pendingFirst <= pendingLast) {
    backEnd->SetPalette(&palette[pendingFirst], unsigned(pendingFirst),
                        pendingLast - pendingFirst + 1);
    pendingFirst = 256;
    pendingLast = -1;
  }
  backEnd->Present(pendingRect, full);
  full = false;
  pending.store(false);
  if (!pendingRect.IsEmpty()) presentedFrames.fetch_add(1);
}

void ScreenDraw::RealizePalette() {
  std::lock_guard<std::mutex> hold(drawLock);
  if (backEnd) backEnd->RealizePalette();
}

// Calls nest, and only the outermost pair acts: enter, enter, leave, leave switches the back end
// on the first and the last call. A leave at count 0 is ignored, so the count never goes negative.
void ScreenDraw::SetGUIMode(bool entering) {
  std::lock_guard<std::mutex> hold(drawLock);
  if (entering) {
    if (guiModeCount++ == 0 && backEnd) {
      backEnd->SetGUIMode(true);
      if (window) window->ShowCursor(true);
    }
  } else if (guiModeCount > 0) {
    if (--guiModeCount == 0 && backEnd) {
      backEnd->SetGUIMode(false);
      if (window) window->ShowCursor(false);
    }
  }
}

void ScreenDraw::SetLowPriority(bool low) {
  if (const int id = threadId.load()) {
    platform::SetThreadPriority(
        id, low ? platform::ThreadPriority::BelowNormal : platform::ThreadPriority::Normal);
  }
}

bool ScreenDraw::StartDrawThread() {
  if (drawThread.joinable()) return false;
  // This event stays set after an earlier run and would make the next stop believe the new thread
  // had already finished.
  threadDone.Reset();
  threadId.store(0);
  threadRunning.Reset();
  wakeUp.Reset();  // a wake-up left over from the last stop
  try {
    drawThread = std::thread(&ScreenDraw::ThreadEntry, this);
  } catch (const std::system_error&) {
    return false;
  }
  threadRunning.Wait(-1);  // its id is known from here on, for SetLowPriority
  return true;
}

uint32_t ScreenDraw::ThreadEntry(ScreenDraw* draw) {
  if (!draw) return 0;
  const uint32_t result = draw->ThreadMain();
  draw->threadDone.Set();
  return result;
}

uint32_t ScreenDraw::ThreadMain() {
  threadId.store(platform::CurrentThreadId());
  pending.store(false);
  threadRunning.Set();
  while (!stopThread.load()) {
    {
      // The lock is confined to this block; holding it through the wait would keep drawers out for
      // up to a second.
      std::lock_guard<std::mutex> hold(drawLock);
      Update();
    }
    wakeUp.Wait(kThreadWaitMs);
  }
  return 0;
}

void ScreenDraw::StopDrawThread() {
  if (!drawThread.joinable()) return;
  SetLowPriority(false);
  for (int round = 0; round < kStopRounds; ++round) {
    stopThread.store(true);
    wakeUp.Set();
    if (threadDone.Wait(kStopWaitMs)) break;
  }
  // Needed even after threadDone was seen: assigning to or destroying a std::thread that is still
  // joinable ends the program.
  drawThread.join();
  threadId.store(0);
}

void ScreenDraw::OnWindowMove(int x, int y) {
  if (backEnd) backEnd->OnWindowMove(x, y);
}

// Copies the image and the colours under the draw lock, then builds the file from the copies, so
// the drawer is held up only for the copying.
uint32_t ScreenDraw::CaptureBmp(uint8_t* buffer, uint32_t size) {
  if (!buffer || size < kBmpSize) return 0;
  if (!backEnd) return 0;
  std::vector<uint8_t> frame;
  try {
    frame.assign(size_t(kWidth) * kHeight, 0);  // stays all 0 when the back end refuses its image
  } catch (const std::bad_alloc&) {
    return 0;
  }
  PaletteEntry colours[kLastColour - kFirstColour + 1];
  {
    std::lock_guard<std::mutex> hold(drawLock);
    if (!backEnd) return 0;
    uint8_t* image = nullptr;
    int32_t bytesPerLine = 0;
    if (backEnd->Lock(&image, &bytesPerLine)) {
      for (int y = 0; y < kHeight; ++y) {
        std::memcpy(&frame[size_t(y) * kWidth], image + ptrdiff_t(y) * bytesPerLine, kWidth);
      }
      backEnd->Unlock();
    }
    std::memcpy(colours, &palette[kFirstColour], sizeof colours);
  }

  // Up to 15 distinct colours in index order; any further colour shows as position 15 (black).
  uint8_t table[16][4] = {};
  // Indices outside 64 to 207 keep position 0 and so show as the first colour placed.
  uint8_t position[256] = {};
  int placed = 0;
  for (int i = kFirstColour; i <= kLastColour; ++i) {
    const PaletteEntry& c = colours[i - kFirstColour];
    int found = -1;
    for (int p = 0; p < placed; ++p) {
      if (table[p][2] == c.red && table[p][1] == c.green && table[p][0] == c.blue) {
        found = p;
        break;
      }
    }
    if (found < 0 && placed < 15) {
      found = placed++;
      table[found][0] = c.blue;
      table[found][1] = c.green;
      table[found][2] = c.red;
    }
    position[i] = uint8_t(found < 0 ? 15 : found);
  }

  uint8_t* p = buffer;
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, kBmpSize);
  Put32(p + 6, 0);
  Put32(p + 10, kPixelOffset);
  Put32(p + 14, 40);
  Put32(p + 18, kWidth);
  // A positive height means that the rows are stored bottom line first, which is why the pixel
  // loop below counts y down.
  Put32(p + 22, kHeight);
  Put16(p + 26, 1);
  Put16(p + 28, 4);
  Put32(p + 30, 0);
  Put32(p + 34, 0);
  Put32(p + 38, 0);
  Put32(p + 42, 0);
  Put32(p + 46, 16);
  Put32(p + 50, uint32_t(placed));
  std::memcpy(p + 54, table, sizeof table);
  p += kPixelOffset;
  for (int y = kHeight - 1; y >= 0; --y) {
    const uint8_t* row = &frame[size_t(y) * kWidth];
    // The left pixel takes the high four bits: positions 3 and 10 give 0x3A. Pixels are read in
    // pairs, so the width has to be even.
    for (int x = 0; x < kWidth; x += 2) *p++ = uint8_t(position[row[x]] << 4 | position[row[x + 1]]);
  }
  return kBmpSize;
}
