// IDMAAccess: block transfers of a DMA channel between emulated memory and a device.
//
// The transfer happens at once; the channel's address and count advance as the hardware's would.
// The text CRTC fetches its rows through it, extension devices reach it through the host.
#pragma once

#include <cstdint>

class IDMAAccess {
 public:
  // Memory to device: returns the bytes moved into buffer (0 when the channel is disabled or set
  // to transfer into memory).
  virtual uint32_t ReadBlock(uint32_t channel, uint8_t* buffer, uint32_t n) = 0;
  // Device to memory: returns the bytes taken from buffer.
  virtual uint32_t WriteBlock(uint32_t channel, const uint8_t* buffer, uint32_t n) = 0;

 protected:
  ~IDMAAccess() = default;
};
