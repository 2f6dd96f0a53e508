#include "storage/FDC.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/Config.h"
#include "framework/IOBus.h"
#include "framework/Scheduler.h"
#include "storage/DiskManger.h"
#include "storage/FloppyDrive.h"

namespace PC8801 {

namespace {

constexpr uint32_t kNoDisk = 0x140;
constexpr uint32_t kNotReady = 0x48;
constexpr uint32_t kEndOfCylinder = 0x8040;
constexpr uint32_t kScanNotSatisfied = 0x48000;
constexpr uint32_t kScanHit = 0x80000;
constexpr uint32_t kControlMark = 0x400000;
constexpr uint32_t kDataErrorField = 0x200000;
constexpr uint32_t kInvalid = 0x80;
constexpr int32_t kRetryTicks = 10000;

// Holds the disk manager's lock for every drive access.
class DiskLock {
 public:
  explicit DiskLock(DiskManger* m) : m_(m) {
    if (m_) m_->Lock();
  }
  ~DiskLock() {
    if (m_) m_->Unlock();
  }
  DiskLock(const DiskLock&) = delete;
  DiskLock& operator=(const DiskLock&) = delete;

 private:
  DiskManger* m_;
};

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint32_t PackID(uint8_t c, uint8_t h, uint8_t r, uint8_t n) {
  return c | uint32_t(h) << 8 | uint32_t(r) << 16 | uint32_t(n) << 24;
}
uint32_t Get32(const uint8_t* p) {
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const InFunction kInFunctions[] = {
    FDC::InStatus,         // 0
    FDC::InData,           // 1
    FDC::InTerminalCount,  // 2
};
const OutFunction kOutFunctions[] = {
    FDC::Reset,            // 0
    FDC::OutData,          // 1
    FDC::OutDriveControl,  // 2
    FDC::OutIgnore,        // 3
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

}  // namespace

FDC::FDC(uint32_t id) : Device(id) {
  for (int u = 0; u < 2; u++) units[u].stepShift = 1;
}

FDC::~FDC() {
  if (scheduler) scheduler->CancelDeviceEvents(this);
  delete[] buffer;
}

const IDevice::PortTables* FDC::GetPortTables() const { return &kPortTables; }

bool FDC::Init(DiskManger* dm, IScheduler* sched, IIOAccess* io, uint32_t intPort,
               uint32_t statPort) {
  manager = dm;
  scheduler = sched;
  bus = io;
  interruptPort = intPort;
  statusPort = statPort;
  realTiming = true;
  seekingMask = 0;
  driveStatus = 0;
  if (!buffer) {
    buffer = new (std::nothrow) uint8_t[kBufferSize];
    if (!buffer) return false;
  }
  std::memset(buffer, 0, kBufferSize);
  Reset(this, 0, 0);
  return true;
}

void FDC::Configure(const Config& config) {
  realTiming = (uint32_t(config.Flag2) & Config::Flag2FDCOption11) == 0;
}

// --- ports ---------------------------------------------------------------------------------

uint32_t FDC::InStatus(IDevice* device, uint32_t) {
  FDC* f = static_cast<FDC*>(device);
  return f->seekingMask | f->mainStatus;
}

uint32_t FDC::InData(IDevice* device, uint32_t) {
  FDC* f = static_cast<FDC*>(device);
  if ((f->mainStatus & 0xC0) != 0xC0) return f->data;
  f->SetInterrupt(0);
  f->mainStatus &= ~0x80;
  if (f->phase == kRead) {
    if (f->count) {
      f->data = f->buffer[f->pointer++];
      f->count--;
    }
    if (f->count) {
      f->mainStatus |= 0x80;
      f->SetInterrupt(1);
    } else {
      f->mainStatus &= ~0x20;
      f->RunHandler();
    }
  } else if (f->phase == kResult) {
    if (f->count) {
      f->data = f->buffer[f->pointer++];
      f->count--;
    }
    if (f->count)
      f->mainStatus |= 0x80;
    else
      f->Idle();
  }
  return f->data;
}

uint32_t FDC::InTerminalCount(IDevice* device, uint32_t) {
  FDC* f = static_cast<FDC*>(device);
  if (f->acceptTC) {
    f->savedPhase = f->phase;
    f->phase = kTerminalCount;
    f->acceptTC = false;
    f->RunHandler();
  }
  return 0;
}

void FDC::OutData(IDevice* device, uint32_t, uint32_t value) {
  FDC* f = static_cast<FDC*>(device);
  if ((f->mainStatus & 0xC0) != 0x80) return;
  f->mainStatus &= ~0x80;
  f->data = uint8_t(value);
  f->SetInterrupt(0);
  switch (f->phase) {
    case kIdle:
      f->command = f->data;
      f->RunHandler();
      break;
    case kCommand:
    case kWrite:
      if (f->count) {
        f->buffer[f->pointer++] = f->data;
        f->count--;
      }
      if (f->count == 0) {
        f->mainStatus &= ~0x20;
        f->RunHandler();
      } else {
        f->mainStatus |= 0x80;
        if (f->phase == kWrite) f->SetInterrupt(1);
      }
      break;
    case kScan:
      if (f->count) {
        if (f->data != 0xFF) {
          const uint8_t sector = f->buffer[f->pointer];
          bool miss = false;
          switch (f->command & 0x1F) {
            case 0x11: miss = sector != f->data; break;  // SCAN EQUAL
            case 0x19: miss = sector > f->data; break;   // SCAN LOW OR EQUAL
            case 0x1D: miss = sector < f->data; break;   // SCAN HIGH OR EQUAL
          }
          if (miss) f->result &= ~kScanHit;
        }
        f->pointer++;
        f->count--;
      }
      if (f->count == 0) {
        f->mainStatus &= ~0x20;
        f->RunHandler();
      } else {
        f->mainStatus |= 0x80;
        f->SetInterrupt(1);
      }
      break;
    default:
      break;
  }
}

void FDC::Reset(IDevice* device, uint32_t, uint32_t) {
  FDC* f = static_cast<FDC*>(device);
  f->Idle();
  f->interruptPending = false;
  f->SetInterrupt(0);
  if (f->scheduler) f->scheduler->CancelDeviceEvents(f);
  f->phaseEvent = nullptr;
  f->seekEvent[0] = f->seekEvent[1] = nullptr;
  f->timerPhase = 0;
  // The cancelled seeks never end: their busy bits go with them, or a guest polling for the
  // seek end would wait for ever.
  f->seekingMask = 0;
  f->seekTime = 0;
  f->driveStatus &= ~0x10;
  OutDriveControl(f, 0, 0);
  f->driveStatus &= ~0x03;
  f->PutDriveStatus();
}

void FDC::OutDriveControl(IDevice* device, uint32_t, uint32_t value) {
  FDC* f = static_cast<FDC*>(device);
  for (int u = 0; u < 2; u++) {
    const uint8_t density = (value & (1u << u)) ? 0x80 : 0;
    f->units[u].stepShift = (value & (4u << u)) ? 0 : 1;
    if (density != f->units[u].density) {
      f->units[u].density = density;
      if (density)
        f->driveStatus |= uint8_t(4u << u);
      else
        f->driveStatus &= uint8_t(~(4u << u));
    }
  }
  f->PutDriveStatus();
}

void FDC::OutIgnore(IDevice*, uint32_t, uint32_t) {}

void FDC::SetInterrupt(uint32_t level) {
  if (bus && interruptPort != kNoPort) bus->Out(interruptPort, level);
}

void FDC::PutDriveStatus() {
  if (bus && statusPort != kNoPort) bus->Out(statusPort, driveStatus);
}

// --- phase steps ---------------------------------------------------------------------------

void FDC::RunHandler() {
  switch (command & 0x1F) {
    case 2: CmdReadDiagnostic(); break;
    case 3: CmdSpecify(); break;
    case 4: CmdSenseDeviceStatus(); break;
    case 5:
    case 9: CmdWriteData(); break;
    case 6:
    case 12: CmdReadData(); break;
    case 7: CmdRecalibrate(); break;
    case 8: CmdSenseInterruptStatus(); break;
    case 10: CmdReadID(); break;
    case 13: CmdWriteID(); break;
    case 15: CmdSeek(); break;
    case 17:
    case 25:
    case 29: CmdScan(); break;
    default: CmdInvalid(); break;
  }
}

void FDC::EnterCommand(uint32_t params) {
  count = params;
  phase = kCommand;
  pointer = 0;
  mainStatus = 0x90;
  acceptTC = false;
  busyUnit = hdus & 1;  // still the previous command's unit
  driveStatus |= uint8_t(1u << busyUnit);
  PutDriveStatus();
}

void FDC::StartTransfer(Phase p, uint8_t status, uint32_t bytes, uint32_t from) {
  from = std::min(from, kBufferSize);
  phase = p;
  pointer = from;
  count = std::min(bytes, kBufferSize - from);
  mainStatus = status;
  acceptTC = true;
  SetInterrupt(1);
  if (count == 0) {
    // Nothing to move: the transfer is over at once.
    mainStatus &= ~0xA0;
    SetInterrupt(0);
    RunHandler();
  }
}

void FDC::StartRead(uint32_t bytes, uint32_t from) { StartTransfer(kRead, 0xF0, bytes, from); }
void FDC::StartWrite(uint32_t bytes) { StartTransfer(kWrite, 0xB0, bytes, 0); }
void FDC::StartScan(uint32_t bytes) {
  result = kScanHit;
  StartTransfer(kScan, 0xB0, bytes, 0);
}

void FDC::EndWithResult() {
  buffer[0] = uint8_t((result & 0xF8) | (hdusCopy & 7));
  buffer[1] = uint8_t(result >> 8);
  buffer[2] = uint8_t(result >> 16);
  buffer[3] = c;
  buffer[4] = h;
  buffer[5] = r;
  buffer[6] = n;
  SetInterrupt(1);
  ResultPhase(7);
}

void FDC::ResultPhase(uint32_t bytes) {
  pointer = 0;
  count = bytes;
  phase = kResult;
  mainStatus = 0xD0;
  acceptTC = false;
}

void FDC::Idle() {
  phase = kIdle;
  count = 0;
  mainStatus = 0x80;
  acceptTC = false;
  driveStatus &= uint8_t(~(1u << busyUnit));
  PutDriveStatus();
}

void FDC::SetTimer(Phase p, int32_t ticks) {
  if (!realTiming) ticks = (ticks + 127) / 128;
  timerPhase = p;
  if (!scheduler) return;
  if (phaseEvent)
    scheduler->RescheduleEvent(phaseEvent, ticks, this, OnPhaseEvent, int32_t(p), false);
  else
    phaseEvent = scheduler->ScheduleEvent(ticks, this, OnPhaseEvent, int32_t(p), false);
}

// A slot is kept only while its event is pending: once fired or cancelled, the scheduler may give
// it to another event of this device.
void FDC::CancelTimer() {
  if (scheduler && phaseEvent) scheduler->CancelEvent(phaseEvent, this);
  phaseEvent = nullptr;
  timerPhase = 0;
}

void FDC::OnPhaseEvent(IDevice* device, int32_t p) {
  FDC* f = static_cast<FDC*>(device);
  f->phaseEvent = nullptr;
  f->timerPhase = 0;
  f->phase = uint32_t(p);
  f->RunHandler();
}

bool FDC::NextSector() {
  if ((command & 0x13) == 0x11 && (dtl & 0xFF) == 2) r++;
  if (r != eot) {
    r++;
    return true;
  }
  r = 1;
  if (command & 0x80) {
    hdus ^= 4;
    h ^= 1;
    if (h == 1) return true;
  }
  c++;
  return false;
}

void FDC::LoadParameters() {
  hdus = buffer[0];
  hdusCopy = hdus;
  c = buffer[1];
  h = buffer[2];
  r = buffer[3];
  n = buffer[4];
  eot = buffer[5];
  dtl = buffer[7];
}

uint32_t FDC::SectorLength() const {
  if (n == 0) return std::min<uint32_t>(dtl, 128);
  return std::min(128u << std::min<uint32_t>(n, 8), kBufferSize);
}

uint32_t FDC::DriveFlags() const {
  return units[hdus & 3].density | ((hdus >> 2) & 1) | (command & 0x40);
}

FloppyDrive* FDC::CurrentDrive() {
  const uint32_t unit = hdus & 3;
  return (manager && unit < 2) ? manager->GetFloppyDrive(int(unit)) : nullptr;
}

uint32_t FDC::CheckUnit() {
  if ((hdus & 3) >= 2) return kNotReady;
  FloppyDrive* drive = CurrentDrive();
  if (!drive || !(drive->GetStatus() & 0x08)) return kNoDisk;
  return 0;
}

// --- commands ------------------------------------------------------------------------------

// Execution entry of READ DATA, READ DELETED DATA and the scans.
void FDC::ReadExecution(bool scan) {
  {
    DiskLock lock(manager);
    const uint32_t unitStatus = CheckUnit();
    if (unitStatus == kNoDisk) {
      SetTimer(kExecution, kRetryTicks);
      return;
    }
    if (unitStatus) {
      result = unitStatus;
      EndWithResult();
      return;
    }
    result = CurrentDrive()->ReadSector(DriveFlags(), PackID(c, h, r, n), buffer);
  }
  if ((command & 0x1F) == 12) result ^= kControlMark;
  if ((result & ~kControlMark) && !(result & kDataErrorField)) {
    EndWithResult();
    return;
  }
  if ((result & kControlMark) && (command & 0x20)) {
    SetTimer(kEnd, 1000);
    return;
  }
  if (scan)
    StartScan(SectorLength());
  else
    StartRead(SectorLength(), 0);
}

void FDC::CmdReadData() {
  switch (phase) {
    case kIdle:
      EnterCommand(8);
      break;
    case kCommand:
      LoadParameters();
      SetTimer(kExecution, 250 << std::min<uint32_t>(n, 7));
      break;
    case kExecution:
      ReadExecution(false);
      break;
    case kRead:
      if (result)
        EndWithResult();
      else if (NextSector())
        SetTimer(kExecution, 250 << std::min<uint32_t>(n, 7));
      else
        SetTimer(kEnd, 20);
      break;
    case kTerminalCount:
      CancelTimer();
      EndWithResult();
      break;
    case kEnd:
      result = kEndOfCylinder;
      EndWithResult();
      break;
    default:
      break;
  }
}

uint32_t FDC::WriteCurrentSector() {
  DiskLock lock(manager);
  if (uint32_t unitStatus = CheckUnit()) return unitStatus;
  return CurrentDrive()->WriteSector(DriveFlags(), PackID(c, h, r, n), buffer, SectorLength(),
                                     (command & 0x1F) == 9);
}

void FDC::CmdWriteData() {
  switch (phase) {
    case kIdle:
      EnterCommand(8);
      break;
    case kCommand:
      LoadParameters();
      SetTimer(kExecution, 200);
      break;
    case kExecution: {
      uint32_t status;
      {
        DiskLock lock(manager);
        status = CheckUnit();
        if (status == kNoDisk) {
          SetTimer(kExecution, kRetryTicks);
          return;
        }
        if (!status) status = CurrentDrive()->FindID(DriveFlags(), PackID(c, h, r, n));
      }
      result = status;
      if (status) {
        EndWithResult();
        return;
      }
      const uint32_t length = SectorLength();
      if (n == 0) std::memset(buffer + length, 0, 128 - length);
      StartWrite(length);
      break;
    }
    case kWrite:
      result = WriteCurrentSector();
      if (result) {
        EndWithResult();
        return;
      }
      phase = kExecution;
      if (NextSector())
        SetTimer(kExecution, 500);
      else
        SetTimer(kEnd, 20);
      break;
    case kTerminalCount:
      CancelTimer();
      if (savedPhase == kWrite) {
        // The rest of the sector is written as zeros.
        std::memset(buffer + pointer, 0, count);
        count = 0;
        result = WriteCurrentSector();
      }
      EndWithResult();
      break;
    case kEnd:
      result = kEndOfCylinder;
      EndWithResult();
      break;
    default:
      break;
  }
}

// Starts the next piece of the current sector from the track image, wrapping at its end.
void FDC::DiagPiece() {
  const uint32_t start = diagPointer;
  const uint32_t piece = std::min(diagLeft, diagEnd - diagPointer);
  diagPointer += piece;
  diagLeft -= piece;
  if (diagPointer >= diagEnd) diagPointer = 0;
  StartRead(piece, start);
}

void FDC::CmdReadDiagnostic() {
  switch (phase) {
    case kIdle:
      EnterCommand(8);
      diagValid = false;
      break;
    case kCommand:
      LoadParameters();
      SetTimer(kExecution, 100);
      break;
    case kExecution: {
      if (!diagValid) {
        uint32_t status, length = 0;
        {
          DiskLock lock(manager);
          status = CheckUnit();
          if (!status) status = CurrentDrive()->MakeTrackImage(DriveFlags(), buffer, &length);
        }
        if (!status && (length == 0 || length > FloppyDrive::kDiagIndex)) status = kNoDisk;
        if (status) {
          result = status;
          EndWithResult();
          return;
        }
        diagValid = true;
        diagPointer = 0;
        diagEnd = length;
      }
      uint32_t position = diagPointer;
      FloppyDrive* drive = CurrentDrive();
      result = drive ? drive->NextDiagSector(buffer, &position, PackID(c, h, r, n)) : 0x400;
      diagPointer = position < diagEnd ? position : 0;
      diagTotal = diagLeft = SectorLength();
      DiagPiece();
      break;
    }
    case kRead:
      if (diagLeft)
        DiagPiece();
      else if (NextSector())
        SetTimer(kExecution, 100);
      else
        SetTimer(kEnd, 20);
      break;
    case kTerminalCount:
      CancelTimer();
      EndWithResult();
      break;
    case kEnd:
      result = kEndOfCylinder;
      EndWithResult();
      break;
    default:
      break;
  }
}

void FDC::CmdScan() {
  switch (phase) {
    case kIdle:
      EnterCommand(8);
      break;
    case kCommand:
      LoadParameters();
      dtl |= 0x100;
      SetTimer(kExecution, 200);
      break;
    case kExecution:
      ReadExecution(true);
      break;
    case kScan:
      if (result) {
        EndWithResult();
        return;
      }
      phase = kExecution;
      if (NextSector())
        SetTimer(kExecution, 100);
      else
        SetTimer(kEnd, 20);
      break;
    case kTerminalCount:
      CancelTimer();
      EndWithResult();
      break;
    case kEnd:
      result = kScanNotSatisfied;
      EndWithResult();
      break;
    default:
      break;
  }
}

void FDC::CmdReadID() {
  switch (phase) {
    case kIdle:
      EnterCommand(1);
      break;
    case kCommand:
      hdus = buffer[0];
      hdusCopy = hdus;
      phase = kExecution;
      [[fallthrough]];
    case kExecution: {
      bool noDisk;
      {
        DiskLock lock(manager);
        noDisk = CheckUnit() == kNoDisk;
      }
      if (noDisk)
        SetTimer(kExecution, kRetryTicks);
      else
        SetTimer(kEnd, 50);
      break;
    }
    case kEnd: {
      {
        DiskLock lock(manager);
        result = CheckUnit();
        uint32_t id = 0;
        if (!result) result = CurrentDrive()->ReadID(DriveFlags(), &id);
        if (!result) {
          c = uint8_t(id);
          h = uint8_t(id >> 8);
          r = uint8_t(id >> 16);
          n = uint8_t(id >> 24);
        }
      }
      EndWithResult();
      break;
    }
    default:
      break;
  }
}

void FDC::CmdWriteID() {
  switch (phase) {
    case kIdle:
      EnterCommand(5);
      break;
    case kCommand:
      hdus = buffer[0];
      hdusCopy = hdus;
      formatN = buffer[1];
      formatSC = buffer[2];
      formatGPL = buffer[3];
      formatD = buffer[4];
      if (formatSC > 0) {
        StartWrite(formatSC * 4);
      } else {
        SetTimer(kEnd, 10000);
      }
      break;
    case kWrite:
    case kTerminalCount:
      acceptTC = false;
      formatSC = pointer / 4;  // the IDs received
      SetTimer(kEnd, 40000);
      break;
    case kEnd: {
      FloppyDrive::FormatParams params = {buffer, formatN, formatSC, formatD};
      {
        DiskLock lock(manager);
        result = CheckUnit();
        if (!result) result = CurrentDrive()->FormatTrack(DriveFlags(), &params);
      }
      n = uint8_t(formatN);
      EndWithResult();
      break;
    }
    default:
      break;
  }
}

uint32_t FDC::SenseDeviceStatus(uint32_t unit) {
  DiskLock lock(manager);
  hdus = uint8_t((hdus & ~3u) | unit);
  FloppyDrive* drive = CurrentDrive();
  if (unit >= 2 || !drive) return 0x80 | unit;
  return drive->GetStatus() | unit;
}

void FDC::StartSeek(uint32_t unit, uint32_t cylinder) {
  if (SenseDeviceStatus(unit) & 0x80) {
    units[unit].pendingST0 = int32_t(0x68 | unit);
    SetInterrupt(1);
    interruptPending = true;
    return;
  }
  Unit& u = units[unit];
  const int32_t pcn = int32_t(cylinder << u.stepShift);
  const int32_t steps = pcn > u.pcn ? pcn - u.pcn : u.pcn - pcn;
  u.pcn = pcn;
  const int32_t delay = (steps && realTiming) ? steps * 400 + 500 : 10;
  seekTime = delay;
  if (scheduler) {
    if (seekEvent[unit])
      scheduler->RescheduleEvent(seekEvent[unit], delay, this, OnSeekEvent, int32_t(unit), false);
    else
      seekEvent[unit] = scheduler->ScheduleEvent(delay, this, OnSeekEvent, int32_t(unit), false);
  }
  seekingMask |= uint8_t(1u << unit);
  if (delay > 10) {
    driveStatus = uint8_t((driveStatus & ~(1u << unit)) | 0x10);
    PutDriveStatus();
  }
}

void FDC::OnSeekEvent(IDevice* device, int32_t arg) {
  FDC* f = static_cast<FDC*>(device);
  const uint32_t unit = uint32_t(arg) & 1;
  f->seekEvent[unit] = nullptr;
  DiskLock lock(f->manager);
  if (f->seekTime > 1000) {
    f->driveStatus &= ~0x10;
    f->PutDriveStatus();
  }
  f->seekTime = 0;
  if (FloppyDrive* drive = f->manager ? f->manager->GetFloppyDrive(int(unit)) : nullptr)
    drive->Seek(f->units[unit].pcn);
  f->units[unit].pendingST0 = int32_t(0x20 | unit);
  f->SetInterrupt(1);
  f->interruptPending = true;
  f->seekingMask &= uint8_t(~(1u << unit));
}

void FDC::CmdSeek() {
  switch (phase) {
    case kIdle:
      EnterCommand(2);
      break;
    case kCommand:
      StartSeek(buffer[0] & 3, buffer[1]);
      Idle();
      break;
    default:
      break;
  }
}

void FDC::CmdRecalibrate() {
  switch (phase) {
    case kIdle:
      EnterCommand(1);
      break;
    case kCommand:
      StartSeek(buffer[0] & 3, 0);
      Idle();
      break;
    default:
      break;
  }
}

void FDC::CmdSenseInterruptStatus() {
  if (!interruptPending) {
    buffer[0] = kInvalid;
    ResultPhase(1);
    return;
  }
  interruptPending = false;
  uint32_t bytes = 1;
  buffer[0] = kInvalid;
  int u = 0;
  for (; u < 4; u++) {
    if (units[u].pendingST0) {
      buffer[0] = uint8_t(units[u].pendingST0);
      buffer[1] = uint8_t(units[u].pcn >> units[u].stepShift);
      units[u].pendingST0 = 0;
      bytes = 2;
      break;
    }
  }
  for (u++; u < 4; u++)
    if (units[u].pendingST0) interruptPending = true;
  ResultPhase(bytes);
}

void FDC::CmdSenseDeviceStatus() {
  switch (phase) {
    case kIdle:
      EnterCommand(1);
      break;
    case kCommand:
      buffer[0] = uint8_t(SenseDeviceStatus(buffer[0] & 3));
      ResultPhase(1);
      break;
    default:
      break;
  }
}

void FDC::CmdSpecify() {
  switch (phase) {
    case kIdle:
      EnterCommand(2);
      break;
    case kCommand:
      Idle();
      break;
    default:
      break;
  }
}

void FDC::CmdInvalid() {
  buffer[0] = kInvalid;
  ResultPhase(1);
}

// --- saved state ---------------------------------------------------------------------------

bool FDC::StoreState(uint8_t* s) {
  if (!buffer) return false;
  std::memset(s, 0, kStateSize);
  s[0] = kStateVersion;
  s[1] = hdus;
  s[2] = hdusCopy;
  s[3] = uint8_t(dtl);
  s[4] = eot;
  s[5] = seekingMask;
  s[6] = uint8_t(result);
  s[7] = mainStatus;
  s[8] = command;
  s[9] = data;
  s[10] = interruptPending;
  s[11] = acceptTC;
  Put32(s + 12, pointer);
  Put32(s + 16, count);
  Put32(s + 20, phase);
  Put32(s + 24, savedPhase);
  Put32(s + 28, timerPhase);
  s[32] = c;
  s[33] = h;
  s[34] = r;
  s[35] = n;
  Put32(s + 36, diagValid ? diagPointer : 0xFFFFFFFF);
  Put32(s + 40, diagEnd);
  Put32(s + 44, diagLeft);
  Put32(s + 48, diagTotal);
  // The whole status word: ST1 and ST2 matter while a transfer runs (the scan hit, a control
  // mark), and the byte at 6 holds ST0 only.
  Put32(s + 52, result);
  Put32(s + 56, 0);  // the ID list is always the buffer's start
  Put32(s + 60, formatN);
  Put32(s + 64, formatSC);
  s[68] = formatGPL;
  s[69] = formatD;
  for (int u = 0; u < 2; u++) {
    uint8_t* p = s + 72 + 12 * u;
    Put32(p, uint32_t(units[u].pcn));
    Put32(p + 4, uint32_t(units[u].pendingST0));
    p[8] = units[u].density;
    p[9] = units[u].stepShift;
  }
  std::memcpy(s + 96, buffer, kBufferSize);
  return true;
}

bool FDC::RestoreState(const uint8_t* s) {
  if (!buffer || s[0] != kStateVersion) return false;

  // Every count and position is checked before anything is taken.
  const uint32_t ptr = Get32(s + 12);
  const uint32_t cnt = Get32(s + 16);
  const uint32_t ph = Get32(s + 20);
  const uint32_t saved = Get32(s + 24);
  const uint32_t timer = Get32(s + 28);
  const uint32_t dPtr = Get32(s + 36);
  const uint32_t dEnd = Get32(s + 40);
  const uint32_t dLeft = Get32(s + 44);
  const uint32_t dTotal = Get32(s + 48);
  const uint32_t fmtSC = Get32(s + 64);
  if (ph > kScan || saved > kScan) return false;
  if (timer != 0 && timer != kExecution && timer != kEnd) return false;
  if (ptr == 0xFFFFFFFF ? cnt != 0 : (ptr > kBufferSize || cnt > kBufferSize - ptr)) return false;
  const bool moving = ph == kCommand || ph == kRead || ph == kWrite || ph == kResult || ph == kScan;
  if (moving && cnt == 0) return false;
  if (dPtr != 0xFFFFFFFF && (dEnd == 0 || dEnd > FloppyDrive::kDiagIndex || dPtr >= dEnd))
    return false;
  if (dLeft > kBufferSize || dTotal > kBufferSize || fmtSC > 255) return false;
  if (s[5] & ~3) return false;
  for (int u = 0; u < 2; u++) {
    const uint8_t* p = s + 72 + 12 * u;
    const uint32_t pcn = Get32(p), st0 = Get32(p + 4);
    if (pcn > 255u * 2 || st0 > 0xFF || (p[8] != 0 && p[8] != 0x80) || p[9] > 1) return false;
  }

  hdus = s[1];
  hdusCopy = s[2];
  eot = s[4];
  seekingMask = s[5];
  result = (Get32(s + 52) & 0xFFFF00) | s[6];
  mainStatus = s[7];
  command = s[8];
  data = s[9];
  interruptPending = s[10] != 0;
  acceptTC = s[11] != 0;
  pointer = ptr == 0xFFFFFFFF ? 0 : ptr;
  count = cnt;
  phase = ph;
  savedPhase = saved;
  dtl = s[3];
  if ((command & 0x13) == 0x11) dtl |= 0x100;
  c = s[32];
  h = s[33];
  r = s[34];
  n = s[35];
  diagValid = dPtr != 0xFFFFFFFF;
  diagPointer = diagValid ? dPtr : 0;
  diagEnd = dEnd;
  diagLeft = dLeft;
  diagTotal = dTotal;
  formatN = Get32(s + 60);
  formatSC = fmtSC;
  formatGPL = s[68];
  formatD = s[69];
  for (int u = 0; u < 2; u++) {
    const uint8_t* p = s + 72 + 12 * u;
    units[u].pcn = int32_t(Get32(p));
    units[u].pendingST0 = int32_t(Get32(p + 4));
    units[u].density = p[8];
    units[u].stepShift = p[9];
  }
  std::memcpy(buffer, s + 96, kBufferSize);
  busyUnit = hdus & 1;

  if (scheduler) scheduler->CancelDeviceEvents(this);
  phaseEvent = nullptr;
  seekEvent[0] = seekEvent[1] = nullptr;
  timerPhase = 0;
  const int32_t delay = realTiming ? 100 : 10;
  if (timer) {
    timerPhase = timer;
    if (scheduler)
      phaseEvent = scheduler->ScheduleEvent(delay, this, OnPhaseEvent, int32_t(timer), false);
  }
  driveStatus = 0;
  seekTime = 0;
  for (int u = 0; u < 2; u++) {
    if (units[u].density) driveStatus |= uint8_t(4u << u);
    if (seekingMask & (1u << u)) {
      driveStatus |= 0x10;
      if (scheduler)
        seekEvent[u] = scheduler->ScheduleEvent(delay, this, OnSeekEvent, u, false);
    }
  }
  {
    DiskLock lock(manager);
    for (int u = 0; u < 2; u++)
      if (FloppyDrive* drive = manager ? manager->GetFloppyDrive(u) : nullptr)
        drive->Seek(units[u].pcn);
  }
  PutDriveStatus();
  return true;
}

}  // namespace PC8801
