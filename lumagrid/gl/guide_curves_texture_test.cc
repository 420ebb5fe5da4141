/*
 * Checks that the guide-curve texture has the expected size and format, that its texels agree with
 * direct evaluation of the curve, and that invalid coefficients abort the process.
 */
#include "lumagrid/gl/guide_curves_texture.h"

#include <vector>

#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"
#include "lumagrid/testing/bundles.h"

namespace lumagrid::gl {
namespace {

using GuideCurvesTextureTest = kelp::gles::testing::GlTest;

// The red channel of every texel.
std::vector<float> ReadBack(const kelp::gles::Texture2D& texture) {
  const std::vector<float> rgba = kelp::gles::testing::ReadTexture(texture.ref());
  std::vector<float> red;
  // ReadTexture gives four floats per texel, so a stride of 4 picks out red.
  for (size_t i = 0; i < rgba.size(); i += 4) red.push_back(rgba[i]);
  return red;
}

TEST_F(GuideCurvesTextureTest, HoldsTheCurveAtEveryBinCentre) {
  const GuideCoeffs coeffs = GuideCoeffsFromProtoMessage(testing::DefaultGuide());
  const kelp::gles::Texture2D texture = CreateGuideCurvesTexture(coeffs);
  ASSERT_TRUE(texture.IsValid());
  EXPECT_EQ(texture.width(), 1024);
  EXPECT_EQ(texture.height(), 1);
  EXPECT_EQ(texture.internal_format(), static_cast<GLenum>(GL_R16F));
  const std::vector<float> texels = ReadBack(texture);
  ASSERT_EQ(texels.size(), 1024u);
  for (int i = 0; i < 1024; ++i) {
    // Sample points lie 8 / 1024 = 0.0078125 apart: i = 0 gives -3.99609375 and i = 1023 gives
    // 3.99609375.
    const float x = -4 + (i + 0.5f) * 8 / 1024;
    const float want = EvaluateSlopesAndShifts(coeffs, x, 0);
    // Stored at half precision: 11 significant bits.
    ASSERT_NEAR(texels[i], want, std::abs(want) / 1024 + 1e-6f) << i;
  }
  EXPECT_NEAR(texels[1023], 1.2725f, 1e-3f);
  EXPECT_EQ(texels[0], 0.0f);
}

TEST(GuideCurvesTextureDeathTest, InvalidCoefficientsAreFatal) {
  // The pattern matches the condition text that CHECK prints, with its parentheses escaped for the
  // regex.
  EXPECT_DEATH(CreateGuideCurvesTexture(GuideCoeffs()), "guide_coeffs.IsValid\\(\\)");
}

}  // namespace
}  // namespace lumagrid::gl
