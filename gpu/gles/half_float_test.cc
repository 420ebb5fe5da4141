/*
 * Checks the half-float conversions in two ways: a table of values at the rounding and range
 * borders for FloatToHalf, and a round trip over the finite halves that ties HalfToFloat to it.
 */
#include "gpu/gles/half_float.h"

#include <cmath>
#include <limits>

#include "gtest/gtest.h"

namespace kelp::gles {
namespace {

TEST(HalfFloatTest, RoundsToNearestWithTiesAwayFromZero) {
  // Worked row: 1 + 2^-11 has mantissa 0x1000, exactly half of the 13 dropped bits, so it rounds
  // up to 0x3c01; one float step lower leaves 0x0fff and gives 0x3c00.
  const struct {
    float value;
    uint16_t half;
  } cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3c00},
      {-2.5f, 0xc100},
      {65504.0f, 0x7bff},
      // Midway between 65504 and the next step (65536): away from zero, to infinity.
      {65520.0f, 0x7c00},
      {-65520.0f, 0xfc00},
      {std::nextafter(65520.0f, 0.0f), 0x7bff},
      // 1 + 2^-11 is a tie between 1 and 1 + 2^-10.
      {1.0f + std::ldexp(1.0f, -11), 0x3c01},
      {1.0f + std::ldexp(1.0f, -11) - std::ldexp(1.0f, -23), 0x3c00},
      {1e10f, 0x7c00},
      // Smallest normal, largest subnormal, smallest subnormal and the ties around them.
      {std::ldexp(1.0f, -14), 0x0400},
      {std::ldexp(1023.0f, -24), 0x03ff},
      {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0001},
      {std::ldexp(1.0f, -26), 0x0000},
      {std::ldexp(3.0f, -25), 0x0002},
      {std::ldexp(2047.0f, -25), 0x0400},
      {std::numeric_limits<float>::infinity(), 0x7c00},
      {-std::numeric_limits<float>::infinity(), 0xfc00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
  }
  const uint16_t nan = FloatToHalf(std::numeric_limits<float>::quiet_NaN());
  // A NaN has all exponent bits set and a nonzero mantissa; the exact payload is left open.
  EXPECT_EQ(nan & 0x7c00, 0x7c00);
  EXPECT_NE(nan & 0x03ff, 0);
}

TEST(HalfFloatTest, EveryFiniteHalfRoundTrips) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    // Skips infinities and NaNs: FloatToHalf folds NaN payloads into one, so they would not
    // round-trip.
    if ((h & 0x7c00) == 0x7c00) continue;
    ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h) << h;
  }
  EXPECT_EQ(HalfToFloat(0x3555), 0x1.554p-2f);
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
}

}  // namespace
}  // namespace kelp::gles
