// PC8801::FDC: the uPD765 floppy disk controller of the disk sub-system, without DMA.
//
//   Port functions (the machine binds none of them):
//     in  0 InStatus         seeking mask (bits 0-3) OR main status register
//     in  1 InData           data register
//     in  2 InTerminalCount  terminal count; reads 0
//     out 0 Reset            any write
//     out 1 OutData          data register
//     out 2 OutDriveControl  bit n: unit n high density; bit 2+n: unit n single step
//     out 3 OutIgnore
//
//   Main status: 0x80 idle, 0x90 command, 0xF0 read transfer, 0xB0 write or scan transfer,
//   0xD0 result; bit 7 (RQM) is clear while a byte is handled or the execution waits.
//   Every data byte passes through the data register: the controller writes 1 to its interrupt
//   port for each byte it wants moved and for each result, 0 when the CPU touches the data
//   register. Its drive status word goes to the status port:
//     bit 0/1 a command runs for unit 0/1, bit 2/3 unit 0/1 high density, bit 4 a long seek.
//
//   Commands: READ DATA / READ DELETED DATA, WRITE DATA / WRITE DELETED DATA, READ DIAGNOSTIC,
//   READ ID, WRITE ID (format), SCAN EQUAL / LOW OR EQUAL / HIGH OR EQUAL, SEEK, RECALIBRATE,
//   SENSE INTERRUPT STATUS, SENSE DEVICE STATUS, SPECIFY (ignored); other codes are invalid
//   (one result byte 0x80). Head seeks and sector rotation are scheduler events; fast timing
//   divides them by 128. Units 0 and 1 are the disk manager's drives; 2 and 3 are not ready.
//
//   Sector lengths: 128 << min(N, 8) for N > 0, min(DTL, 128) for N = 0, never more than the
//   16 KB buffer. Not modelled: DMA, GPL, SPECIFY's step and load times, the drives' own
//   ready changes (a missing disk makes a transfer wait until one is mounted).
#pragma once

#include <cstdint>

#include "framework/Device.h"

class DiskManger;
class FloppyDrive;
class IIOAccess;
class IScheduler;
struct Config;
struct EventSlot;

namespace PC8801 {

class FDC final : public Device {
 public:
  static constexpr uint32_t kNoPort = 0xFFFFFFFF;
  static constexpr uint32_t kBufferSize = 16384;
  static constexpr uint32_t kStateSize = 16480;
  static constexpr uint8_t kStateVersion = 1;

  enum InIndex : uint8_t { InStatusIndex, InDataIndex, InTerminalCountIndex };
  enum OutIndex : uint8_t { OutResetIndex, OutDataIndex, OutDriveControlIndex, OutIgnoreIndex };

  explicit FDC(uint32_t id);
  ~FDC() override;
  FDC(const FDC&) = delete;
  FDC& operator=(const FDC&) = delete;

  // interruptPort, statusPort: kNoPort for none.
  bool Init(DiskManger* manager, IScheduler* scheduler, IIOAccess* bus, uint32_t interruptPort,
            uint32_t statusPort);
  void Configure(const Config& config);

  static uint32_t InStatus(IDevice* device, uint32_t port);
  static uint32_t InData(IDevice* device, uint32_t port);
  static uint32_t InTerminalCount(IDevice* device, uint32_t port);
  static void Reset(IDevice* device, uint32_t port, uint32_t data);
  static void OutData(IDevice* device, uint32_t port, uint32_t data);
  static void OutDriveControl(IDevice* device, uint32_t port, uint32_t data);
  static void OutIgnore(IDevice* device, uint32_t port, uint32_t data);

  static void OnPhaseEvent(IDevice* device, int32_t phase);
  static void OnSeekEvent(IDevice* device, int32_t unit);

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override { return kStateSize; }
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

 private:
  enum Phase : uint32_t {
    kIdle = 0,
    kCommand = 1,
    kExecution = 2,
    kRead = 3,
    kWrite = 4,
    kResult = 5,
    kTerminalCount = 6,
    kEnd = 7,
    kScan = 8,
  };

  struct Unit {
    int32_t pcn;        // present cylinder, in drive tracks
    int32_t pendingST0; // for SENSE INTERRUPT STATUS, 0 = none
    uint8_t density;    // 0x80 = high density
    uint8_t stepShift;  // 1 = two drive tracks per cylinder
  };

  void RunHandler();
  void CmdReadData();
  void CmdWriteData();
  void CmdReadDiagnostic();
  void CmdScan();
  void CmdReadID();
  void CmdWriteID();
  void CmdSeek();
  void CmdRecalibrate();
  void CmdSenseInterruptStatus();
  void CmdSenseDeviceStatus();
  void CmdSpecify();
  void CmdInvalid();

  void EnterCommand(uint32_t n);
  void StartRead(uint32_t n, uint32_t from);
  void StartWrite(uint32_t n);
  void StartScan(uint32_t n);
  void StartTransfer(Phase p, uint8_t mainStatus, uint32_t n, uint32_t from);
  void EndWithResult();
  void EndAtTerminalCount();
  void ResultPhase(uint32_t n);
  void Idle();
  void SetTimer(Phase p, int32_t ticks);
  void CancelTimer();
  bool NextSector();
  void LoadParameters();
  uint32_t SectorLength() const;
  uint32_t DriveFlags() const;
  uint32_t CheckUnit();
  FloppyDrive* CurrentDrive();
  void ReadExecution(bool scan);
  uint32_t WriteCurrentSector();
  void DiagPiece();
  void StartSeek(uint32_t unit, uint32_t cylinder);
  uint32_t SenseDeviceStatus(uint32_t unit);
  void SetInterrupt(uint32_t level);
  void PutDriveStatus();

  DiskManger* manager = nullptr;
  IScheduler* scheduler = nullptr;
  IIOAccess* bus = nullptr;
  uint32_t interruptPort = kNoPort;
  uint32_t statusPort = kNoPort;
  uint8_t* buffer = nullptr;  // kBufferSize bytes: parameters, sector data, results, track image

  // What a saved state holds besides the buffer: StoreState writes it and RestoreState reads it
  // field by field, both at the offsets of one layout (kLayout in FDC.cpp).
  struct Registers {
    // Invariant: pointer + count <= kBufferSize.
    uint32_t pointer = 0;         // position in the buffer
    uint32_t count = 0;           // bytes left in the current phase
    uint8_t command = 0;          // bits 0-4 code, 5 SK, 6 MF, 7 MT
    uint8_t data = 0;             // data register
    uint32_t phase = kIdle;
    uint32_t savedPhase = kIdle;  // the phase in which terminal count arrived
    uint32_t timerPhase = 0;      // phase to enter when phaseEvent fires, 0 = none pending
    uint8_t mainStatus = 0x80;
    uint8_t seekingMask = 0;      // bit n: unit n seeks
    bool interruptPending = false;  // a seek end waits for SENSE INTERRUPT STATUS
    bool acceptTC = false;        // terminal count is honoured

    uint8_t c = 0, h = 0, r = 0, n = 0;  // ID registers
    uint8_t hdus = 0;             // bit 2 head, bits 0-1 unit
    uint8_t hdusCopy = 0;         // supplies ST0's low three bits
    uint32_t dtl = 0;             // data length; scans: step with bit 8 set
    uint8_t eot = 0;
    uint32_t result = 0;          // ST0 bits 0-7, ST1 8-15, ST2 16-23

    bool diagValid = false;       // a track image is in the buffer
    uint32_t diagPointer = 0;     // next byte of the track image
    uint32_t diagEnd = 0;         // length of the track image
    uint32_t diagLeft = 0;        // bytes of the current sector still to come
    uint32_t diagTotal = 0;       // bytes of the current sector

    uint32_t formatN = 0, formatSC = 0;  // WRITE ID: size code and the IDs received
    uint8_t formatGPL = 0, formatD = 0;

    Unit units[4] = {};           // 0 and 1 are saved; 2 and 3 are never ready
  };

  Registers regs;
  EventSlot* phaseEvent = nullptr;
  EventSlot* seekEvent[2] = {};
  bool realTiming = true;
  uint8_t driveStatus = 0;
  uint32_t busyUnit = 0;       // unit whose busy bit the current command set
  int32_t seekTime = 0;        // delay of the last seek
};

}  // namespace PC8801
