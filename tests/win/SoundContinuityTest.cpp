// The sound output in virtual time: the real mixer and converter with the ring and fill plan the
// front end chooses, an emulation that renders at the end of every frame (late by a random
// amount, as a loaded host makes it), and a model of each driver's reads against a device that
// pulls at its own exact rate. The emulated clock and the device's clock may run apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "../sound/FakeSources.h"
#include "framework/Config.h"
#include "sound/Sound.h"
#include "win/WinSound.h"

namespace {

using Kind = PC8801::WinSound::DriverKind;

constexpr int64_t kUs = 1000000;
constexpr int32_t kFrameTicks = 1666;  // one emulated frame without CRTC timing, 16.66 ms

struct Outcome {
  int64_t silentAfterStart = 0;  // output frames below the level after it was first reached
  int64_t maxFill = 0;           // highest fill after a read, after the first minute
  int64_t minFill = INT64_MAX;   // lowest fill after a read, after the first minute
  int64_t underruns = 0;
  int64_t padded = 0;
  int64_t skipped = 0;
  int64_t repeated = 0;
  PC8801::WinSound::OutputPlan plan{};
};

// The device's pull: the largest power of two not above 10 ms, as the SDL device asks for.
uint32_t ChunkFrames(uint32_t rate) {
  uint32_t frames = 64;
  while (frames * 2 <= rate / 100 && frames < 4096) frames *= 2;
  return frames;
}

// Runs `seconds` of host time. drift > 0: the emulated clock runs that much fast.
Outcome Play(Kind kind, uint32_t rate, int32_t ms, double drift, int64_t seconds) {
  FakeMachine machine;
  PC8801::Sound mixer;
  CountingSourceL source;
  source.level = 4000;  // a steady level: any silence in the output is a gap
  Outcome o;
  o.plan = PC8801::WinSound::PlanOutput(rate, ms, kind == Kind::WO);
  EXPECT_TRUE(mixer.Init(&machine, rate, 0));
  Config config{};
  InitConfig(&config);
  mixer.Configure(config);
  EXPECT_TRUE(mixer.ConfigureOutput(rate, o.plan.ringFrames, o.plan.fill));
  EXPECT_TRUE(mixer.Connect(&source));
  SamplingRateConverter& conv = mixer.GetConverter();

  // The driver's geometry, as the drivers compute it.
  const uint32_t bufferFrames = ((2ull * ms * rate * 2 / 1000) & ~7ull) / 4;
  const uint32_t blockFrames = ((bufferFrames * 4 / 4) & ~7u) / 4;
  const uint32_t chunk = ChunkFrames(rate);
  std::vector<Sample> out(2 * std::max(bufferFrames, blockFrames) + 2);
  bool heard = false;
  int64_t now = 0;
  auto read = [&](uint32_t frames) {
    if (frames == 0) return;
    conv.ReadFrames(out.data(), static_cast<int32_t>(frames));
    for (uint32_t i = 0; i < frames; ++i) {
      // The filter rings up from silence at the start; after that the level holds.
      if (out[2 * i] > source.level / 2) heard = true;
      else if (heard) ++o.silentAfterStart;
    }
    if (now >= 60 * kUs) {
      const int64_t fill = conv.GetFramesAvailable();
      o.maxFill = std::max(o.maxFill, fill);
      o.minFill = std::min(o.minFill, fill);
    }
  };

  std::mt19937 random(rate * 7 + ms + static_cast<int>(kind));
  std::uniform_int_distribution<int64_t> renderDelay(1000, 12000);  // run time and scheduling
  std::uniform_int_distribution<int64_t> timerDelay(0, 3000);
  const double framePeriod = kFrameTicks * 10.0 / (1.0 + drift);  // host us per emulated frame

  // Looping-buffer drivers: the whole pass but one frame is written before the device starts.
  uint64_t pulled = 0;       // frames the device took
  uint64_t written = 1;      // frames the looping driver has filled up to (play position units)
  if (kind != Kind::WO) {
    read(bufferFrames - 1);
    written = bufferFrames;
  }
  // Block driver: four blocks of silence queued; each one done brings a read of one block.
  uint64_t blockEnd = blockFrames;  // device position where the playing block ends

  const uint32_t timerPeriod = static_cast<uint32_t>(ms / 5) * 1000;
  int64_t nextTimer = timerPeriod + timerDelay(random);
  int64_t frame = 0;
  int64_t nextRender = static_cast<int64_t>(framePeriod) + renderDelay(random);
  uint64_t pulls = 0;
  const int64_t end = seconds * kUs;
  while (now < end) {
    const int64_t nextPull = static_cast<int64_t>((pulls + 1) * chunk * kUs / rate);
    now = std::min({nextPull, nextRender, kind == Kind::DS ? nextTimer : INT64_MAX});
    if (now == nextRender) {
      machine.Advance(kFrameTicks);
      mixer.Update(nullptr);  // as the host does at the end of every frame
      ++frame;
      nextRender = static_cast<int64_t>((frame + 1) * framePeriod) + renderDelay(random);
    }
    if (now == nextPull) {
      ++pulls;
      const uint64_t from = pulled;
      pulled += chunk;
      if (kind == Kind::DS2) {
        // Woken when the cursor passes a quarter of the buffer; fills what has played.
        const uint64_t quarter = bufferFrames / 4;
        if (from / quarter != pulled / quarter) {
          read(static_cast<uint32_t>(pulled - (written - bufferFrames)));
          written = pulled + bufferFrames;
        }
      } else if (kind == Kind::WO) {
        while (pulled >= blockEnd) {  // a block done: the next one is filled and queued
          read(blockFrames);
          blockEnd += blockFrames;
        }
      }
    }
    if (kind == Kind::DS && now == nextTimer) {
      read(static_cast<uint32_t>(pulled - (written - bufferFrames)));
      written = pulled + bufferFrames;
      nextTimer += timerPeriod;
      nextTimer = (nextTimer / timerPeriod) * timerPeriod + timerDelay(random);
    }
  }
  o.underruns = conv.GetUnderruns();
  o.padded = conv.GetPaddedFrames();
  o.skipped = conv.GetSkippedFrames();
  o.repeated = conv.GetRepeatedFrames();
  EXPECT_TRUE(heard);
  mixer.Disconnect(&source);
  return o;
}

const char* Name(Kind k) {
  return k == Kind::DS ? "timer" : k == Kind::DS2 ? "notify" : "blocks";
}

// Every rate the settings offer or accept at its edges, buffer lengths across the allowed
// 50-1000 ms, each driver: a minute without one padded frame.
TEST(SoundContinuity, NoGapAtAnyRateBufferOrDriver) {
  const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 55467, 110934};
  const int32_t buffers[] = {50, 100, 200, 500, 1000};
  for (Kind kind : {Kind::DS, Kind::DS2, Kind::WO}) {
    for (uint32_t rate : rates) {
      for (int32_t ms : buffers) {
        SCOPED_TRACE(testing::Message() << Name(kind) << " " << rate << " Hz " << ms << " ms");
        const Outcome o = Play(kind, rate, ms, 0.0, 60);
        EXPECT_EQ(o.padded, 0);
        EXPECT_EQ(o.underruns, 0);
        EXPECT_EQ(o.silentAfterStart, 0);
      }
    }
  }
}

// Ten minutes with the clocks 0.1 % apart either way: the hold keeps the fill in its band, so
// the latency does not creep, and still no frame is padded.
TEST(SoundContinuity, FillStaysBoundedWhenTheClocksDrift) {
  struct Case {
    Kind kind;
    uint32_t rate;
    int32_t ms;
  };
  const Case cases[] = {{Kind::DS2, 55467, 200}, {Kind::DS, 44100, 200}, {Kind::WO, 22050, 100},
                        {Kind::DS, 110934, 1000}};
  for (const Case& c : cases) {
    for (double drift : {0.001, -0.001}) {
      SCOPED_TRACE(testing::Message() << Name(c.kind) << " " << c.rate << " Hz " << c.ms
                                      << " ms, drift " << drift);
      const Outcome o = Play(c.kind, c.rate, c.ms, drift, 600);
      EXPECT_EQ(o.padded, 0);
      EXPECT_EQ(o.silentAfterStart, 0);
      const SamplingRateConverter::FillPlan& p = o.plan.fill;
      // Without the hold the fill would climb by 30 to 210 frames a second, or sink into
      // underruns. With it the fill after a read stays between one window and the steady fill
      // plus the band from the first minute to the tenth.
      EXPECT_GE(o.minFill, SamplingRateConverter::kWindow);
      EXPECT_LE(o.maxFill, o.plan.steady + p.band);
      EXPECT_GT(o.skipped + o.repeated, 0) << "the hold acted";
    }
  }
}

}  // namespace
