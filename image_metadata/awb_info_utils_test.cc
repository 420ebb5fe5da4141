/*
 * Checks with hand-computed numbers how four-gain and three-gain records collapse to RGB and how
 * the gains enter the matrix.
 */
#include "image_metadata/awb_info_utils.h"

#include "gtest/gtest.h"

namespace kelp {
namespace {

TEST(AwbInfoTest, GainsAndMatrix) {
  AwbInfo awb{{2.0f, 1.0f, 1.2f, 1.5f}, {}, WhiteBalanceMethod::kVendor};
  awb.SetIdentityRgbToRgb();
  float rgb[3];
  awb.GetWbGainsRgb(rgb);
  EXPECT_FLOAT_EQ(rgb[1], 1.1f);
  EXPECT_EQ(rgb[2], 1.5f);
  EXPECT_TRUE(awb.IsValid());
  AwbInfo three{{2.0f, 1.0f, 1.5f, 0.0f}, {}, WhiteBalanceMethod::kKelp};
  three.GetWbGainsRgb(rgb);
  EXPECT_EQ(rgb[1], 1.0f);
  EXPECT_EQ(rgb[2], 1.5f);
  EXPECT_FALSE(three.IsValid());

  awb.rgb2rgb[1] = 0.5f;  // Row 0 mixes in green after the gains.
  const ColorMatrix m = ApplyAwb(awb);
  EXPECT_FLOAT_EQ(m.at(0, 0), 2.0f);
  // The gains scale columns: 0.5 * 1.1 = 0.55. Gains applied after the correction would scale row
  // 0 instead and give 0.5 * 2 = 1.
  EXPECT_FLOAT_EQ(m.at(0, 1), 0.55f);
  EXPECT_FLOAT_EQ(m.at(2, 2), 1.5f);
}

}  // namespace
}  // namespace kelp
