/*
 * Serves the pad to the guest on demand: whichever port is read first after a retrace start calls
 * Poll, and both bytes then stay fixed until OnVerticalRetrace clears the polled flag.
 */
#include "machine/Joystick.h"

namespace PC8801 {

namespace {

const InFunction kInFunctions[] = {
    &JoyPad::ReadDirection,  // 0
    &JoyPad::ReadButtons,    // 1
};
const OutFunction kOutFunctions[] = {
    &JoyPad::OnVerticalRetrace,  // 0: VRTCNotify
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

}  // namespace

JoyPad::JoyPad() : Device(0) { SetButtonLayout(0); }

bool JoyPad::SetPadSource(PadSource* pad) {
  source = pad;
  return pad != nullptr;
}

void JoyPad::SetButtonLayout(int layout) {
  buttonAMask = 0x05;
  buttonBMask = 0x0A;
  directionFill = 0xF0;
  if (layout == 1) {
    buttonAMask = 0x0A;
    buttonBMask = 0x05;
  } else if (layout == 2) {
    // Zero masks match no pad bit and an FFh fill covers the directions, so everything reads
    // released.
    buttonAMask = buttonBMask = 0;
    directionFill = 0xFF;
  }
}

const IDevice::PortTables* JoyPad::GetPortTables() const { return &kPortTables; }

void JoyPad::Poll() {
  if (source) {
    uint8_t pad[2] = {0, 0};
    source->GetState(pad);
    // Inverting makes a pressed direction low, unless the fill forces the bit high: pad 01h with
    // fill F0h gives F0h | FEh = FEh.
    direction = uint8_t(directionFill | ~pad[0]);
    buttons = uint8_t(0xFC | ((pad[1] & buttonBMask) ? 0 : 2) | ((pad[1] & buttonAMask) ? 0 : 1));
  } else {
    direction = buttons = 0xFF;
  }
  polled = true;
}

uint32_t JoyPad::ReadDirection(IDevice* dev, uint32_t) {
  auto* j = static_cast<JoyPad*>(dev);
  if (!j->polled) j->Poll();
  return j->direction;
}

uint32_t JoyPad::ReadButtons(IDevice* dev, uint32_t) {
  auto* j = static_cast<JoyPad*>(dev);
  if (!j->polled) j->Poll();
  return j->buttons;
}

void JoyPad::OnVerticalRetrace(IDevice* dev, uint32_t, uint32_t data) {
  if (data) static_cast<JoyPad*>(dev)->polled = false;
}

}  // namespace PC8801
