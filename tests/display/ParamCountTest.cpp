// A guest that reads port 51h without end must not wrap the parameter count back into the
// reset command's parameters (4 x 2^30 reads: labelled long).
#include <gtest/gtest.h>

#include "TextFixture.h"

using namespace displaytest;

namespace {

class CrtcParamCount : public TextFixture {};

TEST_F(CrtcParamCount, EndlessReadsSaturate) {
  Command(0x00);  // reset: the reads feed parameters 1-5 with 0, then nothing
  for (uint64_t i = 0; i < (uint64_t{1} << 32) + 1; ++i) CRTC::ReadParameter(&crtc, 0x51);
  const int32_t ticks = crtc.GetFrameTicks();
  EXPECT_EQ(ticks, (1 + 1) * 4) << "1 row of 4 ticks, 1 retrace row";
  Param(0x3F);  // would be parameter 2, 64 rows, had the count wrapped
  EXPECT_EQ(crtc.GetFrameTicks(), ticks);
  uint8_t block[21];
  crtc.StoreState(block);
  EXPECT_EQ(block[2], 255);
}

}  // namespace
