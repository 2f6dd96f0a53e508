#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeDrawTarget.h"
#include "framework/Config.h"
#include "machine/Memory.h"
#include "machine/PC88.h"
#include "win/ScreenDraw.h"

namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

// A screenshot read back: the colour-table position and the colour of each pixel.
struct DecodedBmp {
  explicit DecodedBmp(const std::vector<uint8_t>& b) : bytes(b) {}
  int Position(int x, int y) const {  // frame coordinates, row 0 on top
    const uint8_t pair = bytes[118 + size_t(399 - y) * 320 + x / 2];
    return x % 2 == 0 ? pair >> 4 : pair & 0x0F;
  }
  QRgb Colour(int x, int y) const {
    const size_t entry = 54 + size_t(Position(x, y)) * 4;
    return qRgb(bytes[entry + 2], bytes[entry + 1], bytes[entry]);
  }
  const std::vector<uint8_t>& bytes;
};

class BmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(draw.AttachWindow(&target));
    draw.Resize(640, 400);
    draw.SetDisplayMode(false, true);
    ASSERT_TRUE(draw.Init(640, 400, 8));
  }
  // Fills rows of the frame with indices, publishing colours for 64..207.
  void Render(const std::vector<PaletteEntry>& colours, uint8_t (*pixel)(int x, int y)) {
    uint8_t* image = nullptr;
    int32_t pitch = 0;
    ASSERT_TRUE(draw.Lock(&image, &pitch));
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 640; ++x) image[y * pitch + x] = pixel(x, y);
    draw.SetPalette(64, unsigned(colours.size()), colours.data());
    draw.Unlock();
  }
  std::vector<uint8_t> Capture() {
    std::vector<uint8_t> bmp(ScreenDraw::kBmpSize, 0xCC);
    EXPECT_EQ(draw.CaptureBmp(bmp.data(), uint32_t(bmp.size())), ScreenDraw::kBmpSize);
    return bmp;
  }

  FakeDrawTarget target;
  ScreenDraw draw;
};

TEST_F(BmpTest, HeaderFieldsAreThoseOfA4BitBottomUpImage) {
  Render(std::vector<PaletteEntry>(144, {0, 0, 0, 0}), [](int, int) { return uint8_t(0x40); });
  const std::vector<uint8_t> b = Capture();
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  const struct {
    size_t offset;
    int size;
    uint32_t value;
    const char* field;
  } fields[] = {
      {2, 4, 128118, "file size"}, {6, 4, 0, "reserved"},     {10, 4, 118, "pixel offset"},
      {14, 4, 40, "header size"},  {18, 4, 640, "width"},      {22, 4, 400, "height"},
      {26, 2, 1, "planes"},        {28, 2, 4, "bits"},         {30, 4, 0, "compression"},
      {34, 4, 0, "image size"},    {38, 4, 0, "x resolution"}, {42, 4, 0, "y resolution"},
      {46, 4, 16, "colours used"}, {50, 4, 1, "important colours"},
  };
  for (const auto& f : fields)
    EXPECT_EQ(f.size == 4 ? Get32(b, f.offset) : Get16(b, f.offset), f.value) << f.field;
}

TEST_F(BmpTest, SmallerBufferIsRefusedUntouched) {
  std::vector<uint8_t> bmp(ScreenDraw::kBmpSize - 1, 0xCC);
  EXPECT_EQ(draw.CaptureBmp(bmp.data(), uint32_t(bmp.size())), 0u);
  EXPECT_EQ(std::count(bmp.begin(), bmp.end(), 0xCC), ptrdiff_t(bmp.size()));
  EXPECT_EQ(draw.CaptureBmp(nullptr, ScreenDraw::kBmpSize), 0u);
}

TEST_F(BmpTest, FirstFifteenDistinctColoursAreKeptAndTheRestShowBlack) {
  std::vector<PaletteEntry> colours(144);
  for (int i = 0; i < 144; ++i) colours[i] = {uint8_t(i + 1), uint8_t(2 * i), uint8_t(255 - i), 0};
  // Each column band shows one index: 64 + x / 4 covers 64..223, row 0 differs from row 399.
  Render(colours, [](int x, int y) { return uint8_t(y == 0 ? 0x40 : 64 + x / 4 % 144); });
  const std::vector<uint8_t> b = Capture();
  EXPECT_EQ(Get32(b, 50), 15u);
  for (int p = 0; p < 15; ++p) {
    EXPECT_EQ(b[54 + 4 * p + 2], p + 1) << "red of position " << p;
    EXPECT_EQ(b[54 + 4 * p + 1], 2 * p);
    EXPECT_EQ(b[54 + 4 * p + 0], 255 - p);
    EXPECT_EQ(b[54 + 4 * p + 3], 0);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[54 + 60 + i], 0) << "position 15 stays black";
  const DecodedBmp bmp(b);
  EXPECT_EQ(bmp.Position(0, 1), 0);    // index 64, high nibble of the row's first byte
  EXPECT_EQ(bmp.Position(4, 1), 1);    // index 65
  EXPECT_EQ(bmp.Position(56, 1), 14);  // index 78, the 15th colour
  EXPECT_EQ(bmp.Position(60, 1), 15);  // index 79, one too many
  EXPECT_EQ(bmp.Position(4, 0), 0);    // the top row holds index 64 everywhere
  EXPECT_EQ(b[118], 0x00);             // the file's first row is the frame's bottom row...
  EXPECT_EQ(b[118 + 2], 0x11);         // ...with index 65 at x = 4, 5
  EXPECT_EQ(b[118 + 399 * 320 + 2], 0x00);  // and its last row the top one
}

TEST_F(BmpTest, OneColourGivesOnePositionAndZeroPixels) {
  Render(std::vector<PaletteEntry>(144, {40, 50, 60, 99}),  // the fourth byte is not a colour
         [](int x, int y) { return uint8_t(64 + (x + y) % 144); });
  const std::vector<uint8_t> b = Capture();
  EXPECT_EQ(Get32(b, 50), 1u);
  EXPECT_EQ(b[54], 60);
  EXPECT_EQ(b[55], 50);
  EXPECT_EQ(b[56], 40);
  EXPECT_EQ(b[57], 0);
  EXPECT_EQ(std::count(b.begin() + 118, b.end(), 0), 128000);
}

// The demo booted on a ScreenDraw, as the program shows it.
TEST(DemoScreenshot, DecodesToThePresentedPicture) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvolin-bmpXXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  const std::string built = std::string(TARVOLIN_BUILD_DIR) + "/testroms/";
  std::filesystem::copy_file(built + "demo.rom", folder + "/n88.rom");
  std::filesystem::copy_file(built + "FONT.ROM", folder + "/FONT.ROM");

  FakeDrawTarget target;
  ScreenDraw draw;
  ASSERT_TRUE(draw.AttachWindow(&target));
  draw.Resize(640, 400);
  draw.SetDisplayMode(false, true);
  {
    CPC pc;
    ASSERT_TRUE(pc.Init(&draw, nullptr, nullptr, folder));
    Config config{};
    InitConfig(&config);
    pc.Configure(config);
    pc.Reset();
    for (int i = 0; i < 300 && pc.GetMemory()->ram[0x8FFF] != 0xA5; ++i) {
      pc.Run(pc.GetFrameTicks(), 40, 40);
      pc.RenderFrame(false);
    }
    ASSERT_EQ(pc.GetMemory()->ram[0x8FFF], 0xA5);
    for (int i = 0; i < 4; ++i) {
      pc.Run(pc.GetFrameTicks(), 40, 40);
      pc.RenderFrame(false);
    }
    std::filesystem::remove_all(folder);

    std::vector<uint8_t> b(ScreenDraw::kBmpSize);
    ASSERT_EQ(draw.CaptureBmp(b.data(), uint32_t(b.size())), ScreenDraw::kBmpSize);
    ASSERT_EQ(Get32(b, 2), 128118u);
    ASSERT_FALSE(target.last.isNull());
    const DecodedBmp bmp(b);
    const QImage& shown = target.last;
    int mismatches = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 640; ++x) mismatches += bmp.Colour(x, y) != shown.pixel(x, y);
    EXPECT_EQ(mismatches, 0);

    // The title "Tarvolin demo" on text row 1 from column 33 has dots; the line under the
    // texts (row 5) is dashes; the space at the end of row 1 has none.
    const QRgb background = bmp.Colour(639, 399 - 8);
    auto lit = [&](int col, int row) {
      int n = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) n += bmp.Colour(8 * col + x, 16 * row + y) != background;
      return n;
    };
    EXPECT_GT(lit(33, 1), 0);  // T
    EXPECT_GT(lit(45, 1), 0);  // o
    EXPECT_EQ(lit(41, 1), 0);  // the blank between the words
    EXPECT_EQ(lit(79, 1), 0);
    EXPECT_GT(lit(0, 5), 0);
    EXPECT_GT(Get32(b, 50), 1u);  // text and background at least
  }
}

}  // namespace
