// OPNMonitor: a tool window with the 512 registers of an FM board's chip as a hex dump (bank 0 at
// 000h, bank 1 at 100h), read from the board's register mirror under the core lock every 50 ms,
// over an oscilloscope trace of the mixed sound. The main window creates one for the first board
// under DebugOPNMix; nothing shows it.
//
//   Sound: while its dialog exists the window is a source of the mixer that adds nothing: it
//          records (left + right) / 2 of every frame into the scope buffer being filled; when
//          that holds `span` samples the buffers swap and the full one is drawn, from its first
//          falling zero crossing, one sample per pixel, 256 units per pixel downwards.
//   Keys:  1-6 FM channels, 7-9 SSG channels, A ADPCM, B-G the rhythm instruments toggle their
//          mute bit; 0 inverts every bit, Enter clears the mask. The title shows "-" for each
//          muted part: "YM2608 [123456789abcdefg]". Closing the window unmutes the chip.
//   Fade:  the text fades in and out between levels 0 and 12 (a click reverses the fade); at
//          level 4 or below the trace is drawn over the text, above it the text over the trace.
//
// Threads: AddSamples runs on the mixing thread under the mixer's lock; the scope buffers are
// shared with the painting through a lock of the window's own, held once per call.
#pragma once

#include <cstdint>
#include <mutex>

#include "sound/SoundSource.h"
#include "winui/ChildWnd.h"

class ILockCore;
namespace PC8801 {
class OPNIF;
}

class OPNMonitor final : public CChildWnd, public ISoundSource {
 public:
  OPNMonitor() = default;
  ~OPNMonitor() override;

  bool Init(PC8801::OPNIF* board, ISoundControl* mixer, ILockCore* lock, QWidget* parent);
  intptr_t WndProc(Msg message, intptr_t wParam) override;

  // The mixer's view: joining is the window's business (OnStart), the rate is MixingRate.
  bool Connect(ISoundControl*) override { return true; }
  bool SetSampleRate(uint32_t) override { return true; }
  void AddSamples(SampleL* dest, int32_t frames) override;

  static constexpr int kMaxLevel = 12;
  static constexpr int kMaxSpan = 2048;
  int GetLevel() const { return level; }
  uint32_t GetMuteMask() const { return muteMask; }
  int GetSpan() const { return span; }

 protected:
  void Paint(QPainter& target, bool all) override;
  void BuildText() override;
  void OnStart() override;
  void OnStop() override;

 private:
  void ApplyMuteMask();
  void DrawTrace(QPainter& target);

  PC8801::OPNIF* board = nullptr;
  ISoundControl* mixer = nullptr;
  ILockCore* lock = nullptr;
  bool joined = false;      // listed by the mixer
  uint32_t muteMask = 0;    // bits as PC8801::OPNIF::SetMuteMask
  int level = kMaxLevel;    // fade level 0-12
  int step = 1;             // +1 brightens, -1 dims

  // Slot 0 of a scope buffer is its fill position, the samples follow from slot 1.
  std::mutex scopeLock;
  int32_t scope[2][kMaxSpan] = {{1}, {1}};
  int span = 1024;          // samples per trace
  int shown = 1;            // the buffer drawn
  int filling = 0;          // the buffer AddSamples fills
};
