// CCmt: the cassette deck ("TAPE"), holding at most one mounted T88 tape.
//
//   in  40h          bit 2: 1 while a tape is mounted (the carrier); no other bit driven
//   out SystemReset  the machine's reset resets the USART too: a mode word comes next on 21h
//                    and the receiver is off
//   out 10Fh         TapeRequest: the serial receiver handed a byte over; the next one comes a
//                    tick from now
//   out 21h          the USART's mode and command words, watched to learn whether the guest
//                    receives (bit 2) or transmits (bit 0); never answered
//   out 30h          bit 3: the motor. Stopping it after recording writes the tape back
//   TapeToSIO (10Eh) where tape bytes are written, one every third byte event (period 88 in
//                    units of 1/4800 s, 1833 ticks), unless the receiver asks earlier
//
// One byte event at most is pending; a one-shot that fired is forgotten. Recorded bytes come
// from the serial interface (WriteByte); every recorded block gets the info word 0x1CC.
// A save that fails leaves the tape marked modified and is reported (LastSaveFailed, and once
// through TakeSaveFailure for each run of failures: the saves that fail after it, until one
// succeeds or another tape is mounted, are not reported again, so that a guest that goes on
// recording to a file that cannot be written is told about once); a tape still holding unsaved
// recording is saved once more when it is
// closed, and when that fails too it stays until the user gives the recording up
// (GiveUpRecording). Open refuses a file that cannot be taken as a tape (GetRefusal says why)
// and keeps the tape mounted before; a file read in part (its tags stop short, it holds more
// than 256 blocks, or a lone first half of a block) is mounted with what was read,
// write-protected (GetReadProblem says where, why and what was left out), so that no save cuts
// off the rest of it.
// Notifications: UM_TAPECHANGED is posted (never waited for) after every change of the tape's
// position or data, from whichever thread made the change.
// The scheduler given to Init must outlive the deck: its destructor cancels its event there.
// Not modelled: the gap units are counted into the image but nothing reads them back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Device.h"

class IIOAccess;
class IScheduler;
class IWindowLink;
class TapeImage;
struct EventSlot;

class CCmt final : public Device {
 public:
  enum InIndex : uint8_t { InReadCarrier };
  enum OutIndex : uint8_t { OutRequestData, OutSnoopControl, OutWriteSystemControl, OutReset };
  static constexpr int32_t kBytePeriod = 88;
  static constexpr uint32_t kStateSize = 12;

  CCmt();
  ~CCmt() override;

  // Machine side (emulation thread, under the core lock).
  bool Init(IScheduler* scheduler, IIOAccess* bus, uint32_t dataPort);
  void CountClocks(int32_t clocks);
  void WriteByte(uint8_t data);
  // The serial interface's byte sink: tape is the CCmt.
  static void WriteByteTo(void* tape, uint8_t data) { static_cast<CCmt*>(tape)->WriteByte(data); }

  static uint32_t ReadCarrier(IDevice* dev, uint32_t port);
  static void RequestData(IDevice* dev, uint32_t port, uint32_t data);
  static void SnoopControl(IDevice* dev, uint32_t port, uint32_t data);
  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void WriteSystemControl(IDevice* dev, uint32_t port, uint32_t data);
  static void OnByteTimer(IDevice* dev, int32_t arg);

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override { return kStateSize; }
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

  // User-interface side (under the core lock).
  void SetNotifyWindow(IWindowLink* window) { notifyWindow = window; }
  // Mounts a T88 file (a missing one is a new, empty tape), closing the tape mounted before.
  // False when nothing changed: the file is refused (GetOpenFailure FileRefused, GetRefusal
  // says why), or the tape mounted before holds recording that could not be written
  // (RecordingUnsaved; it stays mounted, unless giveUpRecording lets it go for a file that is
  // taken).
  bool Open(const std::string& file, bool giveUpRecording = false);
  enum class OpenFailure { None, FileRefused, RecordingUnsaved };
  OpenFailure GetOpenFailure() const { return openFailure; }
  const std::string& GetRefusal() const { return refusal; }
  // Where and why the reading of the mounted tape's file stopped, and what it left out; empty
  // when the file was read whole.
  const std::string& GetReadProblem() const { return readProblem; }
  // The mounted tape was read in part from its file, which is never written.
  bool IsWriteProtected() const;
  // Close and Unmount save a tape that holds recording not yet in its file. When that save
  // fails they return false and keep the tape (and its path): nothing recorded goes unnoticed.
  // The destructor drops it all the same.
  bool Close();
  bool Unmount();
  // Drops the tape image with any recording that could not be written, as Close does without
  // the save; the path stays for the Unmount or Open that follows.
  void GiveUpRecording();
  void SeekNext();
  void SeekPrev();
  void SeekTop();
  void SeekEnd();
  bool HasTape() const { return !path.empty(); }
  std::string GetFileName() const { return path; }
  std::vector<std::string> GetNames() const;
  int GetCurrent() const;
  int GetLastIndex() const;
  bool HasMoreData() const;
  bool HasGap() const;
  // The last attempt to write the tape back failed; its recording is still only in memory.
  bool LastSaveFailed() const { return saveFailed; }
  int GetSaveError() const { return saveError; }  // errno value of the last failed save
  // True once for the first failed save after one that succeeded (or since the tape was
  // mounted), with the errno value of its cause.
  bool TakeSaveFailure(int* error);

 private:
  void SetBytePeriod(int32_t p);
  void SetMotor(bool on);
  void SetControl(uint8_t data);
  void ArmByteEvent();
  void CancelByteEvent();
  void SaveTape();
  bool DropTape();
  void Notify();

  IScheduler* scheduler = nullptr;
  IIOAccess* bus = nullptr;
  uint32_t dataPort = 0;           // TapeToSIO
  EventSlot* byteEvent = nullptr;  // the pending byte event, null when none
  bool motor = false;
  int32_t period = 0;          // byte period in 1/4800 s; 0 = none
  int32_t remaining = 0;       // tape bytes from the read position to the end
  int32_t byteCountdown = 3;   // byte events left before the next byte is delivered
  int32_t gapCountdown = 833;  // CPU clocks left before the next gap unit
  std::string path;            // the mounted tape's file; empty = no tape
  std::unique_ptr<TapeImage> tape;
  IWindowLink* notifyWindow = nullptr;
  bool expectMode = true;  // the next word on port 21h is a mode word
  bool txEnable = false;   // bits of the last USART command word
  bool rxEnable = false;
  bool saveFailed = false;
  bool failureUnreported = false;  // a run of failed saves that TakeSaveFailure has not given yet
  int saveError = 0;               // errno value of the last failed save
  std::string refusal;             // why Open refused its last file
  std::string readProblem;         // what of the mounted tape's file was not read, and why
  OpenFailure openFailure = OpenFailure::None;  // why the last Open changed nothing
};
