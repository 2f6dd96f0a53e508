#include "display/Draw.h"

#include <gtest/gtest.h>

namespace {

TEST(Region, EmptinessFollowsTheEdges) {
  const struct {
    Region r;
    bool empty;
  } cases[] = {
      {Region::Empty(), true},
      {{0, 0, 640, 399}, false},   // a full redraw: bottom is the last row itself
      {{0, 399, 640, 399}, false}, // a single row
      {{10, 0, 10, 399}, true},    // no columns: right is exclusive
      {{0, 5, 640, 4}, true},      // top below bottom
      {{-1, -1, 0, -1}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.r.IsEmpty(), c.empty) << c.r.left << "," << c.r.top << "," << c.r.right << ","
                                      << c.r.bottom;
}

TEST(Region, WideningFromEmptyGivesTheUnion) {
  Region r = Region::Empty();
  r.Widen({128, 20, 256, 21});
  EXPECT_EQ(r.left, 128);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 256);
  EXPECT_EQ(r.bottom, 21);
  r.Widen({0, 100, 128, 399});
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 256);
  EXPECT_EQ(r.bottom, 399);
  r.Widen(Region::Empty());  // widening by nothing changes nothing
  EXPECT_EQ(r.right, 256);
  EXPECT_EQ(r.left, 0);
  r.Reset();
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(r.left, 0x7FFF);
  EXPECT_EQ(r.bottom, -1);
}

}  // namespace
