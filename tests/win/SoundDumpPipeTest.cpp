// The WAV tap: the file it writes, byte by byte, and what a reader gets while it records; and a
// recording of the beeper's tone through the whole output chain.
#include "win/SoundDumpPipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../platform/SimulatedAudio.h"
#include "../platform/TempDir.h"
#include "../sound/FakeSources.h"
#include "SoundTestSources.h"
#include "framework/Config.h"
#include "machine/Beep.h"
#include "win/WinSound.h"

namespace {

uint32_t U32(const std::string& f, size_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
uint16_t U16(const std::string& f, size_t at) {
  uint16_t v;
  std::memcpy(&v, f.data() + at, 2);
  return v;
}

// Checks every header field of a 16-bit PCM file whose frames fill the rest of it.
void ExpectHeader(const std::string& f, uint16_t channels, uint32_t rate) {
  ASSERT_GE(f.size(), 46u);
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(f, 4), f.size() - 8);
  EXPECT_EQ(f.substr(8, 4), "WAVE");
  EXPECT_EQ(f.substr(12, 4), "fmt ");
  EXPECT_EQ(U32(f, 16), 18u);
  EXPECT_EQ(U16(f, 20), 1u);  // PCM
  EXPECT_EQ(U16(f, 22), channels);
  EXPECT_EQ(U32(f, 24), rate);
  EXPECT_EQ(U32(f, 28), rate * channels * 2);
  EXPECT_EQ(U16(f, 32), channels * 2);
  EXPECT_EQ(U16(f, 34), 16u);
  EXPECT_EQ(U16(f, 36), 0u);
  EXPECT_EQ(f.substr(38, 4), "data");
  EXPECT_EQ(U32(f, 42), f.size() - 46);
}

// A source that holds `available` frames: zeros first (leadingSilence of them), then counting.
class HeldSource final : public SoundSource {
 public:
  int32_t ReadFrames(Sample* dest, int32_t frames) override {
    const int32_t n = std::min(frames, available);
    for (int32_t i = 0; i < n; ++i, ++next) {
      const Sample v = next < leadingSilence ? 0 : CounterSource::Value(next - leadingSilence);
      dest[2 * i] = v;
      dest[2 * i + 1] = static_cast<Sample>(-v);
    }
    available -= n;
    return n;
  }
  uint32_t GetSampleRate() override { return 44100; }
  int32_t GetChannelCount() override { return 2; }
  int32_t GetFramesAvailable() override { return available; }

  int32_t available = 0;
  int32_t leadingSilence = 0;
  int64_t next = 0;
};

TEST(SoundDumpPipe, EmptyRecordingIsTheHeaderAlone) {
  TempDir dir;
  HeldSource source;
  SoundDumpPipe pipe;
  pipe.SetSource(&source);
  ASSERT_TRUE(pipe.BeginWave(dir.File("empty.wav")));
  EXPECT_FALSE(pipe.BeginWave(dir.File("other.wav"))) << "one recording at a time";
  EXPECT_TRUE(pipe.EndWave());
  EXPECT_TRUE(pipe.EndWave()) << "ending twice is harmless";
  const std::string f = TempDir::Read(dir.File("empty.wav"));
  EXPECT_EQ(f.size(), 46u);
  EXPECT_EQ(U32(f, 4), 38u);
  EXPECT_EQ(U32(f, 42), 0u);
  ExpectHeader(f, 2, 44100);
}

TEST(SoundDumpPipe, UnwritableFileLeavesThePipeIdle) {
  TempDir dir;
  HeldSource source;
  source.available = 10;
  SoundDumpPipe pipe;
  pipe.SetSource(&source);
  EXPECT_FALSE(pipe.BeginWave(dir.File("no/such/folder.wav")));
  EXPECT_EQ(pipe.GetState(), SoundDumpPipe::Idle);
  std::vector<Sample> buffer(2 * 20, 99);
  EXPECT_EQ(pipe.ReadFrames(buffer.data(), 20), 10) << "passed straight on";
  EXPECT_EQ(buffer[2 * 10], 99) << "not recording: the rest is not touched";
}

TEST(SoundDumpPipe, RecordsWhatItDeliversAfterTheFirstSound) {
  TempDir dir;
  HeldSource source;
  source.leadingSilence = 30;
  SoundDumpPipe pipe;
  pipe.SetSource(&source);
  ASSERT_TRUE(pipe.BeginWave(dir.File("rec.wav")));

  std::vector<Sample> buffer(2 * 100, 99);
  source.available = 20;  // silence only: nothing is written yet
  EXPECT_EQ(pipe.ReadFrames(buffer.data(), 100), 20);
  EXPECT_EQ(pipe.GetState(), SoundDumpPipe::WaitSound);
  for (size_t i = 40; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "rest zeroed at " << i;

  source.available = 60;  // 10 more silent frames, then 50 counting ones
  std::fill(buffer.begin(), buffer.end(), 99);
  EXPECT_EQ(pipe.ReadFrames(buffer.data(), 100), 60);
  EXPECT_EQ(pipe.GetState(), SoundDumpPipe::Writing);
  for (size_t i = 120; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "rest zeroed at " << i;
  EXPECT_EQ(pipe.GetFramesWritten(), 90) << "the 50 delivered frames and the 40 zeros played";
  EXPECT_TRUE(pipe.EndWave());

  const std::string f = TempDir::Read(dir.File("rec.wav"));
  ExpectHeader(f, 2, 44100);
  ASSERT_EQ(f.size(), 46u + 90 * 4) << "what the driver played, from the first non-silent frame";
  for (int i = 0; i < 90; ++i) {
    const Sample v = i < 50 ? CounterSource::Value(i) : 0;
    ASSERT_EQ(static_cast<int16_t>(U16(f, 46 + 4 * i)), v) << i;
    ASSERT_EQ(static_cast<int16_t>(U16(f, 48 + 4 * i)), static_cast<Sample>(-v)) << i;
  }
}

// Over the converter, which counts its buffered frames at the mixing rate: the file holds
// exactly the frames the reader was handed, also across a read that runs the ring dry.
TEST(SoundDumpPipe, RecordingHoldsExactlyWhatTheOutputPlayed) {
  TempDir dir;
  GeneratorL source([](int64_t i) { return static_cast<int32_t>(8000 + (i % 97) * 50); });
  SamplingRateConverter conv;
  ASSERT_TRUE(conv.Init(&source, 4096, 8000, SamplingRateConverter::FillPlan{200, 200, 0, 0, 0}));
  SoundDumpPipe pipe;
  pipe.SetSource(&conv);
  ASSERT_TRUE(pipe.BeginWave(dir.File("exact.wav")));
  std::vector<Sample> played;
  std::vector<Sample> buffer(2 * 400);
  for (int pass = 0; pass < 6; ++pass) {
    conv.Refill(pass == 3 ? 300 : 3000);  // pass 3 leaves the ring short of the read
    EXPECT_EQ(pipe.ReadFrames(buffer.data(), 400), 400);
    played.insert(played.end(), buffer.begin(), buffer.end());
  }
  EXPECT_TRUE(pipe.EndWave());
  EXPECT_GT(conv.GetPaddedFrames(), 0) << "the short pass ran dry";

  size_t first = 0;
  while (first < played.size() / 2 && played[2 * first] == 0 && played[2 * first + 1] == 0) ++first;
  const std::string f = TempDir::Read(dir.File("exact.wav"));
  ASSERT_EQ(f.size(), 46 + (played.size() / 2 - first) * 4);
  EXPECT_EQ(std::memcmp(f.data() + 46, &played[2 * first], f.size() - 46), 0);
}

// The beeper's 2400 Hz tone (2396.8 Hz exactly) through the mixer, the converter at 44100 Hz,
// the tap and the timer driver, with the simulated device playing 9 ms for every 10 ms the
// machine runs, so the converter never runs dry.
TEST(SoundDumpPipe, BeeperToneRecordingDecodes) {
  TempDir dir;
  SimulatedAudio audio;
  FakeMachine machine;
  PC8801::WinSound sound;
  PC8801::Beep beep;
  ASSERT_TRUE(sound.Init(&machine, nullptr));
  ASSERT_TRUE(beep.Init());
  ASSERT_TRUE(beep.Connect(&sound));
  Config config;
  InitConfig(&config);
  config.Sound = 44100;
  config.Flag2 = 0;  // the timer driver
  sound.Configure(config);
  ASSERT_EQ(sound.GetDriverKind(), PC8801::WinSound::DriverKind::DS);
  ASSERT_TRUE(sound.StartRecording(dir.File("beep.wav")));

  PC8801::Beep::SetLines(&beep, 0x40, 0x20);  // tone on
  for (int step = 0; step < 150; ++step) {
    machine.Advance(1000);  // 10 ms
    sound.Update(nullptr);
    audio.Last()->Play(397 * 4);
    audio.FireTimers();
  }
  EXPECT_TRUE(sound.StopRecording());
  beep.Connect(nullptr);

  const std::string f = TempDir::Read(dir.File("beep.wav"));
  ExpectHeader(f, 2, 44100);
  const size_t frames = (f.size() - 46) / 4;
  ASSERT_GT(frames, 44100u) << "more than a second recorded";
  // Upward crossings of half the level over one second, after the filter has settled.
  const size_t from = 4410;
  int crossings = 0;
  int16_t lo = 0, hi = 0;
  for (size_t i = from; i < from + 44100; ++i) {
    const int16_t prev = static_cast<int16_t>(U16(f, 46 + 4 * (i - 1)));
    const int16_t left = static_cast<int16_t>(U16(f, 46 + 4 * i));
    ASSERT_EQ(left, static_cast<int16_t>(U16(f, 48 + 4 * i))) << "both channels alike";
    if (prev < 4096 && left >= 4096) ++crossings;
    lo = std::min(lo, left);
    hi = std::max(hi, left);
  }
  EXPECT_NEAR(crossings, 2397, 24);  // within 1 %
  EXPECT_GT(hi, 7500) << "the full level";
  EXPECT_LT(lo, 700);
}

}  // namespace
