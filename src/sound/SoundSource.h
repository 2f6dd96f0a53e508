// The contracts through which sound flows.
//
//   ISoundSource   a sound-producing device (beeper, FM boards, extension devices); renders at
//                  MixingRate by adding into an int32 stereo buffer
//   ISoundControl  the mixer as its sources see it: join, leave, "render up to now", and the
//                  part of a frame not yet rendered (1/2000 frame) to place an edge
//   SoundSource    pull side of int16 stereo frames at the output rate (converter, buffers)
//   SoundSourceL   pull side of int32 stereo frames at MixingRate (the mixer)
//
// Every buffer is stereo, interleaved left then right. The slot order of the I-interfaces is part
// of the contract with extension modules; none of these has a virtual destructor.
#pragma once

#include <cstdint>

using Sample = int16_t;
using SampleL = int32_t;

inline constexpr uint32_t MixingRate = 55467;  // the one rate every ISoundSource renders at

class ISoundControl;

class ISoundSource {
 public:
  // Leaves the control it held before, then joins `control` (null only leaves).
  virtual bool Connect(ISoundControl* control) = 0;
  virtual bool SetSampleRate(uint32_t rate) = 0;
  // Adds `frames` stereo frames into `dest`; never overwrites.
  virtual void AddSamples(SampleL* dest, int32_t frames) = 0;

 protected:
  ~ISoundSource() = default;
};

class ISoundControl {
 public:
  virtual bool Connect(ISoundSource* source) = 0;
  virtual bool Disconnect(ISoundSource* source) = 0;
  // Called by a source right before it changes what it plays.
  virtual bool Update(ISoundSource* caller) = 0;
  virtual int32_t GetSampleRemainder(ISoundSource* caller) = 0;

 protected:
  ~ISoundControl() = default;
};

class SoundSource {
 public:
  virtual int32_t ReadFrames(Sample* dest, int32_t frames) = 0;
  virtual uint32_t GetSampleRate() = 0;
  virtual int32_t GetChannelCount() = 0;
  virtual int32_t GetFramesAvailable() = 0;

 protected:
  ~SoundSource() = default;
};

class SoundSourceL {
 public:
  virtual int32_t ReadFrames(SampleL* dest, int32_t frames) = 0;
  virtual uint32_t GetSampleRate() = 0;
  virtual int32_t GetChannelCount() = 0;
  virtual int32_t GetFramesAvailable() = 0;

 protected:
  ~SoundSourceL() = default;
};
