// The OPNA: the six-channel core with the rhythm section and 256 KB of ADPCM-B memory.
//
// Rhythm samples are mono 16-bit PCM WAVE files "2608_BD.WAV", "2608_SD.WAV", "2608_TOP.WAV",
// "2608_HH.WAV", "2608_TOM.WAV" and "2608_RIM.WAV" (or "2608_RYM.WAV"); when any of them cannot
// be read, no rhythm instrument sounds. Every length in a file is checked before it is used.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "framework/FileIO.h"
#include "sound/fm/OPN.h"

namespace FM {

namespace {

constexpr uint32_t kADPCMMemorySize = 0x40000;
// Keeps the count times 1024 within 32 bits: the largest accepted count, 1048575, gives
// 1073740800.
constexpr uint32_t kMaxRhythmSamples = 1048576;  // data under 2 MiB
const char* const kRhythmNames[6] = {"BD", "SD", "TOP", "HH", "TOM", "RIM"};

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint32_t U16(const uint8_t* p) { return p[0] | (p[1] << 8); }

struct WaveData {
  std::unique_ptr<int16_t[]> samples;
  uint32_t count = 0;
  uint32_t sampleRate = 0;
};

// Reads the mono 16-bit samples of a WAVE file: fmt fields at offset 20, then chunks from
// 20 + fmt size until "data". False for any short read, bad field or oversized data.
bool ReadWave(FileIO& file, WaveData& wave) {
  // Read from offset 16, so the fmt size comes first and the fields start 4 bytes in: tag,
  // channels, then sample rate.
  uint8_t fmt[24];
  if (!file.Seek(16, FileIO::SeekBegin) || file.Read(fmt, sizeof fmt) != static_cast<int32_t>(sizeof fmt)) {
    return false;
  }
  const uint32_t fmtSize = U32(fmt);
  const uint32_t tag = U16(fmt + 4);
  const uint32_t channels = U16(fmt + 6);
  const uint32_t sampleRate = U32(fmt + 8);
  // 64-bit, since a size field from the file can be near 4 GiB. A fmt size of 16 puts the first
  // chunk header at 36.
  int64_t pos = 20 + static_cast<int64_t>(fmtSize);
  uint32_t dataSize = 0;
  for (;;) {
    // The limit keeps the cast to int32_t in range. Each skipped chunk moves pos on by at least 8,
    // so the search ends even on zero sizes.
    if (pos > 0x7FFFFFFF || !file.Seek(static_cast<int32_t>(pos), FileIO::SeekBegin)) return false;
    uint8_t header[8];
    if (file.Read(header, sizeof header) != static_cast<int32_t>(sizeof header)) return false;
    const uint32_t size = U32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      dataSize = size;
      break;
    }
    pos += 8 + static_cast<int64_t>(size);
  }
  const uint32_t count = dataSize / 2;
  if (count >= kMaxRhythmSamples || tag != 1 || channels != 1) return false;
  // An empty data chunk still gets one element. The mixer takes a null pointer to mean that
  // nothing is loaded.
  std::unique_ptr<int16_t[]> samples(new (std::nothrow) int16_t[count ? count : 1]);
  if (!samples) return false;
  const int32_t bytes = static_cast<int32_t>(count * 2);
  uint8_t* raw = reinterpret_cast<uint8_t*>(samples.get());
  if (bytes && file.Read(raw, static_cast<uint32_t>(bytes)) != bytes) return false;
  // Converts in place: raw views the same array, and both bytes of a sample are read before that
  // sample is stored, so the result is right on either byte order.
  for (uint32_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  }
  wave.samples = std::move(samples);
  wave.count = count;
  wave.sampleRate = sampleRate;
  return true;
}

// Source samples per output frame with 10 fraction bits: a 22050 Hz file at 44100 Hz gives 512,
// half a sample. Rate 0 skips the division, and the result is capped to 32 bits.
uint32_t RhythmStep(uint32_t sampleRate, uint32_t rate) {
  const uint64_t scaled = static_cast<uint64_t>(sampleRate) * 1024;
  return static_cast<uint32_t>(std::min<uint64_t>(rate ? scaled / rate : scaled, 0xFFFFFFFFu));
}

}  // namespace

OPNA::OPNA() {
  adpcmMask = 0x3FFFF;
  adpcmEndFlag = 4;
  adpcmAddressing = 1;
  // Beyond the largest possible size, so an instrument counts as finished until a key-on sets its
  // position to 0.
  for (Rhythm& r : rhythm) r.position = 0xFFFFFFFF;
}

OPNA::~OPNA() = default;

// A failed rhythm load doesn't fail Init; only the memory allocation does. The buffer is kept and
// not cleared again on a later call. The clock and rate must be set before OPNABase::Init, which
// selects the divider again from them.
bool OPNA::Init(uint32_t c, uint32_t r, bool option, const char* directory) {
  LoadRhythmWaves(directory);
  if (!adpcmBuffer) {
    adpcmBuffer.reset(new (std::nothrow) uint8_t[kADPCMMemorySize]);
    if (!adpcmBuffer) return false;
    std::memset(adpcmBuffer.get(), 0, kADPCMMemorySize);
  }
  adpcmMemory = adpcmBuffer.get();
  adpcmMemorySize = kADPCMMemorySize;
  SetClockAndRate(c, r, option);
  OPNABase::Init();
  Reset();
  SetADPCMLevel(0);
  SetRhythmMasterLevel(0);
  for (int i = 0; i < 6; ++i) SetRhythmLevel(i, 0);
  return true;
}

bool OPNA::SetClockAndRate(uint32_t c, uint32_t r, bool) {
  // Must come first: it stores the new rate, which SetRhythmSteps divides by.
  OPNABase::SetClockAndRate(c, r);
  SetRhythmSteps();
  return true;
}

void OPNA::SetRhythmSteps() {
  for (Rhythm& r : rhythm) r.step = RhythmStep(r.sampleRate, rate);
}

bool OPNA::LoadRhythmWaves(const char* directory) {
  for (Rhythm& r : rhythm) r.position = 0xFFFFFFFF;
  const std::string dir = directory ? directory : "";
  // Files are loaded here first and moved into the instruments only when all six are good, so
  // rhythm[0].sample can answer for the whole set in MixRhythm.
  WaveData waves[6];
  bool ok = true;
  for (int i = 0; i < 6 && ok; ++i) {
    FileIO file;
    bool open = file.Open((dir + "2608_" + kRhythmNames[i] + ".WAV").c_str(), FileIO::OpenReadOnly);
    if (!open && i == 5) open = file.Open((dir + "2608_RYM.WAV").c_str(), FileIO::OpenReadOnly);
    ok = open && ReadWave(file, waves[i]);
  }
  for (int i = 0; i < 6; ++i) {
    Rhythm& r = rhythm[i];
    if (ok) {
      r.sample = std::move(waves[i].samples);
      r.sampleRate = waves[i].sampleRate;
      r.step = RhythmStep(r.sampleRate, rate ? rate : 8000);  // Init sets the rate's step
      r.size = waves[i].count * 1024;
      r.position = r.size;
    } else {
      r.sample.reset();
      r.size = 0;
    }
  }
  return ok;
}

// The base reset sends its writes to OPNABase::WriteRegister, which ignores the rhythm registers,
// so key and total level are cleared here. Instrument pan and level keep their values. Bit 7 of
// reg29 starts clear, which leaves FM channels 4-6 out of the mix until 29h sets it.
void OPNA::Reset() {
  reg29 = 0x1F;
  rhythmKey = 0;
  rhythmTotalLevel = 0;
  limitAddr = 0x3FFFF;
  OPNABase::Reset();
}

void OPNA::WriteRegister(uint32_t addr, uint32_t data) {
  addr &= 0x1FF;
  data &= 0xFF;
  switch (addr) {
    case 0x10:
      // Bit 7 chooses key-off for the instruments named in bits 0-5: 81h stops BD, 01h starts it.
      // A key-on restarts the sample even if it is still playing.
      if (data & 0x80) {
        rhythmKey &= static_cast<uint8_t>(~data);
      } else {
        rhythmKey |= static_cast<uint8_t>(data & 0x3F);
        for (int i = 0; i < 6; ++i) {
          if (data & (1u << i)) rhythm[i].position = 0;
        }
      }
      return;
    // The register holds loudness but the field holds attenuation, hence the inversion: 3Fh
    // becomes 0, 00h becomes 63.
    case 0x11: rhythmTotalLevel = static_cast<uint8_t>(~data & 0x3F); return;
    case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: {
      Rhythm& r = rhythm[addr & 7];
      r.pan = static_cast<uint8_t>(data >> 6);
      r.level = static_cast<uint8_t>(~data & 0x1F);
      return;
    }
    case 0x29: reg29 = static_cast<int32_t>(data); return;
    case 0x110:
      // With bit 7 set the flags are cleared and the mask stays as it was. Otherwise bits 0-4 name
      // flags that RaiseStatus will no longer record; flags already up are left alone.
      if (data & 0x80) {
        status = 0;
        SetInterruptLine(false);
      } else {
        statusMask = ~static_cast<int32_t>(data & 0x1F);
      }
      return;
    default: break;
  }
  if ((addr >= 0x100 && addr <= 0x105) || (addr >= 0x108 && addr <= 0x10D)) {
    WriteADPCMBRegister(addr - 0x100, data);
    return;
  }
  OPNABase::WriteRegister(addr, data);
}

uint32_t OPNA::ReadRegister(uint32_t addr) {
  if (addr < 0x10) return ssg.ReadRegister(addr);
  if (addr == 0x108) return ReadADPCMBData();
  if (addr == 0xFF) return 1;
  return 0;
}

void OPNA::AddSamples(int32_t* dest, int32_t frames) {
  if (frames <= 0) return;
  MixFM(dest, frames);
  ssg.AddSamples(dest, frames);
  MixADPCMB(dest, frames);
  MixRhythm(dest, frames);
}

// Turns 0.5 dB steps into attenuation in the level table's 0.75 dB steps: 20 becomes -13, and -192
// becomes 128, at which MixRhythm is silent.
void OPNA::SetRhythmMasterLevel(int32_t db) { rhythmMasterVolume = -(std::min(db, 20) * 2) / 3; }

void OPNA::SetRhythmLevel(int index, int32_t db) {
  if (index < 0 || index >= 6) return;
  rhythm[index].volume = -(std::min(db, 20) * 2) / 3;
}

void OPNA::MixRhythm(int32_t* dest, int32_t frames) {
  if (rhythmMasterVolume >= 128 || !rhythm[0].sample || !(rhythmKey & 0x3F)) return;
  for (int i = 0; i < 6; ++i) {
    Rhythm& r = rhythm[i];
    if (!(rhythmKey & (1u << i)) || !r.sample) continue;
    // The sum may go below zero when levels are raised. The clamp keeps the index a + 32 within 1
    // to 159.
    const int32_t a = std::clamp(rhythmTotalLevel + r.volume + r.level + rhythmMasterVolume, -31, 127);
    const int32_t factor = ADPCMLevelTable[a + 32] >> 4;
    // A muted instrument still advances its position, so it comes back in time when unmuted.
    const bool muted = (sampleMuteMask >> i) & 1;
    const bool left = (r.pan & 2) && !muted;
    const bool right = (r.pan & 1) && !muted;
    // The frames left before the end are counted first, and each choice of sides gets its own
    // loop, on locals, so that the loop does nothing but the samples.
    const int16_t* sample = r.sample.get();
    const uint32_t step = r.step;
    uint32_t position = r.position;
    int32_t n = 0;
    if (position < r.size) {
      const uint64_t remaining = r.size - position;
      // Rounds up to count the frames that start before the end: 2048 left at step 1500 gives 2,
      // at offsets 0 and 1500. A step of 0 would never reach the end, so it fills every frame.
      n = step ? static_cast<int32_t>(std::min<uint64_t>(frames, (remaining + step - 1) / step)) : frames;
    }
    auto play = [&](auto toLeft, auto toRight) {
      for (int32_t f = 0; f < n; ++f) {
        const int32_t v = (sample[position >> 10] * factor) >> 12;
        position += step;
        if constexpr (decltype(toLeft)::value) dest[2 * f] += v;
        if constexpr (decltype(toRight)::value) dest[2 * f + 1] += v;
      }
    };
    if (left && right) play(std::true_type{}, std::true_type{});
    else if (left) play(std::true_type{}, std::false_type{});
    else if (right) play(std::false_type{}, std::true_type{});
    else play(std::false_type{}, std::false_type{});
    // Carries the position to the next call; once it is at or past size, n stays 0 until the next
    // key-on.
    r.position = position;
  }
}

}  // namespace FM
