// PC8801::OPNIF: an FM sound board ("OPN1" or "OPN2"): an OPNA chip model with the board's
// interrupt wiring, its ports, the chip's timers on the scheduler, and a real chip fed with
// every register write when the host supplies one (sound/RealChip.h).
//
//   OPN1   OPN2   function
//   44h    A8h    in InStatus0 (timer flags, status AND 3)    out OutAddress0 (bank 0 address)
//   45h    A9h    in InData0                                  out OutData0
//   46h    ACh    in InStatus1 (OPNA: extended status)        out OutAddress1 (bank 1 address)
//   47h    ADh    in InData1 (OPNA: 108h or last bank-1 byte) out OutData1 (OPNA only)
//   32h    AAh    out OutMask: bit 7 clear lets the board interrupt
//   108h   108h   out Reset (SystemReset)
//   110h   -      out OutSync (RealChipSync): pairs emulated time with host time
//
//   OPN mode (three channels, one bank) filters bank-0 writes: 10h-1Fh dropped, 22h := 0,
//   28h with bit 2 dropped, 29h := 3, B4h and above := C0h; bank 1 does nothing and its reads,
//   like every read of a disabled board, give FFh. Data reads of 0Eh/0Fh (the SSG's ports) read
//   the joystick pseudo ports, FFh in OPN mode is 0. Writing 2Ch-2Fh to the address port selects
//   the clock divider at once; the last one chosen on any board (OPNDividerAddress) is applied
//   again whenever a board's rate is set.
//
//   Interrupt: a rising edge of (chip line AND mask open) writes 1 to IntLevelSound; the
//   interrupt controller holds the request, so nothing ever writes 0.
//   Real chip: writes are stamped latency + host time at the last sync + emulated time since,
//   in us; register 20h of bank 0 is not forwarded.
//
// Saved state: 0 bytes while disabled, else {version 3, address0, address1, 0, data1, bit 0
// mask open / bit 1 chip line, 512 bytes of register mirror} and in OPNA mode the 256 KB of
// ADPCM memory. A restore replays the registers in a safe order; key-on (28h) and 2Ah-2Fh are
// not replayed.
//
// Threads: ports, events and settings run under the core lock; AddSamples on the mixer's render.
// Not modelled: the chip's busy flag.
#pragma once

#include <cstdint>

#include "framework/Device.h"
#include "sound/SoundSource.h"
#include "sound/fm/OPN.h"

class IIOAccess;
class IScheduler;
class ITime;
class PiccoloChip;
class RealChipHost;
class Scheduler;
struct Config;

namespace PC8801 {

// The last clock-divider address (2Ch-2Fh) selected on any enabled board; 2Dh at start and
// after every board reset.
extern uint32_t OPNDividerAddress;

class OPNIF final : public Device, public ISoundSource {
 public:
  enum InIndex : uint8_t { kInStatus0, kInStatus1, kInData0, kInData1 };
  enum OutIndex : uint8_t {
    kOutReset,
    kOutAddress0,
    kOutAddress1,
    kOutData0,
    kOutData1,
    kOutMask,
    kOutSync,
  };

  static constexpr uint32_t kClock = 7987200;          // the board's chip clock
  static constexpr uint32_t kRealChipClock = 8000000;  // once a real chip plays along
  static constexpr uint8_t kStateVersion = 3;
  static constexpr uint32_t kRegisterStateSize = 518;
  static constexpr uint32_t kADPCMMemorySize = 0x40000;

  explicit OPNIF(uint32_t id);
  ~OPNIF() override;

  // The host's real-chip boards for every board initialised after it (null: none); the host sets
  // it once, before it builds the machine.
  static void SetRealChipHost(RealChipHost* host);

  // bus carries the interrupt request (interruptPort) and the joystick reads (joystickPort and
  // the next); core is the machine as scheduler and clock. False only when the chip model
  // cannot start.
  bool Init(IIOAccess* bus, uint32_t interruptPort, uint32_t joystickPort, Scheduler* core);
  void SetMaskPort(uint32_t port, uint32_t bit);
  void SetRateOption(bool option);
  void ApplyVolumes(const Config& config);
  // Mutes parts of the chip model: bits 0-5 FM channels 1-6, 6-8 SSG channels, 9 ADPCM-B,
  // 10-15 the rhythm instruments. The mixer first renders up to now with the old mask.
  // The caller holds the core lock.
  void SetMuteMask(uint32_t mask);

  static uint32_t InStatus0(IDevice* device, uint32_t port);
  static uint32_t InStatus1(IDevice* device, uint32_t port);
  static uint32_t InData0(IDevice* device, uint32_t port);
  static uint32_t InData1(IDevice* device, uint32_t port);
  static void Reset(IDevice* device, uint32_t port, uint32_t data);
  static void OutAddress0(IDevice* device, uint32_t port, uint32_t data);
  static void OutAddress1(IDevice* device, uint32_t port, uint32_t data);
  static void OutData0(IDevice* device, uint32_t port, uint32_t data);
  static void OutData1(IDevice* device, uint32_t port, uint32_t data);
  static void OutMask(IDevice* device, uint32_t port, uint32_t data);
  static void OutSync(IDevice* device, uint32_t port, uint32_t data);
  static void OnTimerEvent(IDevice* device, int32_t force);

  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool RestoreState(const uint8_t* block) override;
  bool StoreState(uint8_t* block) override;

  bool Connect(ISoundControl* control) override;
  bool SetSampleRate(uint32_t rate) override;
  void AddSamples(SampleL* dest, int32_t frames) override;

  bool HasRealChip() const { return chip != nullptr; }
  uint32_t GetClock() const { return clock; }
  uint32_t GetLatency() const { return latency; }

  // Set by the machine at every reset, before SystemReset (Flags / Flag2 and port 31h).
  bool opnaMode = false;
  bool enabled = false;
  uint8_t registerMirror[512] = {};  // last value written to each register, bank 1 at 100h

 private:
  // The chip model, whose interrupt output drives the board's request line.
  class OPNUnit final : public FM::OPNA {
   public:
    void SetInterruptLine(bool level) override;
    void SetInterruptEnabled(bool enable);

    IIOAccess* bus = nullptr;
    uint32_t interruptPort = 0;
    bool interruptEnabled = false;  // the mask port's bit is clear
    bool interruptLine = false;     // the chip's interrupt output

   private:
    bool Raised() const { return interruptLine && interruptEnabled && bus; }
    void Apply(bool wasRaised);
  };

  // A data write: the sound and the timers brought up to now, then ApplyData0/1, the write to
  // the mirror, the chip and a real chip.
  void WriteData0(uint32_t data);
  void WriteData1(uint32_t data);
  void ApplyData0(uint32_t data);
  void ApplyData1(uint32_t data);
  void ScheduleTimer();
  uint32_t GetChipTime();

  OPNUnit opn;
  RealChipHost* piccolo = nullptr;  // the boards that handed out chip, or null
  PiccoloChip* chip = nullptr;
  ISoundControl* control = nullptr;
  IIOAccess* bus = nullptr;
  IScheduler* scheduler = nullptr;
  ITime* time = nullptr;
  int32_t timerDelay = 0;      // ticks of the last timer event scheduled
  uint32_t maskPort = 0;
  uint32_t maskBit = 0;
  uint32_t lastTime = 0;       // ticks up to which the chip's timers have run
  uint32_t joystickPort = 0;   // JoystickA; JoystickB is the next port
  uint32_t rate = 8000;        // Hz, last given to the chip model
  bool rateOption = true;
  uint32_t syncHostTime = 0;   // us at the last sync
  uint32_t syncTime = 0;       // ticks at the last sync
  uint32_t clock = kClock;
  uint32_t address0 = 0;
  uint32_t address1 = 0;
  uint32_t data1 = 0;          // last byte through bank 1's address or data port
  uint32_t latency = 100000;   // us added to every real-chip stamp
};

}  // namespace PC8801
