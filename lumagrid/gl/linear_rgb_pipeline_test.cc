#include "lumagrid/gl/linear_rgb_pipeline.h"

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/testing/captured_stderr.h"
#include "build_tools/default_model.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::Texture2D;
using ::testing::HasSubstr;
using LinearRgbPipelineTest = kelp::gles::testing::GlTest;

// The built-in model (with its trained weights) as the loader would return it.
SavedTfModel DefaultModel(ModelType type = LUMA_WITH_HDR_RATIO) {
  absl::StatusOr<BundleDescription> trained = DefaultModelDescription(LUMAGRID_DEFAULT_WEIGHTS);
  EXPECT_TRUE(trained.ok()) << trained.status();
  // A failed load has already been recorded by the EXPECT; the bare architecture lets the test go
  // on without reading an error's value.
  BundleDescription d = trained.ok() ? *std::move(trained) : DefaultModelArchitecture();
  // Only the metadata changes with the type, so a LUMA_WITH_FACE model has the same network and
  // guide as the default one.
  d.metadata->set_model_type(type);
  SavedTfModel model;
  model.coeff_prediction_proto_bytes = BuildGraph(d)->SerializeAsString();
  model.guide_coeffs.push_back(GuideCoeffsFromProtoMessage(d.guide));
  model.metadata = *d.metadata;
  return model;
}

LinearRgbPipeline::Options Sizes(int in_w, int in_h, int out_w, int out_h, bool post) {
  LinearRgbPipeline::Options options;
  options.input_size = {in_w, in_h};
  options.output_size = {out_w, out_h};
  options.intermediate_format = GL_RGBA16F;
  options.min_hdr_ratio = 0.03f;
  options.max_hdr_ratio = 30.0f;
  options.run_post_process = post;
  return options;
}

TEST_F(LinearRgbPipelineTest, ExtentsChangeOnlyWhenTheOutputFits) {
  LinearRgbPipeline pipeline(Sizes(320, 240, 320, 240, false), DefaultModel());
  // One pixel wider than the input is refused, and the Run below shows that the constructor's
  // 320x240 extents still hold.
  EXPECT_FALSE(pipeline.SetInputOutputExtents({320, 240}, {321, 240}));
  const Texture2D input(GL_RGBA16F, 320, 240, 1);
  const Texture2D output(GL_RGBA16F, 320, 240, 1);
  EXPECT_TRUE(pipeline.Run(input.ref(), {}, output.ref(), 4.0f, kelp::gles::TextureSpaceFromNdc()));
  // An output smaller than the input is accepted. From here on Run checks textures against the new
  // extents, so the first pair fails.
  ASSERT_TRUE(pipeline.SetInputOutputExtents({400, 300}, {200, 150}));
  kelp::CaptureStderr();
  EXPECT_FALSE(
      pipeline.Run(input.ref(), {}, output.ref(), 4.0f, kelp::gles::TextureSpaceFromNdc()));
  EXPECT_THAT(kelp::GetCapturedStderr(),
              HasSubstr("input did not have expected extents: 320x240 vs. 400 300"));
  const Texture2D larger(GL_RGBA16F, 400, 300, 1);
  const Texture2D smaller(GL_RGBA16F, 200, 150, 1);
  EXPECT_TRUE(
      pipeline.Run(larger.ref(), {}, smaller.ref(), 4.0f, kelp::gles::TextureSpaceFromNdc()));
}

TEST_F(LinearRgbPipelineTest, PostProcessRestoresTheSourceHue) {
  LinearRgbPipeline pipeline(Sizes(256, 192, 256, 192, true), DefaultModel());
  // A reddish frame: the post-process keeps its channel order.
  std::vector<float> pixels;
  for (int i = 0; i < 256 * 192; ++i) pixels.insert(pixels.end(), {0.02f, 0.01f, 0.005f, 1});
  const Texture2D input = kelp::gles::testing::UploadTexture(GL_RGBA16F, 256, 192, pixels);
  const Texture2D output(GL_RGBA16F, 256, 192, 1);
  ASSERT_TRUE(pipeline.Run(input.ref(), {}, output.ref(), 8.0f, kelp::gles::TextureSpaceFromNdc()));
  const std::vector<float> out = kelp::gles::testing::ReadTexture(output.ref());
  // Every input pixel has the same colour, so the first output pixel stands for the frame.
  EXPECT_GT(out[0], out[1]);
  EXPECT_GT(out[1], out[2]);
  EXPECT_GT(out[0], 0.02f);  // Lifted, as a dark pixel of an HDR ratio 8 frame.
}

// The frame's colour is its three channels, whatever the output size: an input of one or two
// channels is refused before anything is drawn. At a reduced output the render pass reads the
// reduced copy, which always has four channels, and such an input used to be tone-mapped as if
// its missing channels were 0, with Run returning true.
TEST_F(LinearRgbPipelineTest, InputsWithoutThreeChannelsFailAtEverySize) {
  const struct {
    GLenum format;
    int output_width, output_height;
  } cases[] = {
      {GL_R8, 160, 120},   {GL_RG8, 160, 120},   {GL_R16F, 160, 120}, {GL_RG16F, 160, 120},
      {GL_R32F, 160, 120}, {GL_RG32F, 160, 120}, {GL_R16F, 320, 240},
  };
  for (const auto& c : cases) {
    const std::string what =
        absl::StrFormat("%x to %dx%d", c.format, c.output_width, c.output_height);
    LinearRgbPipeline pipeline(Sizes(320, 240, c.output_width, c.output_height, false),
                               DefaultModel());
    const Texture2D input(c.format, 320, 240, 1);
    const Texture2D output(GL_RGBA16F, c.output_width, c.output_height, 1);
    const std::vector<float> before = kelp::gles::testing::ReadTexture(output.ref());
    kelp::CaptureStderr();
    EXPECT_FALSE(
        pipeline.Run(input.ref(), {}, output.ref(), 4.0f, kelp::gles::TextureSpaceFromNdc()))
        << what;
    EXPECT_THAT(kelp::GetCapturedStderr(),
                HasSubstr("input texture has an unsupported internal format."))
        << what;
    EXPECT_EQ(kelp::gles::testing::ReadTexture(output.ref()), before) << what;
  }
}

using LinearRgbPipelineDeathTest = LinearRgbPipelineTest;

TEST_F(LinearRgbPipelineDeathTest, UnsupportedConfigurationsAreFatal) {
  // The 320x240 to 321x240 pair that SetInputOutputExtents answers with false above is fatal when
  // given to the constructor.
  EXPECT_DEATH(LinearRgbPipeline(Sizes(320, 240, 321, 240, false), DefaultModel()),
               "SetInputOutputExtents");
  EXPECT_DEATH(LinearRgbPipeline(Sizes(320, 240, 320, 240, false), DefaultModel(LUMA_WITH_FACE)),
               "model_type_ != lumagrid::LUMA_WITH_FACE");
}

}  // namespace
}  // namespace lumagrid::gl
