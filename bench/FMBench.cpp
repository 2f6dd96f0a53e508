// Speed of the FM chip models, as multiples of real time at MixingRate (55467 Hz):
//   OPNA_FM6       six FM channels playing, LFO off
//   OPNA_FM6_LFO   the same with the LFO modulating every channel
//   OPNA_Full      six FM channels, three SSG tones with noise and envelope, ADPCM-B
//   SSG_Tones      the SSG alone, three tones
#include <benchmark/benchmark.h>

#include <vector>

#include "sound/fm/OPN.h"
#include "sound/fm/SSG.h"

namespace {

constexpr uint32_t kRate = 55467;
constexpr int32_t kBlock = 1024;

void KeySixChannels(FM::OPNA& chip, bool lfo) {
  chip.WriteRegister(0x29, 0x9F);
  for (uint32_t bank : {0x000u, 0x100u}) {
    for (uint32_t c = 0; c < 3; ++c) {
      chip.WriteRegister(bank + 0xB0 + c, 0x32);  // FB 6, connection 2
      chip.WriteRegister(bank + 0xB4 + c, lfo ? 0xF7 : 0xC0);
      for (uint32_t slot : {0x0u, 0x4u, 0x8u, 0xCu}) {
        chip.WriteRegister(bank + 0x30 + slot + c, 0x01 + slot / 4);
        chip.WriteRegister(bank + 0x40 + slot + c, slot == 0xC ? 0x00 : 0x20);
        chip.WriteRegister(bank + 0x50 + slot + c, 0x1F);
        chip.WriteRegister(bank + 0x60 + slot + c, lfo ? 0x85 : 0x05);
        chip.WriteRegister(bank + 0x70 + slot + c, 0x02);
        chip.WriteRegister(bank + 0x80 + slot + c, 0x24);
      }
      chip.WriteRegister(bank + 0xA4 + c, 0x20 + c);
      chip.WriteRegister(bank + 0xA0 + c, 0x80);
      chip.WriteRegister(0x28, 0xF0 | (bank ? 4 : 0) | c);
    }
  }
  chip.WriteRegister(0x22, lfo ? 0x0B : 0x00);
}

void Run(benchmark::State& state, FM::OPNA& chip) {
  std::vector<int32_t> buf(2 * kBlock);
  int64_t frames = 0;
  for (auto _ : state) {
    chip.AddSamples(buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
    frames += kBlock;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void OPNA_FM6(benchmark::State& state) {
  FM::OPNA chip;
  chip.Init(7987200, kRate, false, "/nonexistent/");
  KeySixChannels(chip, false);
  Run(state, chip);
}
BENCHMARK(OPNA_FM6);

void OPNA_FM6_LFO(benchmark::State& state) {
  FM::OPNA chip;
  chip.Init(7987200, kRate, false, "/nonexistent/");
  KeySixChannels(chip, true);
  Run(state, chip);
}
BENCHMARK(OPNA_FM6_LFO);

void OPNA_Full(benchmark::State& state) {
  FM::OPNA chip;
  chip.Init(7987200, kRate, false, "/nonexistent/");
  KeySixChannels(chip, false);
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
  Run(state, chip);
}
BENCHMARK(OPNA_Full);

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
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(SSG_Tones);

}  // namespace

BENCHMARK_MAIN();
