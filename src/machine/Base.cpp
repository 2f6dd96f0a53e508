/*
 * Turns the stored settings into the bytes the guest reads at its switch and status ports, and
 * turns retrace and a timed event into interrupt requests on the bus. Configure only stores; the
 * port bytes follow at the next Reset, and the read functions return what was left there. Init
 * must come before any retrace or timer call, since both go through cpc.
 */
#include "machine/Base.h"

#include <cstdlib>

#include "framework/Config.h"
#include "framework/IOBus.h"
#include "machine/PC88.h"
#include "machine/PortMap.h"

namespace PC8801 {

namespace {

const InFunction kInFunctions[] = {&Base::ReadDipSwitch1, &Base::ReadDipSwitch2,
                                   &Base::ReadSystemStatus, &Base::ReadClockMode};
const OutFunction kOutFunctions[] = {&Base::Reset, &Base::OnVerticalRetrace};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

constexpr int32_t kClockTicks = 167;  // 1.67 ms: the machine's 600 Hz clock
constexpr uint8_t kStatusMonitor15kHz = 0x02;
constexpr uint8_t kStatusNoAutoboot = 0x08;
constexpr uint8_t kStatusRetrace = 0x20;

}  // namespace

Base::Base(uint32_t id) : Device(id) {}

Base::~Base() {
  // The scheduler's slot holds this object's address, so the repeating event has to go before the
  // object does.
  if (cpc) cpc->CancelDeviceEvents(this);
}

const IDevice::PortTables* Base::GetPortTables() const { return &kPortTables; }

bool Base::Init(CPC* machine) {
  if (cpc) cpc->CancelDeviceEvents(this);  // one clock, also when initialised again
  cpc = machine;
  TimerInterrupt(this, 0);  // nothing listens yet: the interrupt controller is bound later
  dipSwitch1 = 0xCB;
  dipSwitch2 = 0x79;
  clockMode = 0xFF;
  // The returned slot is not kept: the clock is stopped by device, through CancelDeviceEvents.
  cpc->ScheduleEvent(kClockTicks, this, &Base::TimerInterrupt, 0, true);
  return true;
}

void Base::Configure(const Config& config) {
  modeWord = config.BASICMode;
  cpuClock = config.CPUClock;
  dipSwitch = config.DipSw;
  monitor15kHz = (config.BASICMode & 0x2) || (uint32_t(config.Flags) & Config::FlagMonitor15kHz);
}

void Base::Reset(IDevice* dev, uint32_t, uint32_t) {
  auto* self = static_cast<Base*>(dev);
  const int32_t d = self->dipSwitch;
  const int32_t w = self->modeWord;
  // Rebuilding the whole byte also drops the retrace bit until the next retrace starts.
  self->systemStatus = uint8_t(0xC0 | (self->monitor15kHz ? kStatusMonitor15kHz : 0) |
                               ((d & 0x800) || !self->autoboot ? kStatusNoAutoboot : 0));
  // The sign is ignored: 40 and -40 are both slow, 80 is not, and 0 does not count as slow.
  const bool slowCPU = self->cpuClock != 0 && std::abs(self->cpuClock) < 60;
  self->clockMode = uint8_t((self->clockMode & 0x7F) | (slowCPU ? 0x80 : 0));
  self->dipSwitch2 = uint8_t((d >> 5) & 0x3F);
  if (w & 0x2)
    self->dipSwitch1 = (w & 0x10) ? 0xFD : 0xFF;
  else
    self->dipSwitch1 = uint8_t((d & 0xFF) | 0xC0 | ((w & 0x22) ? 0x01 : 0));
  // Overwrites the BASICMode that Configure stored. With w = 0 and a DipSw low byte of 0x3A,
  // dipSwitch1 is 0xFA, bit 0 is clear and the word becomes 0x20.
  self->modeWord = (self->dipSwitch1 & 1) ? 0 : 0x20;
}

// Zero only clears the status bit; the request raised at retrace start is left to the interrupt
// controller.
void Base::OnVerticalRetrace(IDevice* dev, uint32_t, uint32_t data) {
  auto* self = static_cast<Base*>(dev);
  if (data) {
    self->cpc->OnVerticalRetrace();
    self->cpc->GetBus()->Out(IntLevelVRTC, 1);
    self->systemStatus |= kStatusRetrace;
  } else {
    self->systemStatus &= uint8_t(~kStatusRetrace);
  }
}

uint32_t Base::ReadDipSwitch1(IDevice* dev, uint32_t) {
  return static_cast<Base*>(dev)->dipSwitch1;
}

uint32_t Base::ReadDipSwitch2(IDevice* dev, uint32_t) {
  return static_cast<Base*>(dev)->dipSwitch2;
}

uint32_t Base::ReadSystemStatus(IDevice* dev, uint32_t) {
  return IOBus::DriveBits(static_cast<Base*>(dev)->systemStatus, 0x2A);
}

uint32_t Base::ReadClockMode(IDevice* dev, uint32_t) {
  return IOBus::DriveBits(static_cast<Base*>(dev)->clockMode, 0x80);
}

void Base::TimerInterrupt(IDevice* dev, int32_t) {
  static_cast<Base*>(dev)->cpc->GetBus()->Out(IntLevelClock, 1);
}

}  // namespace PC8801
