/*
 * Connects the emulated sound chip to the machine's I/O ports, the scheduler, the sound output
 * and, when a host supplies one, a real chip. A data write normally passes through OnTimerEvent,
 * which brings sound and timers up to the present, and then through ApplyData0 or ApplyData1,
 * which update the register mirror, the software chip and the real chip. Saved state is built
 * around that mirror and restored by replaying it. Init must run before port traffic, because the
 * handlers use the clock and scheduler it stores.
 */
#include "sound/OPNIF.h"

#include <cstring>

#include "framework/Config.h"
#include "framework/IOBus.h"
#include "framework/Scheduler.h"
#include "sound/RealChip.h"

namespace PC8801 {

// Shared by all OPNIF objects: an enabled one stores here an address it receives in 0x2C to 0x2F,
// and a reset of one puts back 0x2D for all.
uint32_t OPNDividerAddress = 0x2D;

namespace {

// Init reads this, so a host set later reaches only devices initialised afterwards.
RealChipHost* realChipHost = nullptr;

// The casts are unchecked: the device must really be an OPNIF.
OPNIF* Self(IDevice* device) { return static_cast<OPNIF*>(static_cast<Device*>(device)); }

// A settings level in 0.5 dB steps; -40 and below is silence.
int32_t Level(int32_t v) { return v > -40 ? v : -200; }

}  // namespace

// --- the chip model's interrupt output -------------------------------------------------------

void OPNIF::OPNUnit::Apply(bool wasRaised) {
  // Writes to the port only when the output goes from low to raised. The setters sample Raised()
  // before their change so that an output already up is not announced twice.
  if (!wasRaised && Raised()) bus->Out(interruptPort, 1);
}

void OPNIF::OPNUnit::SetInterruptLine(bool level) {
  const bool was = Raised();
  interruptLine = level;
  Apply(was);
}

void OPNIF::OPNUnit::SetInterruptEnabled(bool enable) {
  const bool was = Raised();
  interruptEnabled = enable;
  Apply(was);
}

// --- life ------------------------------------------------------------------------------------

OPNIF::OPNIF(uint32_t id) : Device(id) {}

OPNIF::~OPNIF() {
  // The device that holds the board's chip lets go of it and of the board; the board's
  // other user never touches the board after its Init.
  if (chip) {
    piccolo->Release(chip);
    chip = nullptr;
    piccolo = nullptr;
  }
  // The sound control and the scheduler know this object by address, so both must let go of it
  // here. The scheduler is null if Init never ran.
  Connect(nullptr);
  if (scheduler) scheduler->CancelDeviceEvents(this);
}

void OPNIF::SetRealChipHost(RealChipHost* host) { realChipHost = host; }

bool OPNIF::Init(IIOAccess* b, uint32_t interruptPort, uint32_t joystick, Scheduler* core) {
  bus = b;
  opn.bus = b;
  opn.interruptPort = interruptPort;
  joystickPort = joystick;
  scheduler = core;
  time = core;
  clock = kClock;
  if (!opn.Init(kClock, 8000, false, nullptr)) return false;
  // Starting from the present keeps earlier machine time out of the first elapsed value.
  lastTime = uint32_t(time->GetTime());
  OnTimerEvent(this, 1);

  if (!realChipHost) return true;
  int32_t chipType = PiccoloChip::ChipNone;
  // Getting no chip is not a failure: Init still succeeds and the software chip plays everything.
  // The host is kept in piccolo only along with a chip, which the destructor relies on.
  if (realChipHost->AcquireChip(PiccoloChip::ChipOPN, &chip, &chipType) < 0 || !chip) {
    chip = nullptr;
    return true;
  }
  piccolo = realChipHost;
  switch (chipType) {
    case PiccoloChip::ChipOPN: opn.SetMuteMask(0xFDFF); break;   // software plays the ADPCM only
    case PiccoloChip::ChipOPNA: opn.SetMuteMask(0xFFFF); break;  // the real chip plays it all
    default: break;
  }
  // The software chip was initialised with kClock; this value reaches it at the next
  // SetSampleRate.
  clock = kRealChipClock;
  return true;
}

void OPNIF::SetMaskPort(uint32_t port, uint32_t bit) {
  maskPort = port;
  maskBit = bit;
}

void OPNIF::SetRateOption(bool option) {
  rateOption = option;
  // The option reaches the chip only through SetClockAndRate, so the current rate is applied
  // again.
  SetSampleRate(rate);
}

void OPNIF::ApplyVolumes(const Config& config) {
  opn.SetFMLevel(Level(config.VolumeFM));
  opn.GetSSG().SetLevel(Level(config.VolumeSSG));
  opn.SetADPCMLevel(Level(config.VolumeADPCM));
  opn.SetRhythmMasterLevel(Level(config.VolumeRhythm));
  for (int i = 0; i < 6; ++i) opn.SetRhythmLevel(i, Level(config.VolumeRhythmVoice[i]));
  // Scaled to the microseconds GetChipTime adds: a setting of 20 becomes 20000.
  if (chip) latency = uint32_t(config.ROMEOLatency) * 1000;
}

// --- ports -----------------------------------------------------------------------------------

void OPNIF::Reset(IDevice* device, uint32_t, uint32_t) {
  OPNIF* self = Self(device);
  std::memset(self->registerMirror, 0, sizeof self->registerMirror);
  // These defaults matter to a restore: without them, a state stored before the program writes
  // 0x29 or 0xB4 to 0xB6 would replay zeros there.
  self->registerMirror[0x29] = 0x1F;
  self->registerMirror[0x110] = 0x1C;
  for (uint32_t r = 0xB4; r <= 0xB6; ++r) {
    self->registerMirror[r] = 0xC0;
    self->registerMirror[r + 0x100] = 0xC0;
  }
  self->opn.Reset();
  self->opn.SetInterruptEnabled(true);
  OPNDividerAddress = 0x2D;
  if (self->chip) self->chip->Reset(self->opnaMode);
}

void OPNIF::OutAddress0(IDevice* device, uint32_t, uint32_t data) {
  OPNIF* self = Self(device);
  self->address0 = data;
  if (self->enabled && (data & 0xFC) == 0x2C) {
    // The divider is chosen by the address write alone.
    self->registerMirror[0x2F] = 1;
    OPNDividerAddress = data;
    self->opn.WriteRegister(data, 0);
  }
}

void OPNIF::OutData0(IDevice* device, uint32_t, uint32_t data) {
  OPNIF* self = Self(device);
  if (self->enabled) self->WriteData0(data);
}

void OPNIF::WriteData0(uint32_t data) {
  // Sound up to now must be rendered with the old register value. Force 0 leaves the pending event
  // alone unless a timer expired.
  OnTimerEvent(this, 0);
  ApplyData0(data);
}

// RestoreState calls this directly, without the render step. Outside opnaMode the value is dropped
// or replaced before it reaches the mirror, so the mirror holds what the chip was given.
void OPNIF::ApplyData0(uint32_t data) {
  const uint32_t a = address0 & 0xFF;
  if (!opnaMode) {
    if (a >= 0x10 && a <= 0x1F) return;          // rhythm: no such part
    if (a == 0x22) data = 0;                     // no LFO
    if (a == 0x28 && (data & 4)) return;         // key of channels 4-6
    if (a == 0x29) data = 3;
    if (a >= 0xB4) data = 0xC0;                  // no pan or LFO: both outputs on
  }
  registerMirror[a] = uint8_t(data);
  opn.WriteRegister(a, data);
  if (chip && a != 0x20) chip->WriteRegister(GetChipTime(), a, data);
  // This register controls the timers, so the event booked earlier may no longer fit.
  if (a == 0x27) ScheduleTimer();
}

void OPNIF::OutAddress1(IDevice* device, uint32_t, uint32_t data) {
  OPNIF* self = Self(device);
  self->address1 = data;
  // InData1 returns this latch for addresses other than 0x08, so selecting 0x0A reads back 0x0A
  // until data is written.
  self->data1 = data;
}

void OPNIF::OutData1(IDevice* device, uint32_t, uint32_t data) {
  OPNIF* self = Self(device);
  if (self->enabled && self->opnaMode) self->WriteData1(data);
}

void OPNIF::WriteData1(uint32_t data) {
  const uint32_t a = address1 & 0xFF;
  // The ADPCM data and flag ports are written in bursts; they need no render first.
  if (a != 0x08 && a != 0x10) OnTimerEvent(this, 0);
  ApplyData1(data);
}

void OPNIF::ApplyData1(uint32_t data) {
  const uint32_t a = address1 & 0xFF;
  data1 = data;
  registerMirror[0x100 + a] = uint8_t(data);
  opn.WriteRegister(0x100 + a, data);
  if (chip) chip->WriteRegister(GetChipTime(), 0x100 + a, data);
}

void OPNIF::OutMask(IDevice* device, uint32_t port, uint32_t data) {
  OPNIF* self = Self(device);
  // A set bit masks the interrupt: with maskBit 2, data 2 disables it and data 0 enables it.
  if (port == self->maskPort) self->opn.SetInterruptEnabled((data & self->maskBit) == 0);
}

void OPNIF::OutSync(IDevice* device, uint32_t, uint32_t) {
  OPNIF* self = Self(device);
  if (!self->chip) return;
  // Pairs a host time with a machine time; GetChipTime counts later writes from this pair.
  self->syncHostTime = self->piccolo->NowMicroseconds();
  self->syncTime = uint32_t(self->time->GetTime());
}

uint32_t OPNIF::InStatus0(IDevice* device, uint32_t) {
  OPNIF* self = Self(device);
  if (!self->enabled) return 0xFF;
  // Bits 0 and 1 are the timer flags. The busy bit reads as 0, so a program polling it does not
  // wait.
  return self->opn.GetStatus() & 3;
}

uint32_t OPNIF::InData0(IDevice* device, uint32_t) {
  OPNIF* self = Self(device);
  if (!self->enabled) return 0xFF;
  const uint32_t a = self->address0 & 0xFF;
  // The chip's two I/O ports read the joystick: 0x0E from joystickPort, 0x0F from the port after
  // it.
  if (a == 0x0E || a == 0x0F) return self->bus ? self->bus->In(self->joystickPort + (a & 1)) : 0xFF;
  if (a == 0xFF && !self->opnaMode) return 0;
  return self->opn.ReadRegister(a);
}

uint32_t OPNIF::InStatus1(IDevice* device, uint32_t) {
  OPNIF* self = Self(device);
  if (!self->enabled || !self->opnaMode) return 0xFF;
  return self->opn.ReadExtendedStatus();
}

uint32_t OPNIF::InData1(IDevice* device, uint32_t) {
  OPNIF* self = Self(device);
  if (!self->enabled || !self->opnaMode) return 0xFF;
  if ((self->address1 & 0xFF) == 0x08) return self->opn.ReadRegister(0x108);
  return self->data1 & 0xFF;
}

const IDevice::PortTables* OPNIF::GetPortTables() const {
  static const InFunction in[] = {InStatus0, InStatus1, InData0, InData1};
  static const OutFunction out[] = {Reset,    OutAddress0, OutAddress1, OutData0,
                                    OutData1, OutMask,     OutSync};
  static const PortTables tables = {in, out};
  return &tables;
}

// --- timers ----------------------------------------------------------------------------------

void OPNIF::OnTimerEvent(IDevice* device, int32_t force) {
  // Serves as the scheduler's callback with force 1 and as the catch-up before a register write
  // with force 0.
  OPNIF* self = Self(device);
  const uint32_t now = uint32_t(self->time->GetTime());
  // Unsigned subtraction survives a wrap of the 32-bit time: 5 - 0xFFFFFFFB is 10.
  const uint32_t elapsed = now - self->lastTime;
  // Moves on even while disabled, so that span is not charged to the timers after enabling.
  self->lastTime = now;
  if (!self->enabled) return;
  // Render what was played up to now before the timers change the chip.
  if (self->control) self->control->Update(self);
  const bool expired = self->opn.AdvanceTimers(elapsed * 10);
  if (expired || force) self->ScheduleTimer();
}

void OPNIF::ScheduleTimer() {
  // Cancelling first keeps an outdated event from firing beside the new one.
  scheduler->CancelDeviceEvents(this);
  const uint32_t us = opn.GetTimeToNextEvent();
  // With no timer event ahead, the device stays unscheduled until a later call here.
  if (us == 0) return;
  // Rounds up to 10-microsecond ticks: 101 us gives 11. Rounding down would wake before the timer
  // expires.
  timerDelay = int32_t((us + 9) / 10);
  scheduler->ScheduleEvent(timerDelay, this, OnTimerEvent, 1, false);
}

uint32_t OPNIF::GetChipTime() {
  // With latency 20000, 50 ticks since the sync and a sync host time of 1000000, the result is
  // 1020500.
  return latency + (uint32_t(time->GetTime()) - syncTime) * 10 + syncHostTime;
}

// --- sound -----------------------------------------------------------------------------------

bool OPNIF::Connect(ISoundControl* c) {
  // The old control is left before the new one is joined; null only disconnects.
  if (control) control->Disconnect(this);
  control = c;
  if (control) control->Connect(this);
  return true;
}

bool OPNIF::SetSampleRate(uint32_t r) {
  opn.WriteRegister(OPNDividerAddress, 0);  // this chip takes the divider last chosen anywhere
  opn.SetClockAndRate(clock, r, rateOption);
  rate = r;
  return true;
}

void OPNIF::SetMuteMask(uint32_t mask) {
  // Renders the sound due so far under the old mask, so the change does not reach backwards.
  if (control) control->Update(this);
  opn.SetMuteMask(mask);
}

void OPNIF::AddSamples(SampleL* dest, int32_t frames) {
  if (enabled) opn.AddSamples(dest, frames);
}

// --- saved state -----------------------------------------------------------------------------

uint32_t OPNIF::GetStateSize() const {
  // The block does not record enabled or opnaMode, so both must be the same at restore as at
  // store.
  if (!enabled) return 0;
  return opnaMode ? kRegisterStateSize + kADPCMMemorySize : kRegisterStateSize;
}

bool OPNIF::StoreState(uint8_t* block) {
  if (!enabled) return true;  // an empty block
  // Layout: version, two addresses, a zero byte, the data latch, interrupt flags (bit 0 enabled,
  // bit 1 line), the mirror from byte 6, then ADPCM memory in opnaMode.
  block[0] = kStateVersion;
  block[1] = uint8_t(address0);
  block[2] = uint8_t(address1);
  block[3] = 0;
  block[4] = uint8_t(data1);
  block[5] = uint8_t((opn.interruptEnabled ? 1 : 0) | (opn.interruptLine ? 2 : 0));
  std::memcpy(block + 6, registerMirror, sizeof registerMirror);
  if (opnaMode) std::memcpy(block + kRegisterStateSize, opn.GetADPCMBuffer(), kADPCMMemorySize);
  return true;
}

bool OPNIF::RestoreState(const uint8_t* block) {
  if (!enabled) return true;  // nothing was saved
  // Checked before anything changes, so a refused block leaves the device as it was.
  if (block[0] != kStateVersion) return false;
  // The replay reads from the block, so ApplyData0 rewriting registerMirror cannot disturb values
  // still to come.
  const uint8_t* mirror = block + 6;
  lastTime = uint32_t(time->GetTime());

  // Silence first: SSG volumes off, every operator at full attenuation.
  for (uint32_t r = 0x08; r <= 0x0A; ++r) opn.WriteRegister(r, 0);
  for (uint32_t r = 0x40; r <= 0x4E; ++r) {
    opn.WriteRegister(r, 0x7F);
    opn.WriteRegister(r + 0x100, 0x7F);
  }
  // What was played up to now is rendered once, from the silenced chip. No time passes while
  // the registers go back, so each write needs no render or timer step of its own.
  if (control) control->Update(this);
  auto bank0 = [&](uint32_t r) {
    address0 = r;
    ApplyData0(mirror[r]);
  };
  auto bank1 = [&](uint32_t r) {
    address1 = r;
    if (opnaMode) ApplyData1(mirror[0x100 + r]);
  };
  for (uint32_t r = 0x00; r <= 0x0F; ++r) {
    OutAddress0(this, 0, r);
    ApplyData0(mirror[r]);
  }
  opn.WriteRegister(0x10, 0xDF);  // every rhythm instrument dumped
  for (uint32_t r = 0x0B; r <= 0x27; ++r) {
    OutAddress0(this, 0, r);
    ApplyData0(mirror[r]);
  }
  // The key register 0x28 is skipped: its mirror holds just the last key write, not the state of
  // every channel.
  OutAddress0(this, 0, 0x29);
  ApplyData0(mirror[0x29]);
  for (uint32_t r = 0x30; r <= 0x9F; ++r) {
    bank0(r);
    bank1(r);
  }
  for (uint32_t r = 0xB0; r <= 0xB6; ++r) {
    bank0(r);
    bank1(r);
  }
  // F-numbers: the high byte latches, so it goes before the low one.
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t r : {0xA4u, 0xA0u, 0xACu, 0xA8u}) bank0(r + c);
    for (uint32_t r : {0xA4u, 0xA0u, 0xACu, 0xA8u}) bank1(r + c);
  }
  for (uint32_t r = 0x00; r <= 0x0D; ++r) {
    if (r != 0x08) bank1(r);  // not the ADPCM data port
  }
  // Either setter can write to the interrupt port if the output rises here.
  opn.SetInterruptEnabled(block[5] & 1);
  opn.SetInterruptLine(block[5] & 2);
  // The replay used these three as working values, so the saved ones go back after it.
  address0 = block[1];
  address1 = block[2];
  data1 = block[4];
  // Copied after the replay, so no ADPCM register write above can alter the restored memory.
  if (opnaMode) std::memcpy(opn.GetADPCMBuffer(), block + kRegisterStateSize, kADPCMMemorySize);
  ScheduleTimer();
  return true;
}

}  // namespace PC8801
