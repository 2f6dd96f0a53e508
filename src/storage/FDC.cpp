/*
 * Runs a floppy disk controller as a state machine: the guest moves bytes through the port
 * functions, and each completed piece or expired timer calls RunHandler, which lets the handler of
 * regs.command act on regs.phase. A sector command goes from idle through its parameters to timed
 * execution, byte transfers and a result. One buffer holds parameters, sector data or track image,
 * and result bytes in turn, so each must be used up before the next is stored. Seeks run on events
 * of their own beside the commands. Init must succeed before the ports are used, since it
 * allocates that buffer.
 */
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

// Status words hold ST0 in the low byte, ST1 in the next and ST2 in the third, as EndWithResult
// splits them. kNoDisk (140h) thus gives ST0 40h and ST1 01h, and kScanHit is a bit of ST2.
constexpr uint32_t kNoDisk = 0x140;
constexpr uint32_t kNotReady = 0x48;
constexpr uint32_t kEndOfCylinder = 0x8040;
constexpr uint32_t kScanNotSatisfied = 0x48000;
constexpr uint32_t kScanHit = 0x80000;
constexpr uint32_t kControlMark = 0x400000;
constexpr uint32_t kDataErrorField = 0x200000;
constexpr uint32_t kInvalid = 0x80;
// Wait before a command that found no disk looks again. Such a command stays busy and goes on when
// a disk is mounted.
constexpr int32_t kRetryTicks = 10000;

// Holds the disk manager's lock for every drive access.
class DiskLock {
 public:
  // A null manager takes no lock. The manager's mutex is recursive, so a DiskLock may be nested on
  // the same thread.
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

// Low byte first whatever the host's byte order: 12345678h is stored as 78 56 34 12.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
// C is the low byte and N the high one, the order CmdReadID unpacks: C 1, H 0, R 2, N 1 gives
// 01020001h.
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
  for (int u = 0; u < 2; u++) regs.units[u].stepShift = 1;
}

// Pending events carry a pointer to this object, so they are cancelled before it goes.
FDC::~FDC() {
  if (scheduler) scheduler->CancelDeviceEvents(this);
  delete[] buffer;
}

const IDevice::PortTables* FDC::GetPortTables() const { return &kPortTables; }

// The pointers and ports are set before Reset, which cancels events and writes to the bus. A
// second Init keeps the buffer it has and clears it; false means the buffer could not be
// allocated.
bool FDC::Init(DiskManger* dm, IScheduler* sched, IIOAccess* io, uint32_t intPort,
               uint32_t statPort) {
  manager = dm;
  scheduler = sched;
  bus = io;
  interruptPort = intPort;
  statusPort = statPort;
  realTiming = true;
  regs.seekingMask = 0;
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
  return f->regs.seekingMask | f->regs.mainStatus;
}

// Gives the next byte of a read or result. Unless ready (80h) and direction (40h) are both set,
// the last byte is returned again and nothing advances.
uint32_t FDC::InData(IDevice* device, uint32_t) {
  FDC* f = static_cast<FDC*>(device);
  if ((f->regs.mainStatus & 0xC0) != 0xC0) return f->regs.data;
  f->SetInterrupt(0);
  // Ready drops before the byte is handled and comes back only if more bytes follow at once. After
  // the last byte of a read the handler decides what comes next; after the last result byte the
  // controller is idle.
  f->regs.mainStatus &= ~0x80;
  if (f->regs.phase == kRead) {
    if (f->regs.count) {
      f->regs.data = f->buffer[f->regs.pointer++];
      f->regs.count--;
    }
    if (f->regs.count) {
      f->regs.mainStatus |= 0x80;
      f->SetInterrupt(1);
    } else {
      f->regs.mainStatus &= ~0x20;
      f->RunHandler();
    }
  } else if (f->regs.phase == kResult) {
    if (f->regs.count) {
      f->regs.data = f->buffer[f->regs.pointer++];
      f->regs.count--;
    }
    if (f->regs.count)
      f->regs.mainStatus |= 0x80;
    else
      f->Idle();
  }
  return f->regs.data;
}

// Reading this port is the signal; the value is 0. The phase that was cut short is kept in
// savedPhase, because the handler sees kTerminalCount in its place. acceptTC stays set between
// sectors, so a command waiting on its timer can be ended too.
uint32_t FDC::InTerminalCount(IDevice* device, uint32_t) {
  FDC* f = static_cast<FDC*>(device);
  if (f->regs.acceptTC) {
    f->regs.savedPhase = f->regs.phase;
    f->regs.phase = kTerminalCount;
    f->regs.acceptTC = false;
    f->RunHandler();
  }
  return 0;
}

// Takes a command, parameter, write or scan byte. The byte is dropped unless the controller is
// ready and the direction bit (40h) is clear, so writes during a timed step or a result have no
// effect.
void FDC::OutData(IDevice* device, uint32_t, uint32_t value) {
  FDC* f = static_cast<FDC*>(device);
  if ((f->regs.mainStatus & 0xC0) != 0x80) return;
  f->regs.mainStatus &= ~0x80;
  f->regs.data = uint8_t(value);
  f->SetInterrupt(0);
  switch (f->regs.phase) {
    case kIdle:
      f->regs.command = f->regs.data;
      f->RunHandler();
      break;
    case kCommand:
    case kWrite:
      if (f->regs.count) {
        f->buffer[f->regs.pointer++] = f->regs.data;
        f->regs.count--;
      }
      if (f->regs.count == 0) {
        f->regs.mainStatus &= ~0x20;
        f->RunHandler();
      } else {
        f->regs.mainStatus |= 0x80;
        if (f->regs.phase == kWrite) f->SetInterrupt(1);
      }
      break;
    case kScan:
      if (f->regs.count) {
        // The buffer holds the disk's sector and the guest sends the bytes to compare. FFh from
        // the guest matches anything. StartScan sets kScanHit beforehand and a single miss clears
        // it for the sector: 41h on the disk against 40h sent misses for LOW OR EQUAL.
        if (f->regs.data != 0xFF) {
          const uint8_t sector = f->buffer[f->regs.pointer];
          bool miss = false;
          switch (f->regs.command & 0x1F) {
            case 0x11: miss = sector != f->regs.data; break;  // SCAN EQUAL
            case 0x19: miss = sector > f->regs.data; break;   // SCAN LOW OR EQUAL
            case 0x1D: miss = sector < f->regs.data; break;   // SCAN HIGH OR EQUAL
          }
          if (miss) f->regs.result &= ~kScanHit;
        }
        f->regs.pointer++;
        f->regs.count--;
      }
      if (f->regs.count == 0) {
        f->regs.mainStatus &= ~0x20;
        f->RunHandler();
      } else {
        f->regs.mainStatus |= 0x80;
        f->SetInterrupt(1);
      }
      break;
    default:
      break;
  }
}

// Stops the command and both seeks, and returns density and step settings to those of control
// value 0. Each unit keeps its pcn, so a later seek still counts its steps from there.
void FDC::Reset(IDevice* device, uint32_t, uint32_t) {
  FDC* f = static_cast<FDC*>(device);
  f->Idle();
  f->regs.interruptPending = false;
  f->SetInterrupt(0);
  if (f->scheduler) f->scheduler->CancelDeviceEvents(f);
  // The cancelled slots are forgotten at once, or the next SetTimer or StartSeek would reschedule
  // an event that is gone.
  f->phaseEvent = nullptr;
  f->seekEvent[0] = f->seekEvent[1] = nullptr;
  f->regs.timerPhase = 0;
  // The cancelled seeks never end: their busy bits go with them, or a guest polling for the
  // seek end would wait for ever.
  f->regs.seekingMask = 0;
  f->seekTime = 0;
  f->driveStatus &= ~0x10;
  OutDriveControl(f, 0, 0);
  f->driveStatus &= ~0x03;
  f->PutDriveStatus();
}

// Bits 0 and 1 set the density of units 0 and 1; bits 2 and 3 choose their stepping, where a clear
// bit doubles cylinder numbers. Value 05h gives unit 0 density 80h and single steps, and unit 1
// density 0 and double steps.
void FDC::OutDriveControl(IDevice* device, uint32_t, uint32_t value) {
  FDC* f = static_cast<FDC*>(device);
  for (int u = 0; u < 2; u++) {
    const uint8_t density = (value & (1u << u)) ? 0x80 : 0;
    f->regs.units[u].stepShift = (value & (4u << u)) ? 0 : 1;
    if (density != f->regs.units[u].density) {
      f->regs.units[u].density = density;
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

// In driveStatus, bits 0 and 1 mark the unit of the running command, bits 2 and 3 mirror the
// density, and 10h marks a seek. Changes reach the status port only through this call.
void FDC::PutDriveStatus() {
  if (bus && statusPort != kNoPort) bus->Out(statusPort, driveStatus);
}

// --- phase steps ---------------------------------------------------------------------------

void FDC::RunHandler() {
  switch (regs.command & 0x1F) {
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

// Asks the guest for params bytes, collected from the start of the buffer; OutData runs the
// handler again with kCommand when the last one is in.
void FDC::EnterCommand(uint32_t params) {
  regs.count = params;
  regs.phase = kCommand;
  regs.pointer = 0;
  regs.mainStatus = 0x90;
  regs.acceptTC = false;
  // Kept apart from regs.hdus, which the parameters soon replace, so that Idle clears the same bit
  // that is set here.
  busyUnit = regs.hdus & 1;  // still the previous command's unit
  driveStatus |= uint8_t(1u << busyUnit);
  PutDriveStatus();
}

// Offers bytes of the buffer to the guest, or room for them, clamped so that pointer plus count
// stays within kBufferSize. Callers must finish their own register changes first, because an empty
// transfer runs the handler before this returns.
void FDC::StartTransfer(Phase p, uint8_t status, uint32_t bytes, uint32_t from) {
  from = std::min(from, kBufferSize);
  regs.phase = p;
  regs.pointer = from;
  regs.count = std::min(bytes, kBufferSize - from);
  regs.mainStatus = status;
  regs.acceptTC = true;
  SetInterrupt(1);
  if (regs.count == 0) {
    // Nothing to move: the transfer is over at once.
    regs.mainStatus &= ~0xA0;
    SetInterrupt(0);
    RunHandler();
  }
}

void FDC::StartRead(uint32_t bytes, uint32_t from) { StartTransfer(kRead, 0xF0, bytes, from); }
void FDC::StartWrite(uint32_t bytes) { StartTransfer(kWrite, 0xB0, bytes, 0); }
void FDC::StartScan(uint32_t bytes) {
  // Set before the transfer starts: with no bytes to compare, the handler runs at once and reads
  // this result.
  regs.result = kScanHit;
  StartTransfer(kScan, 0xB0, bytes, 0);
}

void FDC::EndWithResult() {
  // The unit and head bits come from the copy made when the command began, since NextSector may
  // have flipped the head in regs.hdus. Status 48h for unit 2 gives ST0 4Ah. C, H, R and N are
  // reported as they stand, after any advance.
  buffer[0] = uint8_t((regs.result & 0xF8) | (regs.hdusCopy & 7));
  buffer[1] = uint8_t(regs.result >> 8);
  buffer[2] = uint8_t(regs.result >> 16);
  buffer[3] = regs.c;
  buffer[4] = regs.h;
  buffer[5] = regs.r;
  buffer[6] = regs.n;
  // Raised here and not in ResultPhase, which the sense commands also use and which must not
  // signal an interrupt for them.
  SetInterrupt(1);
  ResultPhase(7);
}

// Terminal count during a sector command: the step that was due is dropped and the result
// phase begins with the registers as they stand.
void FDC::EndAtTerminalCount() {
  CancelTimer();
  EndWithResult();
}

void FDC::ResultPhase(uint32_t bytes) {
  regs.pointer = 0;
  regs.count = bytes;
  regs.phase = kResult;
  regs.mainStatus = 0xD0;
  regs.acceptTC = false;
}

// Ends the command but leaves timers and seeks alone, so a seek goes on while the next command is
// accepted.
void FDC::Idle() {
  regs.phase = kIdle;
  regs.count = 0;
  regs.mainStatus = 0x80;
  regs.acceptTC = false;
  driveStatus &= uint8_t(~(1u << busyUnit));
  PutDriveStatus();
}

void FDC::SetTimer(Phase p, int32_t ticks) {
  // Without real timing, delays shrink to 1/128, rounded up so that a positive delay stays at
  // least 1: 250 becomes 2, 20 becomes 1 and 10000 becomes 79.
  if (!realTiming) ticks = (ticks + 127) / 128;
  // Recorded even without a scheduler. It is also what the saved state keeps of the pending event.
  regs.timerPhase = p;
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
  regs.timerPhase = 0;
}

void FDC::OnPhaseEvent(IDevice* device, int32_t p) {
  FDC* f = static_cast<FDC*>(device);
  // Cleared before the handler runs, because the handler may set the next timer and must then
  // schedule a fresh event.
  f->phaseEvent = nullptr;
  f->regs.timerPhase = 0;
  f->regs.phase = uint32_t(p);
  f->RunHandler();
}

// Moves to the next sector and returns whether the command goes on. With 80h set, the end of head
// 0 leads to sector 1 of head 1: C 5, H 0 becomes C 5, H 1 and true, and the end of head 1 becomes
// C 6, H 0 and false. Without it, the last sector gives R 1, the next cylinder and false.
bool FDC::NextSector() {
  // The mask matches the three scan commands. Their last parameter is a step, and 2 adds one more
  // to R, so that R 1 is followed by R 3.
  if ((regs.command & 0x13) == 0x11 && (regs.dtl & 0xFF) == 2) regs.r++;
  if (regs.r != regs.eot) {
    regs.r++;
    return true;
  }
  regs.r = 1;
  if (regs.command & 0x80) {
    regs.hdus ^= 4;
    regs.h ^= 1;
    if (regs.h == 1) return true;
  }
  regs.c++;
  return false;
}

// Must run before sector data overwrites the buffer. Byte 6 is not used. dtl is replaced whole,
// which clears the scan mark in bit 8.
void FDC::LoadParameters() {
  regs.hdus = buffer[0];
  regs.hdusCopy = regs.hdus;
  regs.c = buffer[1];
  regs.h = buffer[2];
  regs.r = buffer[3];
  regs.n = buffer[4];
  regs.eot = buffer[5];
  regs.dtl = buffer[7];
}

// N 1 gives 256 bytes and N 3 gives 1024. For N 0 the length is dtl, at most 128, and may be 0.
// The shift is limited to 8, so a large N cannot overflow before the buffer size caps it.
uint32_t FDC::SectorLength() const {
  if (regs.n == 0) return std::min<uint32_t>(regs.dtl, 128);
  return std::min(128u << std::min<uint32_t>(regs.n, 8), kBufferSize);
}

// Packs density in 80h, the command's bit 40h and the head in bit 0. The head is taken from
// regs.hdus, so it follows the switch made by NextSector.
uint32_t FDC::DriveFlags() const {
  return regs.units[regs.hdus & 3].density | ((regs.hdus >> 2) & 1) | (regs.command & 0x40);
}

FloppyDrive* FDC::CurrentDrive() {
  const uint32_t unit = regs.hdus & 3;
  return (manager && unit < 2) ? manager->GetFloppyDrive(int(unit)) : nullptr;
}

// Returns 0 when the unit holds a disk, which also guarantees that CurrentDrive is not null. Hold
// the lock from this check through the access, or the disk could be unmounted in between. Units 2
// and 3 fail at once, while most callers wait on kNoDisk.
uint32_t FDC::CheckUnit() {
  if ((regs.hdus & 3) >= 2) return kNotReady;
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
      // Comes back to this same step later; the guest sees neither an interrupt nor a result
      // meanwhile.
      SetTimer(kExecution, kRetryTicks);
      return;
    }
    if (unitStatus) {
      regs.result = unitStatus;
      EndWithResult();
      return;
    }
    regs.result = CurrentDrive()->ReadSector(DriveFlags(), PackID(regs.c, regs.h, regs.r, regs.n), buffer);
  }
  // READ DELETED DATA expects the mark, so the bit is inverted: from here on it means that the
  // sector is of the other kind than the command asked for.
  if ((regs.command & 0x1F) == 12) regs.result ^= kControlMark;
  // Other errors end the command with no data moved. An error in the data field still hands the
  // bytes over, and the nonzero result ends a plain read after that sector.
  if ((regs.result & ~kControlMark) && !(regs.result & kDataErrorField)) {
    EndWithResult();
    return;
  }
  if ((regs.result & kControlMark) && (regs.command & 0x20)) {
    SetTimer(kEnd, 1000);
    return;
  }
  if (scan)
    StartScan(SectorLength());
  else
    StartRead(SectorLength(), 0);
}

void FDC::CmdReadData() {
  switch (regs.phase) {
    case kIdle:
      EnterCommand(8);
      break;
    case kCommand:
      LoadParameters();
      // The delay doubles with each sector size: 500 ticks for N 1, 1000 for N 2, and at most
      // 32000.
      SetTimer(kExecution, 250 << std::min<uint32_t>(regs.n, 7));
      break;
    case kExecution:
      ReadExecution(false);
      break;
    case kRead:
      // A mark or data error ends the command before NextSector, so R still names the sector
      // concerned. After the last sector, a terminal count within the 20 ticks ends with the clean
      // result; otherwise kEnd reports the end of the cylinder.
      if (regs.result)
        EndWithResult();
      else if (NextSector())
        SetTimer(kExecution, 250 << std::min<uint32_t>(regs.n, 7));
      else
        SetTimer(kEnd, 20);
      break;
    case kTerminalCount:
      EndAtTerminalCount();
      break;
    case kEnd:
      regs.result = kEndOfCylinder;
      EndWithResult();
      break;
    default:
      break;
  }
}

// Checks the unit again, because the disk may have been unmounted while the guest sent its bytes.
// A missing disk is an error here and is not waited for.
uint32_t FDC::WriteCurrentSector() {
  DiskLock lock(manager);
  if (uint32_t unitStatus = CheckUnit()) return unitStatus;
  return CurrentDrive()->WriteSector(DriveFlags(), PackID(regs.c, regs.h, regs.r, regs.n), buffer, SectorLength(),
                                     (regs.command & 0x1F) == 9);
}

void FDC::CmdWriteData() {
  switch (regs.phase) {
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
        // The sector is looked up before any byte is requested, so an absent ID ends the command
        // with nothing taken from the guest.
        if (!status) status = CurrentDrive()->FindID(DriveFlags(), PackID(regs.c, regs.h, regs.r, regs.n));
      }
      regs.result = status;
      if (status) {
        EndWithResult();
        return;
      }
      const uint32_t length = SectorLength();
      // With N 0 the guest may send fewer than 128 bytes; the remainder is cleared so that it
      // holds no leftovers of earlier buffer use.
      if (regs.n == 0) std::memset(buffer + length, 0, 128 - length);
      StartWrite(length);
      break;
    }
    case kWrite:
      regs.result = WriteCurrentSector();
      if (regs.result) {
        EndWithResult();
        return;
      }
      // The sector is already on the disk. Leaving kWrite makes a terminal count before the next
      // one save kExecution, so the handler below does not write again under the advanced ID.
      regs.phase = kExecution;
      if (NextSector())
        SetTimer(kExecution, 500);
      else
        SetTimer(kEnd, 20);
      break;
    case kTerminalCount:
      // True when the guest stopped inside a sector. pointer plus count is the sector's length:
      // after 100 of 256 bytes, the 156 from position 100 are cleared and the whole sector is
      // written.
      if (regs.savedPhase == kWrite) {
        // The rest of the sector is written as zeros.
        std::memset(buffer + regs.pointer, 0, regs.count);
        regs.count = 0;
        regs.result = WriteCurrentSector();
      }
      EndAtTerminalCount();
      break;
    case kEnd:
      regs.result = kEndOfCylinder;
      EndWithResult();
      break;
    default:
      break;
  }
}

// Starts the next piece of the current sector from the track image, wrapping at its end.
void FDC::DiagPiece() {
  const uint32_t start = regs.diagPointer;
  const uint32_t piece = std::min(regs.diagLeft, regs.diagEnd - regs.diagPointer);
  regs.diagPointer += piece;
  regs.diagLeft -= piece;
  if (regs.diagPointer >= regs.diagEnd) regs.diagPointer = 0;
  StartRead(piece, start);
}

void FDC::CmdReadDiagnostic() {
  switch (regs.phase) {
    case kIdle:
      EnterCommand(8);
      // The track image is built once per command and stays in the buffer for all its sectors.
      regs.diagValid = false;
      break;
    case kCommand:
      LoadParameters();
      SetTimer(kExecution, 100);
      break;
    case kExecution: {
      if (!regs.diagValid) {
        uint32_t status, length = 0;
        {
          DiskLock lock(manager);
          status = CheckUnit();
          if (!status) status = CurrentDrive()->MakeTrackImage(DriveFlags(), buffer, &length);
        }
        // An image that is empty or longer than kDiagIndex is reported as no disk. This command
        // ends on that status instead of waiting for a disk.
        if (!status && (length == 0 || length > FloppyDrive::kDiagIndex)) status = kNoDisk;
        if (status) {
          regs.result = status;
          EndWithResult();
          return;
        }
        regs.diagValid = true;
        regs.diagPointer = 0;
        regs.diagEnd = length;
      }
      uint32_t position = regs.diagPointer;
      FloppyDrive* drive = CurrentDrive();
      // NextDiagSector advances the position to where the data is taken from. Its status does not
      // stop the command: kRead goes on regardless, and the status is reported if a terminal count
      // ends the command.
      regs.result = drive ? drive->NextDiagSector(buffer, &position, PackID(regs.c, regs.h, regs.r, regs.n)) : 0x400;
      regs.diagPointer = position < regs.diagEnd ? position : 0;
      regs.diagTotal = regs.diagLeft = SectorLength();
      DiagPiece();
      break;
    }
    case kRead:
      if (regs.diagLeft)
        DiagPiece();
      else if (NextSector())
        SetTimer(kExecution, 100);
      else
        SetTimer(kEnd, 20);
      break;
    case kTerminalCount:
      EndAtTerminalCount();
      break;
    case kEnd:
      regs.result = kEndOfCylinder;
      EndWithResult();
      break;
    default:
      break;
  }
}

void FDC::CmdScan() {
  switch (regs.phase) {
    case kIdle:
      EnterCommand(8);
      break;
    case kCommand:
      LoadParameters();
      // Marks dtl as a scan's step. It also lifts the value above 128, so that SectorLength gives
      // 128 bytes for N 0 and does not take the step for a length.
      regs.dtl |= 0x100;
      SetTimer(kExecution, 200);
      break;
    case kExecution:
      ReadExecution(true);
      break;
    case kScan:
      // Nonzero means that kScanHit survived the whole sector. Ending before NextSector leaves R
      // at the sector that matched.
      if (regs.result) {
        EndWithResult();
        return;
      }
      regs.phase = kExecution;
      if (NextSector())
        SetTimer(kExecution, 100);
      else
        SetTimer(kEnd, 20);
      break;
    case kTerminalCount:
      EndAtTerminalCount();
      break;
    case kEnd:
      regs.result = kScanNotSatisfied;
      EndWithResult();
      break;
    default:
      break;
  }
}

// Transfers no sector data, so terminal count stays refused throughout. The disk is waited for
// first and checked again at kEnd, where a disk removed meanwhile gives an error. On failure, C,
// H, R and N keep their earlier values.
void FDC::CmdReadID() {
  switch (regs.phase) {
    case kIdle:
      EnterCommand(1);
      break;
    case kCommand:
      regs.hdus = buffer[0];
      regs.hdusCopy = regs.hdus;
      regs.phase = kExecution;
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
        regs.result = CheckUnit();
        uint32_t id = 0;
        if (!regs.result) regs.result = CurrentDrive()->ReadID(DriveFlags(), &id);
        if (!regs.result) {
          regs.c = uint8_t(id);
          regs.h = uint8_t(id >> 8);
          regs.r = uint8_t(id >> 16);
          regs.n = uint8_t(id >> 24);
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
  switch (regs.phase) {
    case kIdle:
      EnterCommand(5);
      break;
    case kCommand:
      regs.hdus = buffer[0];
      regs.hdusCopy = regs.hdus;
      regs.formatN = buffer[1];
      regs.formatSC = buffer[2];
      regs.formatGPL = buffer[3];
      regs.formatD = buffer[4];
      if (regs.formatSC > 0) {
        // Four bytes per sector ID, at most 255 x 4 = 1020, collected from the start of the
        // buffer, where they must stay untouched until kEnd formats the track.
        StartWrite(regs.formatSC * 4);
      } else {
        SetTimer(kEnd, 10000);
      }
      break;
    case kWrite:
    case kTerminalCount:
      // A full list and a terminal count both lead here. Further terminal counts are refused, as
      // they would restart the timer. Only whole IDs count: 10 bytes received give 2 sectors.
      regs.acceptTC = false;
      regs.formatSC = regs.pointer / 4;  // the IDs received
      SetTimer(kEnd, 40000);
      break;
    case kEnd: {
      FloppyDrive::FormatParams params = {buffer, regs.formatN, regs.formatSC, regs.formatD};
      {
        DiskLock lock(manager);
        regs.result = CheckUnit();
        if (!regs.result) regs.result = CurrentDrive()->FormatTrack(DriveFlags(), &params);
      }
      regs.n = uint8_t(regs.formatN);
      EndWithResult();
      break;
    }
    default:
      break;
  }
}

uint32_t FDC::SenseDeviceStatus(uint32_t unit) {
  DiskLock lock(manager);
  // Selects the unit as a side effect, for seeks as well, and keeps the head bit. Units 2 and 3
  // and a missing drive answer with 80h, which StartSeek takes as failure.
  regs.hdus = uint8_t((regs.hdus & ~3u) | unit);
  FloppyDrive* drive = CurrentDrive();
  if (unit >= 2 || !drive) return 0x80 | unit;
  return drive->GetStatus() | unit;
}

void FDC::StartSeek(uint32_t unit, uint32_t cylinder) {
  if (SenseDeviceStatus(unit) & 0x80) {
    // Units 2 and 3 end here, so the two-entry seekEvent array below is indexed with 0 or 1. The
    // failure is signalled at once and collected like a finished seek.
    regs.units[unit].pendingST0 = int32_t(0x68 | unit);
    SetInterrupt(1);
    regs.interruptPending = true;
    return;
  }
  Unit& u = regs.units[unit];
  // pcn counts drive steps: cylinder 10 with double stepping is 20, and from 0 that takes 20 x 400
  // + 500 = 8500 ticks. It takes the target value now, while the drive itself moves when the event
  // fires. A seek of no steps still ends through an event, 10 ticks later.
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
  regs.seekingMask |= uint8_t(1u << unit);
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
  // The drive is moved before the interrupt announces the end of the seek, and under the lock, so
  // no access meets a half-finished change.
  if (FloppyDrive* drive = f->manager ? f->manager->GetFloppyDrive(int(unit)) : nullptr)
    drive->Seek(f->regs.units[unit].pcn);
  f->regs.units[unit].pendingST0 = int32_t(0x20 | unit);
  f->SetInterrupt(1);
  f->regs.interruptPending = true;
  f->regs.seekingMask &= uint8_t(~(1u << unit));
}

void FDC::CmdSeek() {
  switch (regs.phase) {
    case kIdle:
      EnterCommand(2);
      break;
    case kCommand:
      StartSeek(buffer[0] & 3, buffer[1]);
      // No result phase follows: the controller is free at once, and the guest learns of the end
      // through the interrupt and SENSE INTERRUPT STATUS.
      Idle();
      break;
    default:
      break;
  }
}

void FDC::CmdRecalibrate() {
  switch (regs.phase) {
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

// Takes no parameters, so it answers straight from the idle phase. With nothing pending the answer
// is the single byte 80h.
void FDC::CmdSenseInterruptStatus() {
  if (!regs.interruptPending) {
    buffer[0] = kInvalid;
    ResultPhase(1);
    return;
  }
  regs.interruptPending = false;
  uint32_t bytes = 1;
  buffer[0] = kInvalid;
  int u = 0;
  // Reports one unit per call, the lowest first. If both seeks have ended, the first call gives
  // 20h and keeps interruptPending set, and the second gives 21h. The cylinder is converted back
  // from steps, 20 to 10 with double stepping.
  for (; u < 4; u++) {
    if (regs.units[u].pendingST0) {
      buffer[0] = uint8_t(regs.units[u].pendingST0);
      buffer[1] = uint8_t(regs.units[u].pcn >> regs.units[u].stepShift);
      regs.units[u].pendingST0 = 0;
      bytes = 2;
      break;
    }
  }
  for (u++; u < 4; u++)
    if (regs.units[u].pendingST0) regs.interruptPending = true;
  ResultPhase(bytes);
}

void FDC::CmdSenseDeviceStatus() {
  switch (regs.phase) {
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

// Both parameter bytes are accepted and dropped; the delays in this code are fixed.
void FDC::CmdSpecify() {
  switch (regs.phase) {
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

namespace {

// The saved state's one layout, for StoreState and RestoreState alike: byte offsets of the
// registers (numbers little-endian), then the whole buffer.
enum StateOffset : uint32_t {
  // RestoreState refuses any other version, so a change to these offsets calls for a new
  // kStateVersion.
  kStateVersionAt = 0,
  kHdusAt = 1,
  kHdusCopyAt = 2,
  kDtlAt = 3,               // the low byte; bit 8 (scans) follows from the command
  kEotAt = 4,
  kSeekingMaskAt = 5,
  kST0At = 6,               // the result's low byte
  kMainStatusAt = 7,
  kCommandAt = 8,
  kDataAt = 9,
  kInterruptPendingAt = 10,
  kAcceptTCAt = 11,
  kPointerAt = 12,          // FFFFFFFFh with no count: position 0
  kCountAt = 16,
  kPhaseAt = 20,
  kSavedPhaseAt = 24,
  kTimerPhaseAt = 28,
  kCAt = 32,
  kHAt = 33,
  kRAt = 34,
  kNAt = 35,
  kDiagPointerAt = 36,      // FFFFFFFFh: no track image
  kDiagEndAt = 40,
  kDiagLeftAt = 44,
  kDiagTotalAt = 48,
  kResultAt = 52,           // the whole status word: ST1 and ST2 matter while a transfer runs
  kIDListAt = 56,           // always 0: the ID list is the buffer's start
  kFormatNAt = 60,
  kFormatSCAt = 64,
  kFormatGPLAt = 68,
  kFormatDAt = 69,
  kUnitsAt = 72,            // units 0 and 1, kUnitBytes each:
  kUnitBytes = 12,
  kUnitPCNAt = 0,
  kUnitST0At = 4,
  kUnitDensityAt = 8,
  kUnitStepShiftAt = 9,
  // The two unit blocks fill bytes 72 to 95, and the buffer follows directly.
  kBufferAt = 96,
};
constexpr uint32_t kNoPosition = 0xFFFFFFFF;

}  // namespace

static_assert(kBufferAt + FDC::kBufferSize == FDC::kStateSize);

// The caller provides kStateSize bytes. Clearing them first gives the gaps in the layout a fixed
// value. Events are not stored: timerPhase and seekingMask are enough to schedule them again.
bool FDC::StoreState(uint8_t* s) {
  if (!buffer) return false;
  std::memset(s, 0, kStateSize);
  s[kStateVersionAt] = kStateVersion;
  s[kHdusAt] = regs.hdus;
  s[kHdusCopyAt] = regs.hdusCopy;
  s[kDtlAt] = uint8_t(regs.dtl);
  s[kEotAt] = regs.eot;
  s[kSeekingMaskAt] = regs.seekingMask;
  s[kST0At] = uint8_t(regs.result);
  s[kMainStatusAt] = regs.mainStatus;
  s[kCommandAt] = regs.command;
  s[kDataAt] = regs.data;
  s[kInterruptPendingAt] = regs.interruptPending;
  s[kAcceptTCAt] = regs.acceptTC;
  Put32(s + kPointerAt, regs.pointer);
  Put32(s + kCountAt, regs.count);
  Put32(s + kPhaseAt, regs.phase);
  Put32(s + kSavedPhaseAt, regs.savedPhase);
  Put32(s + kTimerPhaseAt, regs.timerPhase);
  s[kCAt] = regs.c;
  s[kHAt] = regs.h;
  s[kRAt] = regs.r;
  s[kNAt] = regs.n;
  Put32(s + kDiagPointerAt, regs.diagValid ? regs.diagPointer : kNoPosition);
  Put32(s + kDiagEndAt, regs.diagEnd);
  Put32(s + kDiagLeftAt, regs.diagLeft);
  Put32(s + kDiagTotalAt, regs.diagTotal);
  Put32(s + kResultAt, regs.result);
  Put32(s + kIDListAt, 0);
  Put32(s + kFormatNAt, regs.formatN);
  Put32(s + kFormatSCAt, regs.formatSC);
  s[kFormatGPLAt] = regs.formatGPL;
  s[kFormatDAt] = regs.formatD;
  for (int u = 0; u < 2; u++) {
    uint8_t* p = s + kUnitsAt + kUnitBytes * u;
    Put32(p + kUnitPCNAt, uint32_t(regs.units[u].pcn));
    Put32(p + kUnitST0At, uint32_t(regs.units[u].pendingST0));
    p[kUnitDensityAt] = regs.units[u].density;
    p[kUnitStepShiftAt] = regs.units[u].stepShift;
  }
  std::memcpy(s + kBufferAt, buffer, kBufferSize);
  return true;
}

// Returns false and changes nothing when the state is refused. The caller provides kStateSize
// readable bytes.
bool FDC::RestoreState(const uint8_t* s) {
  if (!buffer || s[kStateVersionAt] != kStateVersion) return false;

  // Read into a copy, checked whole before anything is taken.
  Registers r = regs;
  r.hdus = s[kHdusAt];
  r.hdusCopy = s[kHdusCopyAt];
  r.eot = s[kEotAt];
  r.seekingMask = s[kSeekingMaskAt];
  // ST0 is taken from its own byte, and ST1 and ST2 from the stored word, whose top byte is
  // dropped.
  r.result = (Get32(s + kResultAt) & 0xFFFF00) | s[kST0At];
  r.mainStatus = s[kMainStatusAt];
  r.command = s[kCommandAt];
  r.data = s[kDataAt];
  r.interruptPending = s[kInterruptPendingAt] != 0;
  r.acceptTC = s[kAcceptTCAt] != 0;
  r.pointer = Get32(s + kPointerAt);
  r.count = Get32(s + kCountAt);
  r.phase = Get32(s + kPhaseAt);
  r.savedPhase = Get32(s + kSavedPhaseAt);
  r.timerPhase = Get32(s + kTimerPhaseAt);
  r.dtl = s[kDtlAt];
  if ((r.command & 0x13) == 0x11) r.dtl |= 0x100;
  r.c = s[kCAt];
  r.h = s[kHAt];
  r.r = s[kRAt];
  r.n = s[kNAt];
  const uint32_t diagPointer = Get32(s + kDiagPointerAt);
  r.diagValid = diagPointer != kNoPosition;
  r.diagPointer = r.diagValid ? diagPointer : 0;
  r.diagEnd = Get32(s + kDiagEndAt);
  r.diagLeft = Get32(s + kDiagLeftAt);
  r.diagTotal = Get32(s + kDiagTotalAt);
  r.formatN = Get32(s + kFormatNAt);
  r.formatSC = Get32(s + kFormatSCAt);
  r.formatGPL = s[kFormatGPLAt];
  r.formatD = s[kFormatDAt];
  for (int u = 0; u < 2; u++) {
    const uint8_t* p = s + kUnitsAt + kUnitBytes * u;
    const uint32_t pcn = Get32(p + kUnitPCNAt), st0 = Get32(p + kUnitST0At);
    // The largest position a seek can set is cylinder 255 doubled, 510.
    if (pcn > 255u * 2 || st0 > 0xFF) return false;
    r.units[u].pcn = int32_t(pcn);
    r.units[u].pendingST0 = int32_t(st0);
    r.units[u].density = p[kUnitDensityAt];
    r.units[u].stepShift = p[kUnitStepShiftAt];
    if ((r.units[u].density != 0 && r.units[u].density != 0x80) || r.units[u].stepShift > 1)
      return false;
  }
  // Relies on kScan being the highest phase value. Timers are set for kExecution and kEnd alone,
  // so the next check accepts no others.
  if (r.phase > kScan || r.savedPhase > kScan) return false;
  if (r.timerPhase != 0 && r.timerPhase != kExecution && r.timerPhase != kEnd) return false;
  // The count is compared with the room left after the pointer, not added to it, so a huge stored
  // value cannot wrap around and pass.
  if (r.pointer == kNoPosition) {
    if (r.count != 0) return false;
    r.pointer = 0;
  } else if (r.pointer > kBufferSize || r.count > kBufferSize - r.pointer) {
    return false;
  }
  const bool moving = r.phase == kCommand || r.phase == kRead || r.phase == kWrite ||
                      r.phase == kResult || r.phase == kScan;
  if (moving && r.count == 0) return false;
  // DiagPiece subtracts the position from the end, so the position has to lie inside the image.
  if (r.diagValid &&
      (r.diagEnd == 0 || r.diagEnd > FloppyDrive::kDiagIndex || r.diagPointer >= r.diagEnd))
    return false;
  if (r.diagLeft > kBufferSize || r.diagTotal > kBufferSize || r.formatSC > 255) return false;
  if (r.seekingMask & ~3) return false;

  regs = r;
  std::memcpy(buffer, s + kBufferAt, kBufferSize);
  busyUnit = regs.hdus & 1;

  // Events of the state being replaced would otherwise still fire into the new one.
  if (scheduler) scheduler->CancelDeviceEvents(this);
  phaseEvent = nullptr;
  seekEvent[0] = seekEvent[1] = nullptr;
  // The time that was left is not part of the state, so pending steps and seeks resume after this
  // fixed delay.
  const int32_t delay = realTiming ? 100 : 10;
  if (regs.timerPhase && scheduler) {
    phaseEvent =
        scheduler->ScheduleEvent(delay, this, OnPhaseEvent, int32_t(regs.timerPhase), false);
  }
  driveStatus = 0;
  seekTime = 0;
  for (int u = 0; u < 2; u++) {
    if (regs.units[u].density) driveStatus |= uint8_t(4u << u);
    if (regs.seekingMask & (1u << u)) {
      driveStatus |= 0x10;
      if (scheduler)
        seekEvent[u] = scheduler->ScheduleEvent(delay, this, OnSeekEvent, u, false);
    }
  }
  {
    // Both drives go to the restored positions now, even with a seek pending, since pcn already
    // holds that seek's target.
    DiskLock lock(manager);
    for (int u = 0; u < 2; u++)
      if (FloppyDrive* drive = manager ? manager->GetFloppyDrive(u) : nullptr)
        drive->Seek(regs.units[u].pcn);
  }
  PutDriveStatus();
  return true;
}

}  // namespace PC8801
