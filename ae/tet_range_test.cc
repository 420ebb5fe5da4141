/*
 * Pins how ranges treat inverted bounds, disjoint intervals and inclusive limits, and what the
 * TetRangeSpec factories store.
 */
#include "ae/tet_range.h"

#include "gtest/gtest.h"

namespace kelp {
namespace {

TEST(TetRangeTest, ClampContainsIntersect) {
  const TetRange inverted{5, 2};
  EXPECT_EQ(inverted.Clamp(3), 5);  // The lower bound wins.
  EXPECT_FALSE(inverted.IsValid());
  // The larger minimum and the smaller maximum are kept, so ranges that do not meet give an
  // inverted result.
  const TetRange r = TetRange{1, 4}.Intersect({5, 9});
  EXPECT_EQ(r, (TetRange{5, 4}));
  EXPECT_FALSE(r.IsValid());
  EXPECT_TRUE((TetRange{0.1f, 1000}).Contains(1000));
  EXPECT_FALSE((TetRange{0, 10}).IsValid());
  EXPECT_EQ((TetRange{0.5f, 2}).ToString(), "[0.500000..2.000000]");
}

TEST(TetRangeSpecTest, Factories) {
  const TetRangeSpec device = TetRangeSpec::DeviceRange();
  EXPECT_EQ(device.mode(), TetRangeSpec::kDeviceRange);
  EXPECT_EQ(device.constant_range(), (TetRange{0, 0}));
  EXPECT_TRUE(device.re_exposure_options().allow_safe_underexposure);
  // Both gains are zero here, and validity requires them to be positive.
  EXPECT_FALSE(device.re_exposure_options().IsValid());
  EXPECT_EQ(TetRangeSpec::ConstantRange({1, 2}).constant_range(), (TetRange{1, 2}));
  const TetRangeSpec re = TetRangeSpec::ForReExposure({false, 4, 16});
  EXPECT_EQ(re.mode(), TetRangeSpec::kReExposure);
  EXPECT_TRUE(re.re_exposure_options().IsValid());
}

}  // namespace
}  // namespace kelp
