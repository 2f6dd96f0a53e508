// Font files: the load order, the missing-font failure, short files and the alternative font.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TextFixture.h"
#include "framework/Config.h"
#include "framework/Error.h"

using namespace displaytest;

namespace {

class CrtcFonts : public TextFixture {
 protected:
  void SetUp() override {}
  // The glyph row 0 of character ch as the frame shows it: bit 7 the leftmost dot.
  int ShownRow(uint8_t ch) {
    for (int r = 0; r < 25; ++r) {
      std::memset(Row(r), 0, 80);
      SetPairs(r, {});
    }
    Row(0)[0] = ch;
    RunFrame();
    RunFrame(true);
    int bits = 0;
    for (int x = 0; x < 8; ++x) bits |= (Pixel(x, 0) & 0x08) ? 0x80 >> x : 0;
    return bits;
  }
};

std::vector<uint8_t> Filled(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

TEST_F(CrtcFonts, LoadOrderAndFailures) {
  std::vector<uint8_t> kanji(0x2000, 0x00);
  for (int i = 0; i < 0x800; ++i) kanji[0x1000 + i] = 0x3C;  // every glyph row 3Ch
  std::vector<uint8_t> shortFont(100, 0xFF);                 // characters 00h-0Bh, part of 0Ch
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    bool ok;
    uint8_t ch;
    int row;  // glyph row 0 of ch on the screen
  } cases[] = {
      {"no font at all", {}, false, 0, 0},
      {"an alternative font alone is not enough", {{"FONT80SR.ROM", Filled(0x2000, 0x81)}}, false, 0, 0},
      {"FONT.ROM", {{"FONT.ROM", TestFont()}}, true, 0x41, 0x41},
      {"FONT.ROM before KANJI1.ROM", {{"FONT.ROM", TestFont()}, {"KANJI1.ROM", kanji}}, true, 0x41, 0x41},
      {"KANJI1.ROM at 1000h", {{"KANJI1.ROM", kanji}}, true, 0x41, 0x3C},
      {"a short FONT.ROM: read part", {{"FONT.ROM", shortFont}}, true, 0x01, 0xFF},
      {"a short FONT.ROM: the rest blank", {{"FONT.ROM", shortFont}}, true, 0x41, 0x00},
      {"a short KANJI1.ROM: blank", {{"KANJI1.ROM", Filled(0x1010, 0xFF)}}, true, 0x41, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"FONT.ROM", "KANJI1.ROM", "FONT80SR.ROM"}) RemoveRom(name);
    for (const auto& [name, bytes] : c.files) WriteRom(name, bytes);
    auto local = std::make_unique<CRTC>(DeviceID("CRTC"));
    Error::Set(Error::ErrorUnknown);
    const bool ok = local->Init(&bus, &sched, &dma, nullptr, RomDir());
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(Error::Get(), Error::ErrorFontMissing);
      continue;
    }
    target = local.get();
    sched = FakeScheduler();
    Boot();
    Program80x25(true);
    EXPECT_EQ(ShownRow(c.ch), c.row);
    target = &crtc;
  }
}

// What the user is told: a missing font names the files and the folder looked in; a short
// font is loaded, with a warning that names it and its size; a whole one says nothing.
TEST_F(CrtcFonts, MissingAndShortFontsAreNamed) {
  const std::string folder = RomDir().string();
  const struct {
    const char* name;
    size_t size;
    bool ok;
    const char* warning;  // part of the stderr text, nullptr for none
  } cases[] = {
      {nullptr, 0, false, nullptr},
      {"FONT.ROM", 0, true, "FONT.ROM has 0 bytes, expected 2048"},
      {"FONT.ROM", 100, true, "FONT.ROM has 100 bytes, expected 2048"},
      {"KANJI1.ROM", 0x1010, true, "KANJI1.ROM has 4112 bytes, expected 6144"},
      {"FONT.ROM", 0x800, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "none");
    for (const char* name : {"FONT.ROM", "KANJI1.ROM", "FONT80SR.ROM"}) RemoveRom(name);
    if (c.name) WriteRom(c.name, Filled(c.size, 0xFF));
    auto local = std::make_unique<CRTC>(DeviceID("CRTC"));
    ::testing::internal::CaptureStderr();
    const bool ok = local->Init(&bus, &sched, &dma, nullptr, RomDir());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_NE(Error::GetDetail().find("FONT.ROM"), std::string::npos) << Error::GetDetail();
      EXPECT_NE(Error::GetDetail().find(folder), std::string::npos) << Error::GetDetail();
    }
    if (c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
      EXPECT_NE(err.find(folder), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(CrtcFonts, AlternativeFontBanksOnlyWithBASICMode0) {
  std::vector<uint8_t> alt(0x2000);
  for (int i = 0; i < 0x800; ++i) alt[i] = 0x18;           // bank 0
  for (int i = 0x800; i < 0x1000; ++i) alt[i] = 0x24;      // bank 1
  WriteRom("FONT.ROM", TestFont());
  WriteRom("FONT80SR.ROM", alt);
  Boot();
  Config config{};
  config.BASICMode = 0x20;
  crtc.Configure(config);
  CRTC::Reset(&crtc, 0x108, 0);
  Program80x25(true);
  EXPECT_EQ(ShownRow(0x41), 0x41) << "BASICMode 20h: the ROM font";
  CRTC::SelectFontBank(&crtc, 0x33, 0x10);
  EXPECT_EQ(ShownRow(0x41), 0x41) << "bank switching needs the alternative font allowed";

  config.BASICMode = 0;
  crtc.Configure(config);
  CRTC::Reset(&crtc, 0x108, 0);
  Program80x25(true);
  EXPECT_EQ(ShownRow(0x41), 0x18) << "bank 0 for 00h-DFh";
  EXPECT_EQ(ShownRow(0xE1), 0xE1) << "E0h-FFh from the ROM font";
  CRTC::SelectFontBank(&crtc, 0x33, 0x10);
  EXPECT_EQ(ShownRow(0x41), 0x24) << "bank 1";
  EXPECT_EQ(ShownRow(0xE1), 0x24) << "a bank switch replaces all 256 glyphs";
}

}  // namespace
