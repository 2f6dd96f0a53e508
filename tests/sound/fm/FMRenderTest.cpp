// The rendered output of a long, busy register sequence, compared bit for bit with the output of
// the plain per-operator, sample-by-sample mixing that the chip's fast paths replace. The
// checksums were taken from that mixing; any change in a sample changes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../platform/TempDir.h"
#include "Measure.h"
#include "sound/fm/OPN.h"
#include "sound/fm/SSG.h"

namespace {

using fmtest::kRate;

// A small deterministic generator, so that the sequence is the same on every run and host.
struct Random {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

struct Digest {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
  uint64_t sounding = 0;                    // frames with a non-zero side
  void Add(const std::vector<int32_t>& buf) {
    for (size_t i = 0; i < buf.size(); i += 2) {
      for (size_t s = 0; s < 2; ++s) {
        const auto v = static_cast<uint32_t>(buf[i + s]);
        for (int b = 0; b < 4; ++b) {
          hash ^= (v >> (8 * b)) & 0xFF;
          hash *= 1099511628211ull;
        }
      }
      if (buf[i] || buf[i + 1]) ++sounding;
    }
  }
};

// A new voice on channel n (0-5): random operator parameters with audible carriers, a random
// connection, feedback, pan and LFO sensitivity, a random pitch.
template <typename Chip>
void Patch(Chip& chip, Random& rnd, uint32_t n) {
  const uint32_t bank = n >= 3 ? 0x100 : 0;
  const uint32_t c = n % 3;
  for (uint32_t slot = 0; slot < 16; slot += 4) {
    const uint32_t a = bank + slot + c;
    chip.WriteRegister(a + 0x30, rnd.Below(128));
    chip.WriteRegister(a + 0x40, rnd.Below(48));
    chip.WriteRegister(a + 0x50, (rnd.Next() & 0xDF) | 0x10);      // AR 16-31
    chip.WriteRegister(a + 0x60, rnd.Next() & 0x9F);
    chip.WriteRegister(a + 0x70, rnd.Below(4) ? 0 : rnd.Below(32));  // mostly held
    chip.WriteRegister(a + 0x80, rnd.Next() & 0xFF);
    chip.WriteRegister(a + 0x90, rnd.Below(6) ? 0 : 8 | rnd.Below(8));  // now and then SSG-EG
  }
  chip.WriteRegister(bank + 0xB0 + c, rnd.Below(64));
  chip.WriteRegister(bank + 0xB4 + c, (rnd.Next() & 0xF7) | (rnd.Below(5) ? 0xC0 : 0));
  chip.WriteRegister(bank + 0xA4 + c, rnd.Below(64));
  chip.WriteRegister(bank + 0xA0 + c, rnd.Below(256));
}

template <typename Chip>
void Key(Chip& chip, uint32_t n, uint32_t slots) {
  chip.WriteRegister(0x28, slots << 4 | (n >= 3 ? 4 : 0) | n % 3);
}

// Renders the sequence in blocks of random sizes, changing voices, keys, the LFO, the mute mask
// and the channel-3 mode (special frequencies, CSM keyed by timer A) between blocks.
template <typename Chip>
Digest Play(Chip& chip, uint32_t channels, bool lfo, uint32_t seed) {
  Random rnd{seed};
  chip.WriteRegister(0x29, 0x9F);
  chip.WriteRegister(0x24, 0xF0);  // timer A: 64 steps, about 1.2 ms
  for (uint32_t n = 0; n < channels; ++n) {
    Patch(chip, rnd, n);
    Key(chip, n, 15);
  }
  if (lfo) chip.WriteRegister(0x22, 0x0D);
  Digest digest;
  for (int block = 0; block < 2000; ++block) {
    switch (rnd.Below(12)) {
      case 0: case 1: {  // a new note on one channel
        const uint32_t n = rnd.Below(channels);
        Key(chip, n, 0);
        Patch(chip, rnd, n);
        Key(chip, n, 15);
        break;
      }
      case 2: Key(chip, rnd.Below(channels), rnd.Below(16)); break;  // some operators off or on
      case 3: chip.WriteRegister(0x22, lfo ? 8 | rnd.Below(8) : 0); break;
      case 4: {
        const uint32_t modes[4] = {0x00, 0x00, 0x40, 0x85};
        chip.WriteRegister(0x27, modes[rnd.Below(4)]);
        break;
      }
      case 5: chip.WriteRegister(0xA9 + rnd.Below(2), rnd.Below(256)); break;
      case 6: chip.SetMuteMask(rnd.Below(4) ? 0 : 1u << rnd.Below(channels)); break;
      case 7: chip.WriteRegister(0x29, rnd.Below(4) ? 0x9F : 0x1F); break;  // channels 4-6 on/off
      default: break;
    }
    const int32_t frames = 1 + static_cast<int32_t>(rnd.Below(1500));
    digest.Add(fmtest::Render(chip, frames));
    chip.AdvanceTimers(static_cast<uint32_t>(frames * 1000000ull / kRate));
  }
  return digest;
}

struct Reference {
  const char* what;
  bool sixChannels;
  bool lfo;
  uint32_t seed;
  uint64_t hash;
};

TEST(FMRender, BusySequencesRenderTheReferenceSamples) {
  const Reference cases[] = {
      {"six channels", true, false, 0x1234567, 0x9935a145f7f4e8e0ull},
      {"six channels with LFO", true, true, 0x89ABCDE, 0x43f5f290036d2b56ull},
      {"three-channel chip", false, false, 0x2468ACE, 0xcff7ca7a8b77910bull},
  };
  for (const Reference& c : cases) {
    Digest d;
    if (c.sixChannels) {
      FM::OPNA chip;
      ASSERT_TRUE(chip.Init(7987200, kRate, false, "/nonexistent/"));
      d = Play(chip, 6, c.lfo, c.seed);
    } else {
      FM::OPN chip;
      ASSERT_TRUE(chip.Init(3993600, kRate));
      d = Play(chip, 3, false, c.seed);
    }
    EXPECT_GT(d.sounding, 1000000u) << c.what;  // the sequence really sounds
    EXPECT_EQ(d.hash, c.hash) << c.what << ": 0x" << std::hex << d.hash;
  }
}

// The SSG alone: random tones, noise, volumes and envelope shapes, with and without the
// envelope driving a channel, and now and then a muted channel.
TEST(FMRender, SsgSequenceRendersTheReferenceSamples) {
  FM::SSG ssg;
  ssg.SetClock(998400, kRate);
  Random rnd{0x5A5A5A5};
  Digest d;
  for (int block = 0; block < 3000; ++block) {
    for (uint32_t writes = rnd.Below(4); writes > 0; --writes) {
      const uint32_t r = rnd.Below(14);
      uint32_t v = rnd.Below(256);
      if (r == 1 || r == 3 || r == 5) v &= rnd.Below(2) ? 0x0F : 0x00;  // mostly audible pitches
      if (r >= 8 && r <= 10) v &= 0x1F;
      if (r == 7) v = (0x38 & rnd.Next()) | (rnd.Below(3) ? 0 : 7 & rnd.Next());
      ssg.WriteRegister(r, v);
    }
    if (rnd.Below(20) == 0) ssg.SetMuteMask(rnd.Below(8));
    d.Add(fmtest::Render(ssg, 1 + static_cast<int32_t>(rnd.Below(800))));
  }
  EXPECT_GT(d.sounding, 500000u);
  EXPECT_EQ(d.hash, 0x0cfb0ee7b0386c67ull) << "0x" << std::hex << d.hash;
}

// The rhythm section alone: six instruments of different lengths and rates, keyed, stopped,
// panned, levelled and muted at random.
TEST(FMRender, RhythmSequenceRendersTheReferenceSamples) {
  TempDir folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string dir = folder.path + "/";
  Random rnd{0x3C3C3C3};
  const char* names[6] = {"BD", "SD", "TOP", "HH", "TOM", "RIM"};
  for (int n = 0; n < 6; ++n) {
    const uint32_t samples = 3000 + 4000 * static_cast<uint32_t>(n);
    const uint32_t rate = n % 2 ? 44100 : 22050;
    std::vector<uint8_t> f;
    auto u32 = [&f](uint32_t v) {
      for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&f](uint32_t v) {
      f.push_back(static_cast<uint8_t>(v));
      f.push_back(static_cast<uint8_t>(v >> 8));
    };
    f.insert(f.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    u32(samples * 2);
    for (uint32_t i = 0; i < samples; ++i) u16(rnd.Below(65536));
    std::FILE* out = std::fopen((dir + "2608_" + names[n] + ".WAV").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
  }
  FM::OPNA chip;
  ASSERT_TRUE(chip.Init(7987200, kRate, false, dir.c_str()));
  Digest d;
  for (int block = 0; block < 2000; ++block) {
    switch (rnd.Below(8)) {
      case 0: case 1: chip.WriteRegister(0x10, rnd.Below(64)); break;         // key
      case 2: chip.WriteRegister(0x10, 0x80 | rnd.Below(64)); break;          // stop
      case 3: chip.WriteRegister(0x18 + rnd.Below(6), rnd.Below(256)); break;  // pan, level
      case 4: chip.WriteRegister(0x11, rnd.Below(64)); break;
      case 5: chip.SetMuteMask(rnd.Below(3) ? 0 : 1u << (10 + rnd.Below(6))); break;
      default: break;
    }
    d.Add(fmtest::Render(chip, 1 + static_cast<int32_t>(rnd.Below(1500))));
  }
  EXPECT_GT(d.sounding, 500000u);
  EXPECT_EQ(d.hash, 0xdd93b06296705aabull) << "0x" << std::hex << d.hash;
}

}  // namespace
