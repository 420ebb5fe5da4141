/*
 * Renders a row of four known pixels through the renderer on a real GL context and compares the
 * texels read back with values worked out by hand. The helpers build the parts: a guide, a grid
 * whose cells are identical, the input row and a half-float target with matching options. Because
 * the grid is constant, slicing it gives the same coefficients at whatever position and guide
 * value, so expectations depend only on the gain, curve, LUT or offset under test. Read-back
 * values come four to a pixel, so out[4 * p] is the red of pixel p. Other cases cover refused
 * formats, restored GL state and fatal guide shapes.
 */
#include "lumagrid/gl/renderer.h"

#include <string>
#include <vector>

#include "base/testing/captured_stderr.h"
#include "build_tools/default_model.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/half_float.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"
#include "lumagrid/testing/bundles.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::Texture2D;
using kelp::gles::testing::ReadTexture;
using kelp::gles::testing::UploadTexture;
using ::testing::HasSubstr;
using RendererTest = kelp::gles::testing::GlTest;

// A grid of `shape` whose every texel of row r is rows[r] (as many of its values as the row
// texture has channels).
AffineBilateralGrid ConstantGrid(const AffineBilateralGridShape& shape,
                                 const std::vector<std::vector<float>>& rows) {
  // There is one texture per row of the affine transform, so `rows` needs at least num_rows()
  // entries, each with at least as many values as the texture has channels.
  AffineBilateralGrid grid(shape);
  // A 1 x 2 transform needs just a scale and an offset and fits two channels; otherwise a row
  // takes four. Callers may pass four values in both cases, since the surplus is cut off below.
  const int channels = AffineBilateralGrid::InternalFormat(shape) == GL_RG16F ? 2 : 4;
  for (int r = 0; r < grid.num_rows(); ++r) {
    std::vector<float> texels;
    for (int i = 0; i < shape.width * shape.height * shape.depth; ++i) {
      texels.insert(texels.end(), rows[r].begin(), rows[r].begin() + channels);
    }
    kelp::gles::UploadLevel0(grid.rows()[r].ref(), GL_FLOAT, texels.data());
  }
  return grid;
}

// An (x, y, z, c) LUT whose channels are adjacent in memory.
FloatBuffer InterleavedLut(int x, int y, int z, int c) {
  // The second argument lists dimensions from innermost to outermost: c first, then x, y, z. For a
  // 2 x 2 x 2 x 3 LUT the strides are 1 for c, 3 for x, 6 for y and 12 for z.
  return FloatBuffer({x, y, z, c}, {3, 0, 1, 2});
}

GuideCoeffs LumaGuide() { return GuideCoeffsFromProtoMessage(DefaultGuide()); }

// An identity colour guide of three channels: ccm 3 x 4, three curves, mix of four.
GuideCoeffs ColorGuide() {
  // With shifts of 0 and slopes of 1 each curve is max(x, 0), so the guide is a quarter of the
  // channel sum: the colour pixel gives 0.25 x (0.5 + 0.25 + 0.125) = 0.21875.
  GuideCoeffsProto proto;
  *proto.mutable_ccm() = testing::Matrix(3, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  *proto.mutable_shifts() = testing::Matrix(3, 1, {0, 0, 0});
  *proto.mutable_slopes() = testing::Matrix(3, 1, {1, 1, 1});
  *proto.mutable_mix_matrix() = testing::Matrix(1, 4, {0.25f, 0.25f, 0.25f, 0});
  return GuideCoeffsFromProtoMessage(proto);
}

// An output texture one pixel high together with the framebuffer that draws into it. The texture
// is declared first because members are initialised in declaration order and `fbo` is built from
// its reference.
struct Target {
  Texture2D texture;
  kelp::gles::Framebuffer fbo;
  explicit Target(int width)
      : texture(GL_RGBA16F, width, 1, 1),
        fbo(std::vector<kelp::gles::Texture2DRef>{texture.ref()}) {}
  // The returned options point at this object's `fbo`, so the Target has to outlive their use.
  // Pseudo-lightness is off and no luma offset texture is set; a test that wants one fills it in
  // afterwards.
  RendererOptions Options(float min_gain, float max_gain, float threshold) const {
    RendererOptions options;
    options.texture_matrix = kelp::gles::TextureSpaceFromNdc();
    options.output = kelp::gles::RenderTargetDesc(texture.width(), 1, &fbo);
    options.options_1x2 = {min_gain, max_gain, threshold, false, {}};
    return options;
  }
};

// Four pixels: black, dark grey (luma 0.05), mid grey (0.25), and a colour.
Texture2D Pixels() {
  return UploadTexture(
      GL_RGBA16F, 4, 1,
      {0, 0, 0, 1, 0.05f, 0.05f, 0.05f, 1, 0.25f, 0.25f, 0.25f, 1, 0.5f, 0.25f, 0.125f, 1});
}

TEST_F(RendererTest, LumaGainIsClampedAndRampedBelowTheThreshold) {
  const Renderer renderer(LumaGuide(), RendererCurves1x2());
  const Texture2D input = Pixels();
  const Target target(4);
  // Every cell scales luma by 10.
  const AffineBilateralGrid grid = ConstantGrid({2, 2, 2, 1, 2}, {{10, 0, 0, 0}});
  // The grid asks for a gain of 10, so the maximum of 4 decides the result: 0.25 becomes 1, and
  // the colour pixel becomes (2, 1, 0.5) before its red is clamped to 1.
  ASSERT_TRUE(renderer.Render(input.ref(), grid, target.Options(0.03f, 4, 0)));
  std::vector<float> out = ReadTexture(target.texture.ref());
  // 0.05 has no exact half-float form, so the expectation starts from the value the input texture
  // really holds.
  const float dark = kelp::gles::RoundToHalf(0.05f);
  EXPECT_THAT(out, ::testing::Pointwise(::testing::FloatNear(1e-3f),
                                        std::vector<float>{0, 0, 0, 1,  // Black stays black.
                                                           4 * dark, 4 * dark, 4 * dark, 1, 1, 1, 1,
                                                           1,  // Clamped to [0, 1].
                                                           1, 1, 0.5f, 1}));
  // With a threshold of 0.1 the dark grey's limit is 1 + 3 x 0.5.
  ASSERT_TRUE(renderer.Render(input.ref(), grid, target.Options(0.03f, 4, 0.1f)));
  out = ReadTexture(target.texture.ref());
  // The grid's 10 is still above the lowered limit of about 2.5, so the output is about 0.05 x 2.5
  // = 0.125 instead of the 0.2 of the first pass.
  EXPECT_NEAR(out[4], dark * (1 + 3 * dark / 0.1f), 1e-3f);
  // A gain below the minimum is raised to it.
  const AffineBilateralGrid dim = ConstantGrid({2, 2, 2, 1, 2}, {{0.001f, 0, 0, 0}});
  ASSERT_TRUE(renderer.Render(input.ref(), dim, target.Options(0.5f, 4, 0)));
  out = ReadTexture(target.texture.ref());
  // The requested 0.001 becomes 0.5, so mid grey ends at 0.25 x 0.5 = 0.125.
  EXPECT_NEAR(out[8], 0.125f, 1e-4f);
}

TEST_F(RendererTest, CurvesAndLutFollowTheGain) {
  RendererCurves1x2 curves;
  curves.gtm_curve = FloatBuffer(2);
  curves.gtm_curve(0) = 0.5f, curves.gtm_curve(1) = 0.5f;  // Every luma becomes 0.5.
  curves.gamma_curve = FloatBuffer(3);
  // Three samples spread over 0 to 1 put the middle one at 0.5, exactly where the tone curve sends
  // the luma, so no interpolation enters the expected value.
  curves.gamma_curve(0) = 0, curves.gamma_curve(1) = 0.25f, curves.gamma_curve(2) = 1;
  const Renderer renderer(LumaGuide(), std::move(curves));
  const Texture2D input = Pixels();
  const Target target(4);
  const AffineBilateralGrid grid = ConstantGrid({2, 2, 2, 1, 2}, {{1, 0, 0, 0}});
  // The tone curve needs a gain of 0.5 / 0.05 = 10 for the dark grey and 2 for the mid grey. A
  // maximum of 30 keeps the clamp out of the way.
  ASSERT_TRUE(renderer.Render(input.ref(), grid, target.Options(0.03f, 30, 0)));
  const std::vector<float> out = ReadTexture(target.texture.ref());
  // Mid grey: gain 0.5 / 0.25 = 2, then the gamma curve maps 0.5 to 0.25.
  EXPECT_NEAR(out[8], 0.25f, 1e-3f);

  RendererCurves1x2 lut_only;
  // All eight entries hold the same colour, so the output is that colour wherever the LUT is
  // sampled. The values are exact in half float, which allows the equality matchers below; the 1.0
  // they also accept is the alpha.
  lut_only.color_lut = InterleavedLut(2, 2, 2, 3);
  for (int z = 0; z < 2; ++z) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) {
        lut_only.color_lut(x, y, z, 0) = 0.25f;
        lut_only.color_lut(x, y, z, 1) = 0.5f;
        lut_only.color_lut(x, y, z, 2) = 0.75f;
      }
    }
  }
  const Renderer with_lut(LumaGuide(), std::move(lut_only));
  ASSERT_TRUE(with_lut.Render(input.ref(), grid, target.Options(0.03f, 30, 0)));
  EXPECT_THAT(ReadTexture(target.texture.ref()),
              ::testing::Each(::testing::AnyOf(0.25f, 0.5f, 0.75f, 1.0f)));
}

TEST_F(RendererTest, UnusableLutsAreLeftOut) {
  const struct {
    FloatBuffer lut;
    const char* message;
  } cases[] = {
      {InterleavedLut(2, 2, 1, 3), ""},
      {InterleavedLut(2, 2, 2, 4), "Invalid LUT channels, expected 3, got 4"},
      {FloatBuffer(2, 2, 2), "Invalid LUT dimensions, expected 4 (x, y, z, c), got 3"},
      {FloatBuffer(2, 2, 2, 3), "Expected an interleaved LUT buffer (x, y, z, c)"},
  };
  for (const auto& c : cases) {
    RendererCurves1x2 curves;
    curves.color_lut = c.lut;
    // A LUT of zeros would turn the picture black if it were applied, so the 0.5 expected at the
    // end of the loop shows that it was not.
    curves.color_lut.fill(0.0f);
    // The LUT is judged in the constructor, so stderr is captured around that alone.
    kelp::CaptureStderr();
    const Renderer renderer(LumaGuide(), std::move(curves));
    const std::string log = kelp::GetCapturedStderr();
    if (*c.message == '\0') {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_THAT(log, HasSubstr(c.message));
    }
    // Without the LUT, the output is the plain gain (1 here).
    const Texture2D input = Pixels();
    const Target target(4);
    const AffineBilateralGrid grid = ConstantGrid({2, 2, 2, 1, 2}, {{1, 0, 0, 0}});
    ASSERT_TRUE(renderer.Render(input.ref(), grid, target.Options(0.03f, 30, 0)));
    EXPECT_NEAR(ReadTexture(target.texture.ref())[12], 0.5f, 1e-3f) << c.message;
  }
}

TEST_F(RendererTest, LumaOffsetLiftsOnlyTheShadows) {
  const Renderer renderer(LumaGuide(), RendererCurves1x2());
  const Texture2D input = Pixels();
  const Target target(4);
  const AffineBilateralGrid grid = ConstantGrid({2, 2, 2, 1, 2}, {{1, 0, 0, 0}});
  // The texel is given as four values, but R16F keeps just the first, 0.25.
  const Texture2D offset = UploadTexture(GL_R16F, 1, 1, {0.25f, 0, 0, 0});
  RendererOptions options = target.Options(0.03f, 30, 0);
  // A non-zero texture name is what switches the offset on for this frame.
  options.options_1x2.luma_offset_tex = offset.ref();
  ASSERT_TRUE(renderer.Render(input.ref(), grid, options));
  const std::vector<float> out = ReadTexture(target.texture.ref());
  EXPECT_FLOAT_EQ(out[0], 0.25f);                    // Luma 0: the whole offset.
  EXPECT_NEAR(out[4], 0.05f + 0.9f * 0.25f, 1e-3f);  // Luma 0.05: 90 % of it.
  // The colour pixel's luma is 0.31: 38 % of the offset.
  const float luma = 0.298828f * 0.5f + 0.586914f * 0.25f + 0.114258f * 0.125f;
  // The weight falls linearly as 1 - luma / 0.5, reaching 0 at luma 0.5. Here it is 1 - 0.31 / 0.5
  // = 0.38, which adds about 0.095 to the red of 0.5.
  EXPECT_NEAR(out[12], 0.5f + (1 - luma / 0.5f) * 0.25f, 1e-3f);

  // The offset the grid implies: (a e + b - e) x multiplier, averaged over the cells.
  const AffineBilateralGrid shifted = ConstantGrid({2, 2, 2, 1, 2}, {{2, 0.1f, 0, 0}});
  const Texture2D value(GL_R16F, 1, 1, 1);
  ASSERT_TRUE(renderer.ComputeLumaOffset(shifted, 0.2f, 0.5f, value.ref()));
  // With a = 2, b = 0.1 and e = 0.2 the luma moves by 0.4 + 0.1 - 0.2 = 0.3, and half of that is
  // 0.15. Identical cells make the mean equal to a single cell's value.
  EXPECT_NEAR(ReadTexture(value.ref())[0], 0.5f * (2 * 0.2f + 0.1f - 0.2f), 1e-3f);
}

TEST_F(RendererTest, GuideImageFollowsTheGuideCurve) {
  const Renderer renderer(LumaGuide(), RendererCurves1x2());
  const Texture2D input = Pixels();
  const Texture2D guide(GL_RGBA16F, 4, 1, 1);
  ASSERT_TRUE(renderer.ApplyGuideCurve(input.ref(), guide.ref()));
  const std::vector<float> out = ReadTexture(guide.ref());
  const GuideCoeffs coeffs = LumaGuide();
  // For a grey pixel the luma equals its channel value, so pixels 0 and 2 sample the curve at 0
  // and 0.25. The reference is the bare curve, with neither ccm nor mix matrix applied.
  EXPECT_NEAR(out[0], EvaluateSlopesAndShifts(coeffs, 0.0f, 0), 2e-3f);
  EXPECT_NEAR(out[8], EvaluateSlopesAndShifts(coeffs, 0.25f, 0), 2e-3f);
}

TEST_F(RendererTest, ColorModelAppliesItsThreeAffineRows) {
  // The message comes from the constructor, before ApplyGuideCurve is ever called, so the capture
  // has to start ahead of it.
  kelp::CaptureStderr();
  const Renderer renderer(ColorGuide(), RendererCurves1x2());
  EXPECT_THAT(kelp::GetCapturedStderr(),
              HasSubstr("ApplyGuideCurve is not supported on the 3x4 model"));
  const Texture2D input = Pixels();
  const Target target(4);
  // Output red = green, green = blue + 0.5, blue = 2 x red.
  const AffineBilateralGrid grid =
      ConstantGrid({2, 2, 2, 3, 4}, {{0, 1, 0, 0}, {0, 0, 1, 0.5f}, {2, 0, 0, 0}});
  // Gain limits of 0 would blacken a luma model's output; a colour model does not use them. From
  // (0.5, 0.25, 0.125) the rows give 0.25, 0.125 + 0.5 = 0.625 and 2 x 0.5 = 1.
  ASSERT_TRUE(renderer.Render(input.ref(), grid, target.Options(0, 0, 0)));
  const std::vector<float> out = ReadTexture(target.texture.ref());
  EXPECT_THAT(std::vector<float>(out.begin() + 12, out.end()),
              ::testing::ElementsAre(0.25f, 0.625f, 1.0f, 1.0f));
  EXPECT_FALSE(renderer.ApplyGuideCurve(input.ref(), target.texture.ref()));
}

TEST_F(RendererTest, UnsupportedInputFormatIsRefused) {
  const Renderer renderer(LumaGuide(), RendererCurves1x2());
  const Texture2D input(GL_R16F, 4, 1, 1);
  const Target target(4);
  const AffineBilateralGrid grid = ConstantGrid({2, 2, 2, 1, 2}, {{1, 0, 0, 0}});
  kelp::CaptureStderr();
  EXPECT_FALSE(renderer.Render(input.ref(), grid, target.Options(0.03f, 30, 0)));
  EXPECT_THAT(kelp::GetCapturedStderr(),
              HasSubstr("input texture has an unsupported internal format."));
}

TEST_F(RendererTest, RestoresBindingsAndLeavesTheViewportAtTheOutput) {
  const Renderer renderer(LumaGuide(), RendererCurves1x2());
  const Texture2D input = Pixels();
  const Target target(4);
  const AffineBilateralGrid grid = ConstantGrid({2, 2, 2, 1, 2}, {{1, 0, 0, 0}});
  const Texture2D mine(GL_RGBA16F, 1, 1, 1);
  // A texture of the test's own on units 0 to 6 makes a binding that Render fails to put back show
  // up as a different name.
  for (GLuint unit = 0; unit < 7; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, mine.id());
  }
  glActiveTexture(GL_TEXTURE0);
  ASSERT_TRUE(renderer.Render(input.ref(), grid, target.Options(0.03f, 30, 0)));
  EXPECT_EQ(kelp::gles::Get<GLint>(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(kelp::gles::Get<GLint>(GL_CURRENT_PROGRAM), 0);
  for (GLuint unit = 0; unit < 7; ++unit) {
    // GL_TEXTURE_BINDING_2D reports the active unit, so each unit is selected before it is
    // queried. It is emptied only after the check.
    glActiveTexture(GL_TEXTURE0 + unit);
    EXPECT_EQ(kelp::gles::Get<GLuint>(GL_TEXTURE_BINDING_2D), mine.id()) << unit;
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // GL_VIEWPORT returns x, y, width and height, so entries 2 and 3 are the 4 x 1 size of the
  // target.
  EXPECT_EQ(viewport[2], 4);
  EXPECT_EQ(viewport[3], 1);
}

using RendererDeathTest = RendererTest;

// The 1 x 3 ccm has as many elements as it declares, so it converts to a filled buffer and the
// guide counts as valid; it is the shape that the constructor rejects. EXPECT_DEATH runs the
// statement in a child process, so the abort does not end the test run.
TEST_F(RendererDeathTest, GuideShapesOtherThanLumaOrColourAreFatal) {
  GuideCoeffsProto proto = DefaultGuide();
  *proto.mutable_ccm() = testing::Matrix(1, 3, {1, 0, 0});
  EXPECT_DEATH(Renderer(GuideCoeffsFromProtoMessage(proto), RendererCurves1x2()),
               "Invalid guide coefficients in lumagrid::SavedModel.");
}

}  // namespace
}  // namespace lumagrid::gl
