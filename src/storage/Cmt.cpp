#include "storage/Cmt.h"

#include <new>

#include "framework/IOBus.h"
#include "framework/Scheduler.h"
#include "platform/WindowLink.h"
#include "storage/TapeImage.h"

namespace {

constexpr uint8_t kStateVersion = 1;
constexpr int32_t kGapUnit = 833;  // CPU clocks per gap unit

const InFunction kInFunctions[] = {
    CCmt::ReadCarrier,  // InReadCarrier: port 40h
};
const OutFunction kOutFunctions[] = {
    CCmt::RequestData,         // OutRequestData: TapeRequest
    CCmt::SnoopControl,        // OutSnoopControl: port 21h
    CCmt::WriteSystemControl,  // OutWriteSystemControl: port 30h
    CCmt::Reset,               // OutReset: SystemReset
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

}  // namespace

CCmt::CCmt() : Device(DeviceID("TAPE")) {}

const IDevice::PortTables* CCmt::GetPortTables() const { return &kPortTables; }

bool CCmt::Init(IScheduler* s, IIOAccess* b, uint32_t port) {
  if (scheduler && scheduler != s) CancelByteEvent();
  scheduler = s;
  bus = b;
  dataPort = port;
  period = 0;
  motor = false;
  return true;
}

bool CCmt::StoreState(uint8_t* block) {
  block[0] = kStateVersion;
  block[1] = motor ? 1 : 0;
  return true;
}

bool CCmt::RestoreState(const uint8_t* block) {
  if (block[0] != kStateVersion) return false;
  motor = block[1] != 0;
  return true;
}

void CCmt::Notify() {
  if (notifyWindow) notifyWindow->PostMessage(UM_TAPECHANGED, 0, 0);
}

// A byte event is one-shot: it is either pending in byteEvent or gone.
void CCmt::ArmByteEvent() {
  CancelByteEvent();
  if (scheduler) byteEvent = scheduler->ScheduleEvent(period * 125 / 6, this, OnByteTimer, 0, false);
}

void CCmt::CancelByteEvent() {
  if (byteEvent && scheduler) scheduler->CancelEvent(byteEvent, this);
  byteEvent = nullptr;
}

void CCmt::SetBytePeriod(int32_t p) {
  // A pending event of the same period keeps its time, so that repeated command words neither
  // start further event chains nor hold the next byte back.
  if (p == period && byteEvent && motor && p != 0) return;
  CancelByteEvent();
  period = p;
  if (motor && p != 0) ArmByteEvent();
}

void CCmt::SetMotor(bool on) {
  if (motor == on) return;
  if (on) {
    if (!HasTape()) return;  // without a tape the motor stays off
    motor = true;
    if (period != 0) ArmByteEvent();
    return;
  }
  CancelByteEvent();
  motor = false;
  if (rxEnable) {
    if (tape) remaining -= tape->FinishBlock();  // the rest of the block being played is skipped
    Notify();
    rxEnable = false;
  }
}

void CCmt::SaveTape() {
  if (!tape) return;
  int error = 0;
  const bool failedBefore = saveFailed;
  saveFailed = !tape->Save(path, &error);
  if (saveFailed) {
    saveError = error;
    if (!failedBefore) failureUnreported = true;
  } else {
    failureUnreported = false;  // what it would have said is no longer so
  }
}

bool CCmt::TakeSaveFailure(int* error) {
  if (!failureUnreported) return false;
  failureUnreported = false;
  if (error) *error = saveError;
  return true;
}

void CCmt::WriteSystemControl(IDevice* dev, uint32_t, uint32_t data) {
  CCmt* cmt = static_cast<CCmt*>(dev);
  const bool on = data & 0x08;
  cmt->SetMotor(on);
  if (on) {
    if (cmt->HasTape()) cmt->byteCountdown = 3;
    return;
  }
  if (!cmt->HasTape()) return;
  if (cmt->tape && cmt->txEnable) {
    cmt->SaveTape();
    cmt->Notify();
    cmt->txEnable = false;
  }
  cmt->SetBytePeriod(0);
}

uint32_t CCmt::ReadCarrier(IDevice* dev, uint32_t) {
  return IOBus::DriveBits(static_cast<CCmt*>(dev)->HasTape() ? 0x04 : 0x00, 0x04);
}

void CCmt::SnoopControl(IDevice* dev, uint32_t, uint32_t data) { static_cast<CCmt*>(dev)->SetControl(uint8_t(data)); }

// The USART the deck watches is reset with the machine, so the deck follows: without this a mode
// word written after the reset would be taken as a command word (a mode word of 4Eh reads as an
// internal reset), and the real command after it as a mode word, so that a recording never
// starts. Transmitting is left to the motor-off write that comes next in the machine's reset: it
// writes back a recording under way, and ends transmitting.
void CCmt::Reset(IDevice* dev, uint32_t, uint32_t) {
  CCmt* cmt = static_cast<CCmt*>(dev);
  cmt->expectMode = true;
  cmt->rxEnable = false;
  if (!cmt->HasTape()) cmt->txEnable = false;
  cmt->SetBytePeriod(0);
}

void CCmt::SetControl(uint8_t data) {
  if (expectMode) {
    if (tape) tape->SetInfo(data & ((data & 0x10) ? 0xFC : 0xDC));
    expectMode = false;
    return;
  }
  txEnable = data & 0x01;
  rxEnable = data & 0x04;
  if (data & 0x40) {  // internal reset: a mode word comes next
    expectMode = true;
    txEnable = rxEnable = false;
  }
  SetBytePeriod(data != 0 && rxEnable && HasMoreData() ? kBytePeriod : 0);
}

void CCmt::OnByteTimer(IDevice* dev, int32_t) {
  CCmt* cmt = static_cast<CCmt*>(dev);
  cmt->byteEvent = nullptr;  // fired: no longer pending
  if (cmt->remaining > 0 && cmt->rxEnable) {
    if (--cmt->byteCountdown <= 0 && cmt->tape) {
      const uint8_t data = cmt->tape->ReadByte();
      cmt->byteCountdown = 3;
      cmt->remaining--;
      if (cmt->bus) cmt->bus->Out(cmt->dataPort, data);
      cmt->Notify();
    }
  }
  if (cmt->remaining > 0) cmt->SetBytePeriod(kBytePeriod);
}

void CCmt::RequestData(IDevice* dev, uint32_t, uint32_t) {
  CCmt* cmt = static_cast<CCmt*>(dev);
  if (cmt->byteEvent && cmt->scheduler) cmt->scheduler->RescheduleEvent(cmt->byteEvent, 1, cmt, OnByteTimer, 0, false);
}

void CCmt::WriteByte(uint8_t data) {
  if (!HasTape() || !tape) return;
  const bool startAfresh = !tape->IsRecording();
  tape->SetInfo(0x1CC);
  tape->Write(data, startAfresh);
  Notify();
}

void CCmt::CountClocks(int32_t clocks) {
  if (!motor || !txEnable) return;
  gapCountdown -= clocks;
  if (gapCountdown > 0) return;
  const int32_t n = -gapCountdown / kGapUnit + 1;
  gapCountdown += n * kGapUnit;
  if (tape) tape->AddGap(n);
}

bool CCmt::Open(const std::string& file, bool giveUpRecording) {
  // The new file is read before the mounted tape goes, so that a file that is refused leaves
  // that tape as it was.
  std::unique_ptr<TapeImage> next(new (std::nothrow) TapeImage);
  if (!next) {
    refusal = "メモリが足りません。";
    openFailure = OpenFailure::FileRefused;
    return false;
  }
  int64_t total = next->Load(file);
  if (next->GetLoadResult() == TapeImage::LoadResult::Refused) {
    refusal = next->GetLoadProblem();
    openFailure = OpenFailure::FileRefused;
    return false;
  }
  const bool reread = tape && tape->IsModified() && HasTape() && file == path;
  if (!Close()) {
    if (!giveUpRecording) {
      refusal = "マウントされているテープの録音をまだ書き込めていません。";
      openFailure = OpenFailure::RecordingUnsaved;
      return false;
    }
    GiveUpRecording();
  }
  refusal.clear();
  openFailure = OpenFailure::None;
  // The tape that went may just have written its recording into this very file.
  if (reread) total = next->Load(file);
  readProblem = next->IsWriteProtected() ? next->GetLoadProblem() : std::string();
  path = file;
  tape = std::move(next);
  remaining = static_cast<int32_t>(total);
  saveFailed = false;
  failureUnreported = false;
  return true;
}

bool CCmt::IsWriteProtected() const { return tape && tape->IsWriteProtected(); }

void CCmt::GiveUpRecording() {
  if (scheduler) SetBytePeriod(0);
  tape.reset();
  saveFailed = false;
  failureUnreported = false;
}

// A tape that still holds recording that is not in its file gets one more try before it goes;
// when that fails too it stays, so that the recording is not lost unnoticed.
bool CCmt::DropTape() {
  if (tape && tape->IsModified() && HasTape()) {
    SaveTape();
    if (saveFailed) return false;
  }
  tape.reset();
  return true;
}

bool CCmt::Close() {
  if (scheduler) SetBytePeriod(0);
  return DropTape();
}

bool CCmt::Unmount() {
  if (!DropTape()) return false;
  path.clear();
  readProblem.clear();
  return true;
}

CCmt::~CCmt() {
  Close();
  if (scheduler) scheduler->CancelDeviceEvents(this);
}

void CCmt::SeekNext() {
  if (!tape) return;
  remaining -= tape->SeekNext();
  Notify();
}

void CCmt::SeekPrev() {
  if (!tape) return;
  remaining += tape->SeekPrev();
  Notify();
}

void CCmt::SeekEnd() {
  if (!tape) return;
  for (int n = tape->GetCount(); n > 0; n--) SeekNext();
}

void CCmt::SeekTop() {
  if (!tape) return;
  for (int n = tape->GetCurrent(); n > 0; n--) SeekPrev();
}

std::vector<std::string> CCmt::GetNames() const { return tape ? tape->GetNames() : std::vector<std::string>(); }

int CCmt::GetCurrent() const { return tape ? tape->GetCurrent() : 0; }

int CCmt::GetLastIndex() const { return tape ? static_cast<int>(tape->GetNames().size()) - 1 : -1; }

bool CCmt::HasMoreData() const { return tape && tape->HasData(); }

bool CCmt::HasGap() const { return tape && tape->HasGap(); }
