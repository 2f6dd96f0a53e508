// Speed of the sound path, as multiples of real time:
//   Converter   output frames per second / output rate
//   ConverterPeer  the same conversion of the same sine to 48000 Hz, and the peer library's
//               fastest sinc converter on it in the same run: x_realtime is ours, peer_ratio our
//               time / the peer's time for the same output
//   MixerRender mixer frames per second (the beeper's tone) / MixingRate
//   SoundPath   the emulation's updates every 1 ms plus the output thread's reads, emulated
//               seconds per host second
#include <benchmark/benchmark.h>

#include <samplerate.h>

#include <ctime>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "framework/Scheduler.h"
#include "machine/Beep.h"
#include "sound/SamplingRateConverter.h"
#include "sound/Sound.h"

namespace {

// Plays a precomputed 1 kHz sine, so the benchmark measures the converter, not the source.
class SineSource final : public SoundSourceL {
 public:
  SineSource() : table(Table()) {}
  static std::vector<SampleL> Table() {
    std::vector<SampleL> table(2 * 55467);
    for (size_t i = 0; i < table.size() / 2; ++i) {
      table[2 * i] = table[2 * i + 1] = static_cast<SampleL>(
          20000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 55467));
    }
    return table;
  }
  int32_t ReadFrames(SampleL* dest, int32_t frames) override {
    for (int32_t done = 0; done < frames;) {
      const int32_t n = std::min<int32_t>(frames - done, table.size() / 2 - pos);
      std::memcpy(dest + 2 * done, &table[2 * pos], sizeof(SampleL) * 2 * n);
      pos = (pos + n) % (table.size() / 2);
      done += n;
    }
    return frames;
  }
  uint32_t GetSampleRate() override { return MixingRate; }
  int32_t GetChannelCount() override { return 2; }
  int32_t GetFramesAvailable() override { return 0x7FFFFFFF; }

 private:
  std::vector<SampleL> table;
  size_t pos = 0;
};

class BenchMachine final : public Scheduler, public ICPUTime {
 public:
  BenchMachine() { Init(); }
  int32_t RunSlice(int32_t ticks) override {
    const int32_t run = ticks > 0 ? ticks : 1;
    clock += static_cast<uint32_t>(run) * 40;
    return run;
  }
  void TruncateSlice(int32_t) override {}
  int32_t GetSliceTicks() override { return 0; }
  int32_t GetClockCount() override { return static_cast<int32_t>(clock); }
  int32_t GetClocksPerTick() override { return 40; }
  uint32_t clock = 0;
  int32_t soundClocksPerTick = 40;
};

void Converter(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  constexpr int32_t kRing = 8192;
  constexpr int32_t kChunk = 1024;
  SineSource source;
  SamplingRateConverter conv;
  if (!conv.Init(&source, kRing, rate)) {
    state.SkipWithError("Init failed");
    return;
  }
  std::vector<Sample> out(2 * kChunk);
  int64_t frames = 0;
  for (auto _ : state) {
    conv.Refill(kRing);
    benchmark::DoNotOptimize(conv.ReadFrames(out.data(), kChunk));
    frames += kChunk;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(Converter)->Arg(44100)->Arg(48000)->Arg(55467);

void ConverterPeer(benchmark::State& state) {
  constexpr uint32_t kRate = 48000;
  constexpr int32_t kRing = 8192;
  constexpr int32_t kChunk = 1024;
  constexpr int kRounds = 8;
  SineSource source;
  SamplingRateConverter conv;
  int error = 0;
  SRC_STATE* peer = src_new(SRC_SINC_FASTEST, 2, &error);
  if (!conv.Init(&source, kRing, kRate) || peer == nullptr) {
    state.SkipWithError("Init failed");
    if (peer != nullptr) src_delete(peer);
    return;
  }
  // The same sine for the peer, as floats in its range; it is fed a second of it at a time.
  const std::vector<SampleL> table = SineSource::Table();
  std::vector<float> peerIn(table.size());
  for (size_t i = 0; i < table.size(); ++i) peerIn[i] = static_cast<float>(table[i]) / 32768.0f;
  std::vector<float> peerOut(2 * kChunk);
  size_t peerPos = 0;
  std::vector<Sample> out(2 * kChunk);
  // Thread CPU time, as the other benchmarks' rates use: on a loaded host, time spent waiting
  // for a core counts for neither.
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  double oursSeconds = 0, theirSeconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    // Eight chunks each way per iteration, so neither pays much for the other's cache misses.
    const double t0 = now();
    for (int c = 0; c < kRounds; ++c) {
      conv.Refill(kRing);
      benchmark::DoNotOptimize(conv.ReadFrames(out.data(), kChunk));
    }
    const double t1 = now();
    for (long made = 0; made < kRounds * kChunk;) {
      SRC_DATA data{};
      data.data_in = &peerIn[2 * peerPos];
      data.input_frames = static_cast<long>(peerIn.size() / 2 - peerPos);
      data.data_out = &peerOut[2 * (made % kChunk)];
      data.output_frames = kChunk - made % kChunk;
      data.src_ratio = static_cast<double>(kRate) / MixingRate;
      if (src_process(peer, &data) != 0) {
        state.SkipWithError("peer failed");
        break;
      }
      made += data.output_frames_gen;
      peerPos = (peerPos + static_cast<size_t>(data.input_frames_used)) % (peerIn.size() / 2);
    }
    benchmark::DoNotOptimize(peerOut.data());
    theirSeconds += now() - t1;
    oursSeconds += t1 - t0;
    frames += kRounds * kChunk;
  }
  src_delete(peer);
  if (oursSeconds > 0 && theirSeconds > 0) {
    state.counters["x_realtime"] = static_cast<double>(frames) / kRate / oursSeconds;
    state.counters["peer_ratio"] = oursSeconds / theirSeconds;
  }
}
BENCHMARK(ConverterPeer);

void MixerRender(benchmark::State& state) {
  BenchMachine machine;
  PC8801::Sound mixer;
  PC8801::Beep beep;
  mixer.Init(&machine, 44100, 4096);
  beep.Init();
  beep.Connect(&mixer);
  PC8801::Beep::SetLines(&beep, 0x40, 0x20);  // the tone: the beeper's costliest path
  constexpr int32_t kChunk = 1024;
  std::vector<SampleL> out(2 * kChunk);
  int64_t frames = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mixer.ReadFrames(out.data(), kChunk));
    frames += kChunk;
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / MixingRate,
                                                    benchmark::Counter::kIsRate);
  beep.Connect(nullptr);
}
BENCHMARK(MixerRender);

void SoundPath(benchmark::State& state) {
  BenchMachine machine;
  PC8801::Sound mixer;
  PC8801::Beep beep;
  mixer.Init(&machine, 44100, 4400);
  beep.Init();
  beep.Connect(&mixer);
  PC8801::Beep::SetLines(&beep, 0x40, 0x20);
  SoundSource* output = mixer.GetOutput();
  std::vector<Sample> out(2 * 441);
  int64_t ms = 0;
  for (auto _ : state) {
    machine.Advance(100);  // 1 ms of emulated time at 4 MHz
    mixer.Update(nullptr);
    output->ReadFrames(out.data(), 44);  // what the output thread takes in 1 ms
    if (++ms % 10 == 0) output->ReadFrames(out.data(), 1);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(ms) / 1000, benchmark::Counter::kIsRate);
  beep.Connect(nullptr);
}
BENCHMARK(SoundPath);

}  // namespace

BENCHMARK_MAIN();
