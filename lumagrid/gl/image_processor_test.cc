/*
 * Tests the image passes on small textures whose results can be worked out on the CPU. The box
 * downsample is compared with a reference implementation over several reduction factors, and its
 * refusals are matched against the logged messages. The float conversion, bilateral filter and LUT
 * passes are checked with inputs that have simple expected values. The fixture builds a fresh
 * shader manager and processor for each test.
 */
#include "lumagrid/gl/image_processor.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"
#include "lumagrid/gl/shader_resources.h"
#include "lumagrid/testing/reference_pipeline.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::Texture2D;
using kelp::gles::Texture2DRenderTarget;
using kelp::gles::testing::ReadTexture;
using kelp::gles::testing::UploadTexture;
using ::testing::HasSubstr;

// Supplies a processor made from the library's own shader resources. The base SetUp has to run
// first because creating shaders needs a current GL context.
class ImageProcessorTest : public kelp::gles::testing::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    shaders_ = std::make_unique<kelp::gles::ShaderManager>(
        shader_resources_create(), absl::Span<const kelp::gles::ShaderModification>());
    processor_ = std::make_unique<ImageProcessor>(shaders_->shaders());
  }
  const ImageProcessor& processor() const { return *processor_; }

 private:
  // Declared before processor_, so it is destroyed after it.
  std::unique_ptr<kelp::gles::ShaderManager> shaders_;
  std::unique_ptr<ImageProcessor> processor_;
};

// w x h RGBA pixels with distinct values that half floats hold exactly (steps of 1/16).
testing::Tensor Ramp(int w, int h, float scale = 1.0f / 16) {
  testing::Tensor t(h, w, 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Shifts the pattern by 2 per row and 3 per channel, so swapped axes or channels show up.
      // The sum runs up to 23 for 8 x 6 pixels and wraps at 20, which makes 19 * scale the largest
      // value.
      for (int c = 0; c < 3; ++c) t.at(y, x, c) = scale * ((x + 2 * y + 3 * c) % 20);
      t.at(y, x, 3) = 1;
    }
  }
  return t;
}

TEST(BoxFilterSizesTest, RoundUpTheRatio) {
  // 4000 / 192 = 20.83 and 3000 / 256 = 11.72, each rounded up.
  EXPECT_EQ(ImageProcessor::BoxFilterSizes({4000, 3000}, {192, 256}), Eigen::Vector2i(21, 12));
  EXPECT_EQ(ImageProcessor::BoxFilterSizes({640, 480}, {320, 240}), Eigen::Vector2i(2, 2));
  EXPECT_EQ(ImageProcessor::BoxFilterSizes({64, 48}, {64, 48}), Eigen::Vector2i(1, 1));
}

// Integer factors, equal sizes, and non-integer factors whose taps fall inside texels (a tap on
// a texel edge may read either neighbour on a GPU).
TEST_F(ImageProcessorTest, BoxDownsampleMatchesTheReference) {
  // From 8 x 6 the box sizes are (2, 2), (2, 2), (2, 1) and (1, 1), so the list also covers an
  // axis that is not reduced and a plain copy.
  for (const Eigen::Vector2i& out : {Eigen::Vector2i(4, 3), Eigen::Vector2i(6, 4),
                                     Eigen::Vector2i(5, 6), Eigen::Vector2i(8, 6)}) {
    for (const bool clamp : {false, true}) {
      // The larger scale takes values up to 19 / 8 = 2.375, well past 1, so that clamping has
      // something to do.
      const testing::Tensor in = Ramp(8, 6, clamp ? 0.125f : 1.0f / 16);
      const Texture2D input = UploadTexture(GL_RGBA16F, 8, 6, in.data);
      const Texture2DRenderTarget intermediate =
          ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(GL_RGBA16F, {8, 6}, out);
      ASSERT_EQ(intermediate.texture().extents(), Eigen::Vector2i(out[0], 6));
      const Texture2DRenderTarget output(GL_RGBA16F, out);
      ASSERT_TRUE(processor().SeparableBoxDownsample(input.ref(), clamp, intermediate,
                                                     output.render_target_desc()));
      const testing::Tensor want = testing::BoxDownsample(in, out[0], out[1], clamp);
      EXPECT_THAT(ReadTexture(output.texture().ref()),
                  ::testing::Pointwise(::testing::FloatNear(1e-3f), want.data))
          << out.transpose() << " clamp " << clamp;
    }
  }
}

TEST_F(ImageProcessorTest, RefusesBadTargetsBeforeTouchingState) {
  const Texture2D input = UploadTexture(GL_RGBA16F, 8, 6, Ramp(8, 6).data);
  // An RGB format, which is not in the supported list; it logs as 881b in hexadecimal.
  const Texture2D rgb(GL_RGB16F, 8, 6, 1);
  const Texture2DRenderTarget output(GL_RGBA16F, 4, 3);
  const Texture2DRenderTarget good =
      ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(GL_RGBA16F, {8, 6}, {4, 3});
  // Has the output's width but a height of 3 where the input has 6.
  const Texture2DRenderTarget short_one(GL_RGBA16F, 4, 3);
  // Serves as both intermediate and output in the last case, so the check on the intermediate's
  // shape passes and the size check is the one that refuses.
  const Texture2DRenderTarget larger(GL_RGBA16F, 16, 6);
  kelp::CaptureStderr();
  const Texture2DRenderTarget unsupported =
      ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(GL_RGB16F, {8, 6}, {4, 3});
  EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr("internal_format not supported: 881b"));
  // The empty target is used again below as an intermediate with no texture.
  EXPECT_FALSE(unsupported.texture().IsValid());
  const struct {
    kelp::gles::Texture2DRef input;
    const Texture2DRenderTarget* intermediate;
    kelp::gles::RenderTargetDesc output;
    const char* message;
  } cases[] = {
      {rgb.ref(), &good, output.render_target_desc(),
       "Texture \"input\" has internal format 881b. Expected formats:"},
      {input.ref(), &unsupported, output.render_target_desc(), "Invalid texture: intermediate"},
      {input.ref(), &short_one, output.render_target_desc(),
       "intermediate should have the same height as the input (6) and the same width as the "
       "output (4). Instead, it was: 4x3"},
      {input.ref(), &larger, larger.render_target_desc(),
       "Output resolution is larger than input resolution. Input: 8x6, Output: 16x6"},
  };
  for (const auto& c : cases) {
    // Capturing afresh for each case ties the message to that case alone.
    kelp::CaptureStderr();
    EXPECT_FALSE(processor().SeparableBoxDownsample(c.input, true, *c.intermediate, c.output));
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(c.message));
  }
}

TEST_F(ImageProcessorTest, ConversionsFilterAndLut) {
  // Unsigned-integer input through the integer program, divided by the white level.
  const Texture2D integer(GL_RGBA16UI, 2, 1, 1);
  {
    // Two RGBA texels. Red 2046 is twice the white level and must clamp to 1. Alpha is 1 in both
    // and is expected back as 1, not 1 / 1023, so only colour is divided.
    const uint16_t texels[] = {0, 511, 1023, 1, 2046, 100, 0, 1};
    kelp::gles::UploadLevel0(integer.ref(), GL_UNSIGNED_SHORT, texels);
  }
  const Texture2D converted(GL_RGBA16F, 2, 1, 1);
  ASSERT_TRUE(processor().SubsampleToFloat(integer.ref(), 1023.0f, converted.ref()));
  EXPECT_THAT(
      ReadTexture(converted.ref()),
      ::testing::Pointwise(::testing::FloatNear(1e-3f),
                           std::vector<float>{0, 511.0f / 1023, 1, 1, 1, 100.0f / 1023, 0, 1}));

  // A flat image stays flat through the bilateral filter.
  const Texture2D flat = UploadTexture(GL_RGBA16F, 4, 4, std::vector<float>(64, 0.5f));
  // Weights that are normalized leave a constant image unchanged whatever the sigmas, so the
  // expected colour needs no filter arithmetic.
  const Texture2DRenderTarget filtered(GL_RGBA16F, 4, 4);
  ASSERT_TRUE(processor().BilateralFilter(flat.ref(), 1.0f, 0.1f, filtered.render_target_desc()));
  for (float v : ReadTexture(filtered.texture().ref())) ASSERT_NEAR(v, v == 1 ? 1 : 0.5f, 1e-3f);

  // A constant LUT: strength 0 keeps the input, 1 gives the LUT colour, 0.5 halfway.
  kelp::gles::Texture3D lut(GL_RGBA16F, 2, 2, 2, 1);
  {
    std::vector<float> texels;
    // All eight entries hold the same colour, so the result does not depend on which LUT
    // coordinates the shader computes.
    for (int i = 0; i < 8; ++i) texels.insert(texels.end(), {1, 0, 0.5f, 1});
    kelp::gles::UploadLevel0(lut.ref(), GL_FLOAT, texels.data());
  }
  const Texture2D grey = UploadTexture(GL_RGBA16F, 1, 1, {0.5f, 0.5f, 0.5f, 1});
  const Texture2DRenderTarget graded(GL_RGBA16F, 1, 1);
  for (const float strength : {0.0f, 0.5f, 1.0f}) {
    ASSERT_TRUE(
        processor().ApplyLut3D(grey.ref(), lut.ref(), strength, graded.render_target_desc()));
    const std::vector<float> out = ReadTexture(graded.texture().ref());
    // Red goes from 0.5 to the LUT's 1, so strength 0.5 gives 0.75; green goes to 0 and gives
    // 0.25. Blue is 0.5 in both the input and the LUT and must stay put.
    EXPECT_NEAR(out[0], 0.5f + strength * 0.5f, 1e-3f);
    EXPECT_NEAR(out[1], 0.5f - strength * 0.5f, 1e-3f);
    EXPECT_NEAR(out[2], 0.5f, 1e-3f);
  }
}

}  // namespace
}  // namespace lumagrid::gl
