#include "sound/SamplingRateConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "FakeSources.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInputRate = 166400.0 / 3.0;  // what the converter takes 55467 Hz for

// Converts a whole signal: keeps the ring topped up from the source and reads `outputs` frames
// in chunks, the way the mixer's updates and the output thread share the ring.
std::vector<Sample> Convert(SamplingRateConverter& conv, int32_t ringFrames, int32_t outputs) {
  std::vector<Sample> out(static_cast<size_t>(outputs) * 2);
  for (int32_t m = 0; m < outputs; m += 128) {
    conv.Refill(ringFrames);
    conv.ReadFrames(&out[static_cast<size_t>(m) * 2], std::min(128, outputs - m));
  }
  return out;
}

// An independent model of the converter's output in double precision: a low-pass at 0.95 of the
// lower Nyquist rate, Kaiser-windowed (beta 10) over +-31 input frames, evaluated at the exact
// time of each output frame. Output m lies at input time 31 + m * down / up, counted from the
// first frame of the silence that a fresh ring starts with.
struct Reference {
  int up;
  int down;
  int64_t silence;                       // frames of silence before the signal
  std::function<int32_t(int64_t)> gen;   // the signal

  double Time(int64_t m) const { return 31.0 + static_cast<double>(m) * down / up; }

  double Output(int64_t m) const {
    const double wc = 0.95 * kPi * up / std::max(up, down);  // cutoff in rad per input frame
    const double t = Time(m);
    double sum = 0;
    for (int64_t i = static_cast<int64_t>(std::floor(t - 31)); i <= t + 31; ++i) {
      const double tau = static_cast<double>(i) - t;
      if (i < silence || std::abs(tau) > 31) continue;
      const double u = tau / 31;
      const double sinc = tau == 0 ? 1.0 : std::sin(wc * tau) / (wc * tau);
      const double window = std::cyl_bessel_i(0.0, 10.0 * std::sqrt(1 - u * u)) /
                            std::cyl_bessel_i(0.0, 10.0);
      sum += gen(i - silence) * wc / kPi * sinc * window;
    }
    return sum;
  }
};

// Amplitude of the sine of frequency f (Hz at the input rate) in outputs[first..], by a least
// squares fit of sin and cos at each output frame's input time.
double FittedAmplitude(const std::vector<double>& y, const Reference& ref, int64_t first,
                       double f) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t m = first; m < y.size(); ++m) {
    const double th = 2 * kPi * f * (ref.Time(m) - ref.silence) / kInputRate;
    const double s = std::sin(th), c = std::cos(th);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y[m] * s;
    yc += y[m] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  return std::hypot(a, b);
}

struct ResponseCase {
  uint32_t rate;
  int up, down;       // the reduced ratio this rate must use
  double frequency;   // of the input sine, Hz
  double minGain, maxGain;
  const char* what;
};

void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.what; }

class ConverterResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ConverterResponse, MatchesDoublePrecisionModelAndMeasuredGain) {
  const ResponseCase& c = GetParam();
  constexpr int32_t kRing = 1024;
  constexpr double kAmplitude = 30000;
  auto sine = [f = c.frequency](int64_t i) {
    return f == 0 ? static_cast<int32_t>(kAmplitude)
                            : static_cast<int32_t>(std::lround(
                                  kAmplitude * std::sin(2 * kPi * f * i / kInputRate)));
  };
  GeneratorL source(sine);
  SamplingRateConverter conv;
  ASSERT_TRUE(conv.Init(&source, kRing, c.rate));

  const int32_t outputs = 8000;
  const std::vector<Sample> out = Convert(conv, kRing, outputs);
  Reference ref{c.up, c.down, kRing - 61, sine};

  std::vector<double> left(outputs);
  int worst = 0;
  for (int32_t m = 0; m < outputs; ++m) {
    const double y = ref.Output(m);
    const int expected = static_cast<int>(std::clamp(std::trunc(y), -32768.0, 32767.0));
    worst = std::max({worst, std::abs(out[2 * m] - expected), std::abs(out[2 * m + 1] - expected)});
    left[m] = out[2 * m];
  }
  EXPECT_LE(worst, 2) << c.what;

  // Measure only where the window lies wholly inside the signal.
  int64_t first = 0;
  while (ref.Time(first) - 31 < ref.silence) ++first;
  ASSERT_LT(first + 2000, outputs);
  double gain;
  if (c.frequency == 0) {
    double sum = 0;
    for (int32_t m = first; m < outputs; ++m) sum += left[m];
    gain = sum / (outputs - first) / kAmplitude;
  } else {
    gain = FittedAmplitude(left, ref, first, c.frequency) / kAmplitude;
  }
  EXPECT_GE(gain, c.minGain) << c.what;
  EXPECT_LE(gain, c.maxGain) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ConverterResponse,
    ::testing::Values(
        ResponseCase{44100, 331, 416, 0, 0.9999, 1.0001, "DC at 44100"},
        ResponseCase{44100, 331, 416, 5000, 0.999, 1.001, "passband 5 kHz at 44100"},
        ResponseCase{44100, 331, 416, 26000, 0, 1e-4, "stopband 26 kHz at 44100"},
        ResponseCase{48000, 45, 52, 0, 0.9999, 1.0001, "DC at 48000"},
        ResponseCase{48000, 45, 52, 15000, 0.999, 1.001, "passband 15 kHz at 48000"},
        ResponseCase{48000, 45, 52, 27000, 0, 1e-4, "stopband 27 kHz at 48000"}));

TEST(Converter, ClipsAtTheInt16Limits) {
  constexpr int32_t kRing = 512;
  GeneratorL source([](int64_t) { return 40000; }, /*invertRight=*/true);
  SamplingRateConverter conv;
  ASSERT_TRUE(conv.Init(&source, kRing, 44100));
  const std::vector<Sample> out = Convert(conv, kRing, 2000);
  // The last frames lie well inside the constant signal.
  for (int m = 1500; m < 2000; ++m) {
    ASSERT_EQ(out[2 * m], 32767) << m;
    ASSERT_EQ(out[2 * m + 1], -32768) << m;
  }
}

// Reading `up` output frames from a full ring consumes exactly `down` input frames.
TEST(Converter, ReducesTheRatioOfEachOfferedRate) {
  struct {
    uint32_t rate;
    int up, down;
  } cases[] = {
      {8000, 15, 104},   {11025, 331, 1664}, {22050, 331, 832}, {44100, 331, 416},
      {48000, 45, 52},   {55467, 326, 325},  {110934, 326, 163},
  };
  for (const auto& c : cases) {
    GeneratorL silence([](int64_t) { return 0; });
    SamplingRateConverter conv;
    constexpr int32_t kRing = 8192;
    ASSERT_TRUE(conv.Init(&silence, kRing, c.rate));
    EXPECT_EQ(conv.GetSampleRate(), c.rate);
    std::vector<Sample> out(2 * 3 * c.up);
    for (int k = 1; k <= 3; ++k) {
      const int32_t before = conv.GetFramesAvailable();
      ASSERT_EQ(conv.ReadFrames(out.data(), c.up), c.up);
      EXPECT_EQ(before - conv.GetFramesAvailable(), c.down) << c.rate << " pass " << k;
    }
  }
}

TEST(Converter, RefusesWhatWouldHangOrOverrun) {
  GeneratorL source([](int64_t) { return 1000; });
  Sample buffer[4] = {7, 7, 7, 7};
  struct {
    int32_t frames;
    uint32_t rate;
    int32_t channels;
    const char* what;
  } cases[] = {
      {1024, 0, 2, "output rate 0 would step the phase forever"},
      {61, 44100, 2, "a ring that cannot hold a filter window"},
      {0, 44100, 2, "no ring"},
      {1024, 44100, 1, "a mono source read as stereo pairs"},
  };
  for (const auto& c : cases) {
    source.channels = c.channels;
    SamplingRateConverter conv;
    EXPECT_FALSE(conv.Init(&source, c.frames, c.rate)) << c.what;
    EXPECT_EQ(conv.ReadFrames(buffer, 2), 0) << c.what;
    EXPECT_EQ(conv.Refill(100), 0) << c.what;
    EXPECT_EQ(conv.GetSampleRate(), 0u) << c.what;
    EXPECT_EQ(conv.GetChannelCount(), 0) << c.what;
  }
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[3], 7);
  EXPECT_EQ(source.calls, 0);

  SamplingRateConverter inert;
  EXPECT_TRUE(inert.Init(nullptr, 1024, 44100));
  EXPECT_EQ(inert.ReadFrames(buffer, 2), 0);
  EXPECT_EQ(inert.GetSampleRate(), 0u);
}

TEST(Converter, RingStartsWithSilenceAndKeepsUnreadFrames) {
  constexpr int32_t kRing = 1024;
  GeneratorL source([](int64_t) { return 1000; });
  SamplingRateConverter conv;
  ASSERT_TRUE(conv.Init(&source, kRing, 44100));
  EXPECT_EQ(conv.GetChannelCount(), 2);
  EXPECT_EQ(conv.GetFramesAvailable(), kRing - 61);
  EXPECT_EQ(conv.Refill(1000), 60);  // one slot always stays empty
  EXPECT_EQ(conv.GetFramesAvailable(), kRing - 1);
  EXPECT_EQ(conv.Refill(1000), 0);
  EXPECT_EQ(source.produced, 60);

  Sample out[2 * 100];
  conv.ReadFrames(out, 100);
  const int32_t consumed = kRing - 1 - conv.GetFramesAvailable();
  EXPECT_EQ(consumed, (100 * 416 + 330) / 331);  // no frame is dropped: only what the reader consumed
  EXPECT_EQ(conv.Refill(1000), consumed);

  conv.ReleaseBuffers();
  EXPECT_EQ(conv.Refill(10), 0);
  EXPECT_EQ(conv.ReadFrames(out, 10), 0);
}

// The reader runs on the output thread and never renders the sources. When the ring runs dry it
// writes silence and leaves the ring as it is; it resumes once the planned fill is back, with the
// very frames it stopped at, so the sound after the gap is what an unbroken read would give.
TEST(Converter, UnderrunLeavesTheRingAndResumesWhereItStopped) {
  constexpr int32_t kRing = 8192;
  const SamplingRateConverter::FillPlan plan{61, 500, 0, 0, 0};  // prime, resume, no hold
  auto ramp = [](int64_t i) { return static_cast<int32_t>((i * 37) % 20000); };

  GeneratorL idleSource(ramp);
  SamplingRateConverter idle;
  ASSERT_TRUE(idle.Init(&idleSource, kRing, 44100, plan));
  std::vector<Sample> out(2 * 1000, 7);
  EXPECT_EQ(idle.ReadFrames(out.data(), 1000), 1000);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](Sample v) { return v == 0; }));
  EXPECT_EQ(idleSource.calls, 0);
  EXPECT_EQ(idle.GetUnderruns(), 0) << "nothing was rendered yet: the machine is idle";
  EXPECT_EQ(idle.GetPaddedFrames(), 0);

  GeneratorL source(ramp);
  SamplingRateConverter conv;
  ASSERT_TRUE(conv.Init(&source, kRing, 44100, plan));
  std::vector<Sample> heard;
  auto read = [&](int32_t n) {
    const int64_t padded = conv.GetPaddedFrames();
    std::vector<Sample> buffer(2 * n, 7);
    EXPECT_EQ(conv.ReadFrames(buffer.data(), n), n);
    const int64_t gap = conv.GetPaddedFrames() - padded;
    for (int64_t k = n - gap; k < n; ++k) EXPECT_EQ(buffer[2 * k], 0);
    heard.insert(heard.end(), buffer.begin(), buffer.end() - 2 * gap);
    return gap;
  };
  conv.Refill(500);
  EXPECT_EQ(read(300), 0);
  EXPECT_GT(read(300), 100) << "ran dry";
  EXPECT_EQ(conv.GetUnderruns(), 1);
  const int32_t left = conv.GetFramesAvailable();
  EXPECT_LT(left, SamplingRateConverter::kWindow);
  conv.Refill(300);
  EXPECT_EQ(read(50), 50) << "below the planned fill: still silent";
  EXPECT_EQ(conv.GetFramesAvailable(), left + 300) << "nothing padded into the ring";
  conv.Refill(3000);
  EXPECT_EQ(read(400), 0);
  EXPECT_EQ(source.calls, 3) << "only the refills pulled";

  GeneratorL steadySource(ramp);
  SamplingRateConverter steady;
  ASSERT_TRUE(steady.Init(&steadySource, kRing, 44100, plan));
  steady.Refill(4000);
  std::vector<Sample> unbroken(heard.size());
  steady.ReadFrames(unbroken.data(), static_cast<int32_t>(heard.size() / 2));
  EXPECT_EQ(heard, unbroken);
}

// The hold: renders that come 0.3 % faster or slower than the reader consumes are absorbed by
// skipping or repeating single input frames, so the fill stays in its band and a steady level
// stays steady.
TEST(Converter, HoldKeepsTheFillInItsBand) {
  constexpr int32_t kRing = 16384;
  const SamplingRateConverter::FillPlan plan{3000, 3000, 1000, 400, 32768};
  for (double ratio : {1.003, 0.997}) {
    SCOPED_TRACE(ratio);
    GeneratorL source([](int64_t) { return 10000; });
    SamplingRateConverter conv;
    ASSERT_TRUE(conv.Init(&source, kRing, 44100, plan));
    std::vector<Sample> out(2 * 441);
    double owed = 0;
    int32_t lowest = kRing, highest = 0;
    std::set<Sample> levels;
    int64_t skipped = 0, repeated = 0;
    for (int step = 0; step < 6000; ++step) {  // 60 s in 10 ms steps
      owed += 554.67 * ratio;
      const int32_t n = static_cast<int32_t>(owed);
      owed -= n;
      conv.Refill(n);
      conv.ReadFrames(out.data(), 441);
      if (step == 2000) {  // settled from the prime down into the band
        skipped = conv.GetSkippedFrames();
        repeated = conv.GetRepeatedFrames();
      }
      if (step < 2000) continue;
      lowest = std::min(lowest, conv.GetFramesAvailable());
      highest = std::max(highest, conv.GetFramesAvailable());
      levels.insert(out.begin(), out.end());
    }
    EXPECT_EQ(conv.GetPaddedFrames(), 0);
    EXPECT_GE(lowest, plan.lowWater - 300);
    EXPECT_LE(highest, plan.lowWater + plan.band + 700);
    skipped = conv.GetSkippedFrames() - skipped;
    repeated = conv.GetRepeatedFrames() - repeated;
    EXPECT_GT(ratio > 1 ? skipped : repeated, 100);
    EXPECT_EQ(ratio > 1 ? repeated : skipped, 0);
    EXPECT_LE(levels.size(), 2u) << "a steady level stays steady";
  }
}

TEST(Converter, BesselI0) {
  EXPECT_EQ(SamplingRateConverter::BesselI0(0), 1.0);
  for (double x : {0.5, 2.5, 10.0}) {
    EXPECT_NEAR(SamplingRateConverter::BesselI0(x), std::cyl_bessel_i(0.0, x),
                1e-9 * std::cyl_bessel_i(0.0, x)) << x;
  }
}

}  // namespace
