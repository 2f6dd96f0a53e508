// Speed of the FM chip models, as multiples of real time at MixingRate (55467 Hz). Every note is
// held (sustain rate 0) so the channels sound for the whole run instead of decaying into the
// chip's silent-channel skip.
//   OPNA_FM6        one chip, six FM channels, LFO off
//   OPNA_FM6_LFO    the same with the LFO modulating every channel
//   TwoBoards_Full  two chips, as the machine's two boards: on each six FM channels with LFO,
//                   three SSG tones with noise and envelope, ADPCM-B on repeat and the six
//                   rhythm instruments keyed again every block (from WAVE files written here)
//   SSG_Tones       the SSG alone, three tones
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "sound/fm/OPN.h"
#include "sound/fm/SSG.h"

namespace {

constexpr uint32_t kRate = 55467;
constexpr uint32_t kClock = 7987200;
constexpr int32_t kBlock = 1024;

// Writes the six rhythm files (mono 16-bit, 44100 Hz, decaying tones and noise) into a folder
// of their own and returns it with its trailing separator.
std::string WriteRhythmFiles() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarvolin_fm_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const char* names[6] = {"BD", "SD", "TOP", "HH", "TOM", "RIM"};
  uint32_t noise = 1;
  for (int n = 0; n < 6; ++n) {
    const uint32_t samples = 4000 + 2000 * static_cast<uint32_t>(n);
    std::vector<uint8_t> f;
    auto u32 = [&f](uint32_t v) {
      for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&f](uint32_t v) {
      f.push_back(static_cast<uint8_t>(v));
      f.push_back(static_cast<uint8_t>(v >> 8));
    };
    f.insert(f.end(), {'R', 'I', 'F', 'F'});
    u32(36 + samples * 2);
    f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);           // PCM
    u16(1);           // mono
    u32(44100);
    u32(44100 * 2);
    u16(2);
    u16(16);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    u32(samples * 2);
    for (uint32_t i = 0; i < samples; ++i) {
      noise = noise * 1103515245u + 12345u;
      const double decay = std::exp(-5.0 * i / samples);
      const double tone = std::sin(i * (0.02 + 0.03 * n)) * 12000;
      const double hiss = (static_cast<int32_t>(noise >> 16) % 8000) * (n >= 2 ? 1.0 : 0.2);
      u16(static_cast<uint16_t>(static_cast<int16_t>((tone + hiss) * decay)));
    }
    const std::string path = (dir / ("2608_" + std::string(names[n]) + ".WAV")).string();
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(f.data(), 1, f.size(), out);
      std::fclose(out);
    }
  }
  return dir.string() + "/";
}

// Six held notes, one connection each (0-5) so feedback and every routing shape take part.
void KeySixChannels(FM::OPNA& chip, bool lfo) {
  chip.WriteRegister(0x29, 0x9F);
  for (uint32_t bank : {0x000u, 0x100u}) {
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t n = c + (bank ? 3 : 0);
      chip.WriteRegister(bank + 0xB0 + c, 0x30 | n);  // FB 6, connection n
      chip.WriteRegister(bank + 0xB4 + c, lfo ? 0xC0 | (n % 4) << 4 | (n + 2) : 0xC0);
      for (uint32_t slot : {0x0u, 0x4u, 0x8u, 0xCu}) {
        chip.WriteRegister(bank + 0x30 + slot + c, 0x01 + slot / 4);
        chip.WriteRegister(bank + 0x40 + slot + c, slot == 0xC ? 0x00 : 0x20);
        chip.WriteRegister(bank + 0x50 + slot + c, 0x1F);
        chip.WriteRegister(bank + 0x60 + slot + c, lfo ? 0x85 : 0x05);
        chip.WriteRegister(bank + 0x70 + slot + c, 0x00);  // held while keyed
        chip.WriteRegister(bank + 0x80 + slot + c, 0x24);
      }
      chip.WriteRegister(bank + 0xA4 + c, 0x20 + c);
      chip.WriteRegister(bank + 0xA0 + c, 0x80);
      chip.WriteRegister(0x28, 0xF0 | (bank ? 4 : 0) | c);
    }
  }
  chip.WriteRegister(0x22, lfo ? 0x0B : 0x00);
}

void PlaySSGAndADPCM(FM::OPNA& chip) {
  for (uint32_t r = 0; r < 6; ++r) chip.WriteRegister(r, 0x40 + r * 8);
  chip.WriteRegister(0x06, 0x08);
  chip.WriteRegister(0x07, 0x30);  // three tones, noise on A
  chip.WriteRegister(0x08, 0x10);
  chip.WriteRegister(0x09, 0x0C);
  chip.WriteRegister(0x0A, 0x0C);
  chip.WriteRegister(0x0B, 0x00);
  chip.WriteRegister(0x0C, 0x04);
  chip.WriteRegister(0x0D, 0x0E);
  // ADPCM-B: fill memory through the data register, then play on repeat.
  chip.WriteRegister(0x100, 0x01);
  chip.WriteRegister(0x101, 0x00);
  chip.WriteRegister(0x102, 0x00);
  chip.WriteRegister(0x103, 0x00);
  chip.WriteRegister(0x104, 0xFF);
  chip.WriteRegister(0x105, 0x0F);
  chip.WriteRegister(0x10C, 0xFF);
  chip.WriteRegister(0x10D, 0xFF);
  chip.WriteRegister(0x100, 0x60);
  for (int i = 0; i < 0x10000; ++i) chip.WriteRegister(0x108, static_cast<uint32_t>(i * 73) & 0xFF);
  chip.WriteRegister(0x100, 0x01);
  chip.WriteRegister(0x101, 0xC0);
  chip.WriteRegister(0x102, 0x00);
  chip.WriteRegister(0x103, 0x00);
  chip.WriteRegister(0x109, 0x00);
  chip.WriteRegister(0x10A, 0xC0);
  chip.WriteRegister(0x10B, 0xC0);
  chip.WriteRegister(0x100, 0x90);
}

void KeyRhythm(FM::OPNA& chip) { chip.WriteRegister(0x10, 0x3F); }

void SetupRhythm(FM::OPNA& chip) {
  chip.WriteRegister(0x11, 0x38);
  for (uint32_t i = 0; i < 6; ++i) chip.WriteRegister(0x18 + i, 0xDC);
  KeyRhythm(chip);
}

void ReportRate(benchmark::State& state, int64_t frames) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void RunFM(benchmark::State& state, bool lfo) {
  FM::OPNA chip;
  chip.Init(kClock, kRate, false, "/nonexistent/");
  KeySixChannels(chip, lfo);
  std::vector<int32_t> buf(2 * kBlock);
  int64_t frames = 0;
  for (auto _ : state) {
    chip.AddSamples(buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
    frames += kBlock;
  }
  ReportRate(state, frames);
}

void OPNA_FM6(benchmark::State& state) { RunFM(state, false); }
BENCHMARK(OPNA_FM6);

void OPNA_FM6_LFO(benchmark::State& state) { RunFM(state, true); }
BENCHMARK(OPNA_FM6_LFO);

void TwoBoards_Full(benchmark::State& state) {
  const std::string dir = WriteRhythmFiles();
  FM::OPNA boards[2];
  for (FM::OPNA& chip : boards) {
    chip.Init(kClock, kRate, false, dir.c_str());
    KeySixChannels(chip, true);
    PlaySSGAndADPCM(chip);
    SetupRhythm(chip);
  }
  std::filesystem::remove_all(dir);  // the samples are in memory now
  std::vector<int32_t> buf(2 * kBlock);
  int64_t frames = 0;
  for (auto _ : state) {
    for (FM::OPNA& chip : boards) {
      KeyRhythm(chip);
      chip.AddSamples(buf.data(), kBlock);
    }
    benchmark::DoNotOptimize(buf.data());
    frames += kBlock;
  }
  ReportRate(state, frames);
}
BENCHMARK(TwoBoards_Full);

void SSG_Tones(benchmark::State& state) {
  FM::SSG ssg;
  ssg.SetClock(998400, kRate);
  for (uint32_t r = 0; r < 6; ++r) ssg.WriteRegister(r, 0x40 + r * 8);
  ssg.WriteRegister(0x07, 0x38);
  for (uint32_t r = 8; r < 11; ++r) ssg.WriteRegister(r, 0x0F);
  std::vector<int32_t> buf(2 * kBlock);
  int64_t frames = 0;
  for (auto _ : state) {
    ssg.AddSamples(buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
    frames += kBlock;
  }
  ReportRate(state, frames);
}
BENCHMARK(SSG_Tones);

}  // namespace

BENCHMARK_MAIN();
