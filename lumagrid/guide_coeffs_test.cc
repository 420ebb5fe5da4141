/*
 * Pins curve evaluation, table sampling, buffer copying and matrix conversion to concrete numbers.
 * The guides come from the default message, edited where a case needs it, and pass through
 * GuideCoeffsFromProtoMessage before they are evaluated or inspected. Curve values are checked
 * against literals, while the folded table is checked against EvaluateSlopesAndShifts, so the
 * second check leans on the first.
 */
#include "lumagrid/guide_coeffs.h"

#include <string>
#include <vector>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "lumagrid/testing/bundles.h"

namespace lumagrid {
namespace {

using ::testing::HasSubstr;

TEST(GuideCoeffsTest, DefaultCurveValues) {
  const GuideCoeffs coeffs = GuideCoeffsFromProtoMessage(testing::DefaultGuide());
  ASSERT_TRUE(coeffs.IsValid());
  EXPECT_EQ(coeffs.LutChannels(), 1);
  EXPECT_EQ(coeffs.LutBins(), 16);
  // The lowest knot is at -0.0162316, so at -0.02 every max(x - shift, 0) is zero and the sum is
  // exactly 0. At 0 just that knot counts: 0.0162316 * 2.25449 = 0.0366.
  EXPECT_EQ(EvaluateSlopesAndShifts(coeffs, -0.02f, 0), 0.0f);
  EXPECT_NEAR(EvaluateSlopesAndShifts(coeffs, 0.0f, 0), 0.0366f, 1e-4f);
  EXPECT_NEAR(EvaluateSlopesAndShifts(coeffs, 0.5f, 0), 0.4218f, 1e-4f);
  EXPECT_NEAR(EvaluateSlopesAndShifts(coeffs, 1.0f, 0), 0.5131f, 1e-4f);
  // Beyond the last knot the slope is the sum of all slopes.
  const float step =
      EvaluateSlopesAndShifts(coeffs, 3.0f, 0) - EvaluateSlopesAndShifts(coeffs, 2.0f, 0);
  EXPECT_NEAR(step, 0.2534827f, 1e-5f);
}

TEST(GuideCoeffsTest, LutFoldsOnlyAOneChannelTwoElementMix) {
  GuideCoeffsProto proto = testing::DefaultGuide();
  *proto.mutable_mix_matrix() = testing::Matrix(1, 2, {2.0f, 0.5f});
  const GuideCoeffs folded = GuideCoeffsFromProtoMessage(proto);
  const GuideCurvesLookupTable lut = ConvertToLut(folded, -4, 8, 1024);
  EXPECT_EQ(lut.mix_matrix.data(), nullptr);
  EXPECT_FLOAT_EQ(lut.BinCenter(0), -4 + 4.0f / 1024);
  EXPECT_FLOAT_EQ(lut.BinCenter(1023), 4 - 4.0f / 1024);
  // Bin 600 is centred at -4 + 600.5 / 128 = 0.6914, where the curve is not zero, so both the gain
  // 2 and the offset 0.5 show in the sample.
  EXPECT_FLOAT_EQ(lut.samples(600, 0),
                  2.0f * EvaluateSlopesAndShifts(folded, lut.BinCenter(600), 0) + 0.5f);

  *proto.mutable_mix_matrix() = testing::Matrix(1, 4, {1, 0, 0, 0});
  // One channel alone does not allow folding: with four mix elements the matrix has to survive in
  // the table.
  const GuideCurvesLookupTable unfolded =
      ConvertToLut(GuideCoeffsFromProtoMessage(proto), -4, 8, 16);
  ASSERT_NE(unfolded.mix_matrix.data(), nullptr);
  EXPECT_EQ(unfolded.mix_matrix.dim(1).extent(), 4);
  EXPECT_EQ(unfolded.num_samples(), 16);
  EXPECT_FLOAT_EQ(unfolded.BinSize(), 0.5f);
}

TEST(GuideCoeffsTest, CopiesAreDeepAndInvalidCopiesEmpty) {
  GuideCoeffs original = GuideCoeffsFromProtoMessage(testing::DefaultGuide());
  const GuideCoeffs copy = original;
  EXPECT_NE(copy.shifts().data(), original.shifts().data());
  EXPECT_EQ(copy.shifts()(0, 3), original.shifts()(0, 3));

  // Just the slopes are missing, yet the copy must drop the ccm and shifts as well.
  const GuideCoeffs broken(original.ccm(), original.shifts(), FloatBuffer(), original.mix_matrix());
  const GuideCoeffs broken_copy = broken;
  EXPECT_FALSE(broken_copy.IsValid());
  EXPECT_EQ(broken_copy.ccm().data(), nullptr);
  EXPECT_EQ(broken_copy.shifts().data(), nullptr);
}

TEST(GuideCoeffsTest, MatricesMustMatchTheirData) {
  const FloatBuffer good = HalideBufferFromFloatMatrix(testing::Matrix(2, 3, {1, 2, 3, 4, 5, 6}));
  ASSERT_NE(good.data(), nullptr);
  EXPECT_EQ(good.dim(0).extent(), 2);
  // Element (1, 0) sits at index 1 * 3 + 0 = 3 of the row-major data, which holds 4.
  EXPECT_EQ(good(1, 0), 4.0f);
  EXPECT_EQ(good(0, 2), 3.0f);
  // Zero values agree with a 0 x 3 shape, so this is not a mismatch, but there is still no
  // storage.
  EXPECT_EQ(HalideBufferFromFloatMatrix(testing::Matrix(0, 3, {})).data(), nullptr);

  kelp::CaptureStderr();
  const FloatBuffer short_data =
      HalideBufferFromFloatMatrix(testing::Matrix(1, 16, std::vector<float>(15)));
  EXPECT_THAT(kelp::GetCapturedStderr(),
              HasSubstr("FloatMatrix declared 1 rows and 16 cols, but has 15 data elements."));
  EXPECT_EQ(short_data.data(), nullptr);

  // An unset mix reads as an empty matrix, which makes the whole guide invalid.
  GuideCoeffsProto no_mix = testing::DefaultGuide();
  no_mix.clear_mix_matrix();
  EXPECT_FALSE(GuideCoeffsFromProtoMessage(no_mix).IsValid());
}

}  // namespace
}  // namespace lumagrid
