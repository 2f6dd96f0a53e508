// The joystick port: a host game pad as the two active-low bytes of the machine's joystick
// connector, sampled at most once per emulated frame.
//
//   in  0: direction byte   bits 0-3 low while the pad reports that direction; bits 4-7 the fill
//   in  1: button byte      bit 0 low while button A, bit 1 low while button B; bits 2-7 read 1
//   out 0: VRTCNotify       retrace start lets the next read sample the pad again
//
// The machine as built does not create this device and has no binding table or host pad for it;
// the FM boards' SSG ports read JoystickA/JoystickB as FFh. Anonymous (id 0), no saved state.
#pragma once

#include <cstdint>

#include "framework/Device.h"

namespace PC8801 {

// The host pad: fills {direction bits, button bits}, a bit set while pressed.
class PadSource {
 public:
  virtual void GetState(uint8_t state[2]) = 0;

 protected:
  ~PadSource() = default;
};

class JoyPad final : public Device {
 public:
  JoyPad();

  bool SetPadSource(PadSource* source);  // true when not null
  // 0: A = pad bits 0 and 2, B = bits 1 and 3; 1: the two swapped; 2: pad off.
  void SetButtonLayout(int layout);

  // Indexes of the port functions, for binding tables.
  enum InIndex : uint8_t { InReadDirection, InReadButtons };
  enum OutIndex : uint8_t { OutOnVerticalRetrace };

  const PortTables* GetPortTables() const override;

  // Port functions, in the order of the port tables.
  static uint32_t ReadDirection(IDevice* dev, uint32_t port);
  static uint32_t ReadButtons(IDevice* dev, uint32_t port);
  static void OnVerticalRetrace(IDevice* dev, uint32_t port, uint32_t data);

 private:
  void Poll();

  PadSource* source = nullptr;
  bool polled = false;        // the pad was read since the last retrace start
  uint8_t direction = 0xFF;
  uint8_t buttons = 0xFF;
  uint8_t buttonAMask = 0x05;
  uint8_t buttonBMask = 0x0A;
  uint8_t directionFill = 0xF0;  // FFh while the pad is off
};

}  // namespace PC8801
