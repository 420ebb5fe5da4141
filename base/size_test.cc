/*
 * Checks ratios, rounding, alignment and text of the size types. Zero denominators are compared
 * with infinity exactly, while ratios such as 4 / 3 need a tolerant comparison.
 */
#include "base/size.h"

#include <limits>

#include "gtest/gtest.h"

namespace kelp {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SizeTest, RatiosAreInfiniteForZeroDenominator) {
  EXPECT_EQ(Size({0, 5}).AspectRatio(), 0.0f);
  EXPECT_EQ(Size({5, 0}).AspectRatio(), kInf);
  EXPECT_EQ(Size({5, 0}).InverseAspectRatio(), 0.0f);
  EXPECT_EQ(Size({0, 5}).InverseAspectRatio(), kInf);
  EXPECT_FLOAT_EQ(Size({640, 480}).AspectRatio(), 4.0f / 3.0f);
  EXPECT_EQ(FloatSize({1.0f, 0.0f}).AspectRatio(), kInf);
}

TEST(SizeTest, ScaleByRoundsHalvesAwayFromZero) {
  struct Case {
    Size in;
    float scale;
    Size out;
  };
  const Case cases[] = {
      {{3, 5}, 0.5f, {2, 3}},      // 1.5 -> 2, 2.5 -> 3
      {{-3, -5}, 0.5f, {-2, -3}},  // -1.5 -> -2, -2.5 -> -3
      {{640, 480}, 0.25f, {160, 120}},
      {{7, 9}, 1.0f / 3.0f, {2, 3}},
  };
  // Runs each case through the in-place and the copying method, which must agree. In the last one
  // 7 / 3 = 2.33 rounds down to 2 and 9 / 3 gives 3.
  for (const Case& c : cases) {
    Size s = c.in;
    s.ScaleBy(c.scale);
    // Equals returns only a bool, so the sizes are printed to show what differed.
    EXPECT_TRUE(s.Equals(c.out)) << c.in.ToString() << " * " << c.scale << " = " << s.ToString();
    EXPECT_TRUE(c.in.ScaledBy(c.scale).Equals(c.out));
  }
}

TEST(SizeTest, ToStringAndAlignment) {
  EXPECT_EQ(Size({640, 480}).ToString(), "640x480");
  EXPECT_EQ(Size({-1, 0}).ToString(), "-1x0");
  // 17 rises to the next multiple of 16, while 32 is already a multiple of 8 and stays.
  EXPECT_TRUE(Size({17, 32}).AlignedUp(16, 8).Equals({32, 32}));
  EXPECT_EQ(Size({3, 4}).Area(), 12);
  EXPECT_FLOAT_EQ(Size({3, 4}).Diagonal(), 5.0f);
}

}  // namespace
}  // namespace kelp
