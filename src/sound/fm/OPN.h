// The OPN family of sound chips: complete software chips that take register writes and add
// their output to an int32 stereo buffer (interleaved left, right; added to, never overwritten).
//
//   OPNBase   timers and status, clock and output rate, clock divider, FM level, the SSG
//   OPN       3 FM channels + SSG, one bank, mono FM
//   OPNABase  6 FM channels with pan and LFO, two banks (100h-1FFh = bank 1), register 29h,
//             status mask, the ADPCM-B unit
//   OPNA      OPNABase + rhythm samples from "2608_*.WAV" + 256 KB of ADPCM-B memory
//   OPNB      OPNABase + six ADPCM-A channels; both ADPCM memories belong to the caller
//
//   00h-0Fh SSG   22h LFO   24h-27h timers   28h key on/off   29h IRQ enable (bit 7: ch 4-6)
//   2Dh-2Fh clock divider {FM 6, SSG 4} / {3, 2} / {2, 1}
//   30h-9Fh operators (slot order 1, 3, 2, 4)   A0h-AEh F-numbers   B0h-B6h FB/connection, pan, LFO
//   OPNA: 10h rhythm key, 11h rhythm TL, 18h-1Dh instrument pan/level, 100h-10Dh ADPCM-B,
//         110h flag control; read FFh = 1 (identification), read 108h = ADPCM-B data
//   OPNB: 10h-1Bh ADPCM-B, 1Ch flag control, 100h-12Dh ADPCM-A; 29h and 2Dh-2Fh ignored
//
// Status bits: 0 timer A, 1 timer B; OPNA 2 ADPCM-B end, 3 ADPCM-B ready; OPNB 8-13 ADPCM-A
// channel ends, 15 ADPCM-B end. Levels are in 0.5 dB steps (gain 10^(v/40)), at most +20.
// Not modelled: the chips' busy flag, the SSG's I/O ports (the board answers them).
#pragma once

#include <cstdint>
#include <memory>

#include "sound/fm/FMCore.h"
#include "sound/fm/SSG.h"
#include "sound/fm/Timer.h"

namespace FM {

class OPNBase : public Timer {
 public:
  OPNBase();

  void OnTimerA() override;
  virtual void Reset() = 0;

  void SetClockAndRate(uint32_t clock, uint32_t rate);
  void SelectClockDivider(uint32_t index);
  void SetFMLevel(int32_t db);
  uint32_t GetStatus() const { return static_cast<uint32_t>(status); }
  SSG& GetSSG() { return ssg; }

 protected:
  ~OPNBase() = default;
  void ResetBase();
  void RebuildLFOSteps(uint32_t fmClock);

  int32_t fmLevel = 16384;      // 14 fraction bits
  uint32_t clock = 0;           // Hz (the six-channel chips keep half the given clock)
  uint32_t ratio = 0;           // FM rate / output rate, 7 fraction bits
  uint32_t rate = 0;            // output rate, Hz
  int32_t status = 0;
  Channel* channel3 = nullptr;  // the channel of register 27h's special modes
  uint8_t dividerIndex = 0;     // 0-2, FFh forces the next selection
  uint32_t lfoStepTable[8] = {};  // LFO counter steps by 22h bits 0-2, for this clock and rate
  ChipParams chip;
  SSG ssg;
};

class OPN : public OPNBase {
 public:
  OPN();
  void RaiseStatus(uint32_t bits) override;
  void ClearStatus(uint32_t bits) override;
  void Reset() override;
  virtual ~OPN() = default;
  virtual void SetInterruptLine(bool) {}

  bool Init(uint32_t clock, uint32_t rate);
  void WriteRegister(uint32_t addr, uint32_t data);
  uint32_t ReadRegister(uint32_t addr) const;
  void AddSamples(int32_t* dest, int32_t frames);
  void SetMuteMask(uint32_t mask);

 private:
  int32_t fnum[3] = {};
  int32_t fnum3[3] = {};
  uint8_t fnumLatch[6] = {};  // A4h-A6h, ACh-AEh
  Channel ch[3];
};

class OPNABase : public OPNBase {
 public:
  OPNABase();
  void RaiseStatus(uint32_t bits) override;
  void ClearStatus(uint32_t bits) override;
  void Reset() override;
  virtual void SetInterruptLine(bool) {}

  bool Init();
  void SetClockAndRate(uint32_t clock, uint32_t rate);
  uint32_t ReadExtendedStatus();
  void SetADPCMLevel(int32_t db);
  void SetMuteMask(uint32_t mask);

 protected:
  ~OPNABase() = default;
  void WriteRegister(uint32_t addr, uint32_t data);
  void MixFM(int32_t* dest, int32_t frames);
  void MixChannels(int32_t* dest, int32_t frames, uint32_t activity);
  template <bool kLFO>
  void MixChannelsT(int32_t* dest, int32_t frames, uint32_t activity);
  void SetChannel3Frequencies();

  // ADPCM-B unit
  void WriteADPCMBRegister(uint32_t r, uint32_t data);
  void WriteADPCMMemory(uint32_t data);
  uint32_t ReadADPCMMemory();
  uint32_t ReadADPCMBData();
  int32_t DecodeADPCMBNibble(uint32_t n);
  int32_t DecodeADPCMB();
  uint32_t FetchADPCMBNibble();
  void MixADPCMB(int32_t* dest, int32_t frames);
  void NextADPCMBSample();
  void UpdateADPCMBStep() {
    adpcmStep = static_cast<uint32_t>((static_cast<uint64_t>(deltaN) * adpcmBaseStep) >> 16);
  }
  void ResetADPCMB();

  uint8_t pan[6] = {};          // bit 1 left, bit 0 right
  uint8_t fnumLatch[9] = {};    // A4h-A6h, 1A4h-1A6h, ACh-AEh
  uint8_t reg22 = 0;            // LFO
  int32_t reg29 = 0;            // interrupt enable
  int32_t statusMask = 0;
  int32_t pendingStatus = 0;    // shows from the next extended status read
  uint32_t lfoCount = 0;
  uint32_t lfoStep = 0;
  int32_t fnum[6] = {};
  int32_t fnum3[3] = {};

  uint8_t* adpcmMemory = nullptr;
  uint32_t adpcmMemorySize = 0;  // bytes behind adpcmMemory
  uint32_t adpcmMask = 0x3FFFF;
  uint32_t adpcmEndFlag = 4;
  uint32_t startAddr = 0, stopAddr = 0, currentAddr = 0, limitAddr = 0;  // address counts
  int32_t adpcmLevel = 0;       // register 0Bh
  int32_t adpcmVolume = 0;      // (level x level base) >> 12
  int32_t adpcmLevelBase = 65536;
  uint32_t deltaN = 256;
  int32_t adpcmPosition = 0;    // 1/8192 sample
  uint32_t adpcmStep = 0;
  uint32_t adpcmBaseStep = 0;
  int32_t adpcmX = 0;           // decoded value
  int32_t adpcmD = 127;         // step size
  int32_t adpcmOut = 0;         // last scaled sample
  int32_t adpcmP0 = 0, adpcmP1 = 0;  // interpolation points
  uint32_t adpcmReadBuffer = 0;
  bool adpcmPlaying = false;
  int8_t adpcmAddressing = 1;   // 1 OPNA layouts, -1 OPNB nibble addressing
  bool adpcmMute = false;
  uint8_t control1 = 0, control2 = 0;
  uint8_t adpcmRegs[8] = {};    // start lo/hi, stop lo/hi, delta-N lo/hi, limit lo/hi
  uint32_t sampleMuteMask = 0;  // rhythm (OPNA) or ADPCM-A (OPNB) channels, 6 bits

  Channel ch[6];
};

class OPNA : public OPNABase {
 public:
  OPNA();
  void Reset() override;
  virtual ~OPNA();

  // `directory` null: the rhythm files are looked up by their bare names.
  bool Init(uint32_t clock, uint32_t rate, bool option, const char* directory);
  bool SetClockAndRate(uint32_t clock, uint32_t rate, bool option);
  bool LoadRhythmWaves(const char* directory);
  void WriteRegister(uint32_t addr, uint32_t data);
  uint32_t ReadRegister(uint32_t addr);
  void AddSamples(int32_t* dest, int32_t frames);
  void SetRhythmMasterLevel(int32_t db);
  void SetRhythmLevel(int index, int32_t db);
  // The 256 KB of ADPCM-B memory (null before Init), for the board's saved state.
  uint8_t* GetADPCMBuffer() { return adpcmBuffer.get(); }

 private:
  struct Rhythm {
    uint8_t pan = 0;          // bit 1 left, bit 0 right
    uint8_t level = 0;        // attenuation 0-31
    int32_t volume = 0;       // attenuation from SetRhythmLevel
    std::unique_ptr<int16_t[]> sample;
    uint32_t size = 0;        // sample count x 1024
    uint32_t position = 0;    // 1/1024 sample
    uint32_t step = 0;
    uint32_t sampleRate = 0;  // of the file
  };
  void MixRhythm(int32_t* dest, int32_t frames);
  void SetRhythmSteps();

  Rhythm rhythm[6];
  uint8_t rhythmTotalLevel = 0;  // attenuation 0-63
  int32_t rhythmMasterVolume = 0;
  uint8_t rhythmKey = 0;
  std::unique_ptr<uint8_t[]> adpcmBuffer;
};

class OPNB : public OPNABase {
 public:
  OPNB();
  void Reset() override;
  virtual ~OPNB() = default;

  bool Init(uint32_t clock, uint32_t rate, bool option, uint8_t* adpcmA, int32_t sizeA,
            uint8_t* adpcmB, int32_t sizeB);
  bool SetClockAndRate(uint32_t clock, uint32_t rate, bool option);
  void WriteRegister(uint32_t addr, uint32_t data);
  uint32_t ReadRegister(uint32_t addr) const { return addr < 16 ? ssg.ReadRegister(addr) : 0; }
  uint32_t ReadExtendedStatus() const;
  void AddSamples(int32_t* dest, int32_t frames);
  void SetADPCMBLevel(int32_t db);
  void SetADPCMATotalLevel(int32_t db);
  void SetADPCMALevel(int index, int32_t db);

 private:
  struct ADPCMAChannel {
    uint8_t pan = 0;
    uint8_t level = 0;       // attenuation 0-31
    int32_t volume = 0;      // attenuation from SetADPCMALevel
    uint32_t position = 0;   // nibble address
    uint32_t accumulator = 0;  // 1/65536 nibble
    uint32_t start = 0;
    uint32_t stop = 0;
    uint32_t currentByte = 0;
    int32_t x = 0;           // -6144..6143
    int32_t d = 0;           // 0..768
  };
  void MixADPCMA(int32_t* dest, int32_t frames);

  ADPCMAChannel adpcmA[6];
  uint8_t* adpcmAMemory = nullptr;
  int32_t adpcmASize = 0;
  uint8_t adpcmATotalLevel = 0;
  int32_t adpcmATotalVolume = 0;
  uint8_t adpcmAKey = 0;
  uint8_t adpcmARegs[4][6] = {};  // start lo, start hi, stop lo, stop hi by channel
  uint32_t adpcmAStep = 0;
};

// The ADPCM level table: index a + 32 for attenuation a = -32..127, 0.75 dB per step.
extern int32_t ADPCMLevelTable[160];
void BuildADPCMLevelTable();

}  // namespace FM
