#include "lumagrid/gl/layer_renderers.h"

#include <memory>
#include <vector>

#include "gpu/gles/gl_utils.h"
#include "gpu/gles/half_float.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"
#include "lumagrid/gl/gpu_coeff_predictor.h"
#include "lumagrid/gl/inference_shader_resources.h"
#include "lumagrid/gl/packed_weights.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::Texture2D;
using kelp::gles::testing::ReadTexture;
using kelp::gles::testing::UploadTexture;

class LayerRenderersTest : public kelp::gles::testing::GlTest {
 protected:
  // Compiled once the fixture has made the context current.
  void SetUp() override {
    GlTest::SetUp();
    shaders_ = std::make_unique<kelp::gles::ShaderManager>(
        inference_shader_resources_create(),
        GpuCoeffPredictor::GetShaderModifications({16, 12, 8, 1, 2}));
  }

  const kelp::gles::ShaderMap& shaders() const { return shaders_->shaders(); }

 private:
  std::unique_ptr<kelp::gles::ShaderManager> shaders_;
};

// A weight texture, packed as LoadWeights packs it, of `outputs` rows of `texels` RGBA texels;
// weight(o, t) gives texel t of row o.
template <typename F>
Texture2D Weights(int texels, int outputs, F weight) {
  std::vector<uint16_t> halves;
  for (int o = 0; o < outputs; ++o) {
    for (int t = 0; t < texels; ++t) {
      for (float w : weight(o, t)) halves.push_back(kelp::gles::FloatToHalf(w));
    }
  }
  Texture2D texture(kPackedWeightsFormat, texels, outputs / 2, 1);
  kelp::gles::UploadLevel0(texture.ref(), GL_UNSIGNED_INT,
                           PackWeightRows(halves, texels, outputs).data());
  return texture;
}

TEST_F(LayerRenderersTest, PaddedConvolutionOfOnePixelReadsOnlyTheCentreTap) {
  const ConvolutionRenderer renderer(shaders(), "inference_conv.frag",
                                     ConvolutionRenderer::kStandard);
  const Texture2D input = UploadTexture(GL_RGBA16F, 1, 1, {1, 2, 3, 4});
  // Output channel o weighs every tap by (t + 1) in input channel o; only tap 4 is inside.
  const Texture2D weights = Weights(9, 4, [](int o, int t) {
    std::vector<float> w(4, 0.0f);
    w[o] = t + 1.0f;
    return w;
  });
  const Texture2D biases = UploadTexture(GL_RGBA16F, 1, 1, {0.5f, -100, 0.25f, 0});
  const Texture2D output(GL_RGBA16F, 1, 1, 1);
  for (const Activation activation : {Activation::kNone, Activation::kReLU}) {
    renderer.Render(input.ref(), weights.ref(), biases.ref(), 4, 4, 1, 1, 3, 3, activation,
                    output.ref(), {-1, -1});
    const std::vector<float> texel = ReadTexture(output.ref());
    EXPECT_EQ(texel,
              (std::vector<float>{5.5f, activation == Activation::kReLU ? 0 : -90.0f, 15.25f, 20}));
  }
}

TEST_F(LayerRenderersTest, StrideTwoWindowsEndInTheZeroBorder) {
  const ConvolutionRenderer renderer(shaders(), "inference_conv.frag",
                                     ConvolutionRenderer::kStandard);
  // 4 x 4 pixels of 4 channels; channel 0 of pixel (x, y) is 1 + x + 4y, the rest 0.
  std::vector<float> pixels;
  for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {1.0f + i, 0, 0, 0});
  const Texture2D input = UploadTexture(GL_RGBA16F, 4, 4, pixels);
  // Output channel 0 sums channel 0 over the window; the others stay 0.
  const Texture2D weights = Weights(9, 4, [](int o, int) {
    return std::vector<float>{o == 0 ? 1.0f : 0, 0, 0, 0};
  });
  const Texture2D biases = UploadTexture(GL_RGBA16F, 1, 1, {0, 0, 0, 0});
  const Texture2D output(GL_RGBA16F, 2, 2, 1);
  renderer.Render(input.ref(), weights.ref(), biases.ref(), 4, 4, 2, 0, 3, 3, Activation::kNone,
                  output.ref(), {-1, -1});
  const std::vector<float> out = ReadTexture(output.ref());
  auto window = [](int x0, int y0) {
    float sum = 0;
    for (int y = y0; y < y0 + 3 && y < 4; ++y) {
      for (int x = x0; x < x0 + 3 && x < 4; ++x) sum += 1 + x + 4 * y;
    }
    return sum;
  };
  EXPECT_EQ(out[0], window(0, 0));
  EXPECT_EQ(out[4], window(2, 0));
  EXPECT_EQ(out[8], window(0, 2));
  EXPECT_EQ(out[12], window(2, 2));  // Reads column 4 and row 4 as zero.
}

TEST_F(LayerRenderersTest, FirstLayerVariantsFormTheirFourthChannel) {
  // One pixel: the eight border taps read zero, the centre tap is tap 4.
  const Texture2D input = UploadTexture(GL_RGBA16F, 1, 1, {1, 1, 1, 0.5f});
  // Channels 0 and 1 weigh the centre tap; channel 2 weighs the corner tap 0, outside the image.
  const Texture2D weights = Weights(9, 4, [](int o, int t) {
    if (o == 2) return t == 0 ? std::vector<float>{1, 1, 1, 1} : std::vector<float>(4, 0.0f);
    if (t != 4) return std::vector<float>(4, 0.0f);
    return o == 0 ? std::vector<float>{1, 2, 4, 10} : std::vector<float>{0, 0, 0, 1};
  });
  const Texture2D biases = UploadTexture(GL_RGBA16F, 1, 1, {0, 0, 0, 0});
  const Texture2D output(GL_RGBA16F, 1, 1, 1);

  const ConvolutionRenderer plain(shaders(), "inference_splat_conv1.frag",
                                  ConvolutionRenderer::kInput);
  plain.Render(input.ref(), weights.ref(), biases.ref(), 4, 4, 1, 1, 3, 3, Activation::kReLU,
               output.ref(), {1, 1});
  // The input's alpha and the weights' alpha are both ignored.
  EXPECT_EQ(ReadTexture(output.ref()), (std::vector<float>{7, 0, 0, 0}));

  const ConvolutionRenderer hdr(shaders(), "inference_splat_conv1_with_hdr_ratio.frag",
                                ConvolutionRenderer::kInputWithHdrRatio);
  // White at ratio 100: the fourth channel is the clamp, 12, not 100.
  hdr.Render(input.ref(), weights.ref(), biases.ref(), 4, 4, 1, 1, 3, 3, Activation::kReLU, 100.0f,
             output.ref(), {1, 1});
  const std::vector<float> out = ReadTexture(output.ref());
  EXPECT_EQ(out[1], 12.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[0], 7 + 12 * 10.0f);
  // At ratio 2 the fourth channel is the luma times 2 (the three luma weights sum to 1).
  hdr.Render(input.ref(), weights.ref(), biases.ref(), 4, 4, 1, 1, 3, 3, Activation::kReLU, 2.0f,
             output.ref(), {1, 1});
  EXPECT_NEAR(ReadTexture(output.ref())[1], 2.0f, 2e-3f);

  const ConvolutionRenderer face(shaders(), "inference_splat_conv1_with_face.frag",
                                 ConvolutionRenderer::kInputWithFaceRoi);
  const Texture2D mask = UploadTexture(GL_RGBA16F, 1, 1, {0.75f, 0, 0, 0});
  face.Render(input.ref(), mask.ref(), weights.ref(), biases.ref(), 4, 4, 1, 1, 3, 3,
              Activation::kReLU, output.ref(), {1, 1});
  // The mask is the fourth channel; outside the image the colour reads zero but the mask is
  // clamped to the edge.
  EXPECT_EQ(ReadTexture(output.ref())[1], 0.75f);
  EXPECT_EQ(ReadTexture(output.ref())[2], 0.75f);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindSampler(3, 0);
  glActiveTexture(GL_TEXTURE0);
}

TEST_F(LayerRenderersTest, FullyConnectedLayerWalksTheWholeInput) {
  const FullyConnectedRenderer renderer(shaders());
  // 8 inputs in a 2 x 1 texture, 8 outputs in a 2 x 1 texture; output o = -(o + 1) x sum.
  const Texture2D input = UploadTexture(GL_RGBA16F, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  const Texture2D weights = Weights(2, 8, [](int o, int) {
    const float w = o < 4 ? -(o + 1.0f) : 1.0f;
    return std::vector<float>(4, w);
  });
  const Texture2D biases = UploadTexture(GL_RGBA16F, 2, 1, {0, 0, 0, 0, 1, 2, 3, 4});
  const Texture2D output(GL_RGBA16F, 2, 1, 1);
  renderer.Render(input.ref(), weights.ref(), biases.ref(), Activation::kNone, output.ref());
  EXPECT_EQ(ReadTexture(output.ref()), (std::vector<float>{-36, -72, -108, -144, 37, 38, 39, 40}));
  renderer.Render(input.ref(), weights.ref(), biases.ref(), Activation::kReLU, output.ref());
  EXPECT_EQ(ReadTexture(output.ref()), (std::vector<float>{0, 0, 0, 0, 37, 38, 39, 40}));
}

TEST_F(LayerRenderersTest, LeavesNoProgramTexturesOrSamplersBehind) {
  const ConvolutionRenderer renderer(shaders(), "inference_conv.frag",
                                     ConvolutionRenderer::kStandard);
  const Texture2D input = UploadTexture(GL_RGBA16F, 3, 2, std::vector<float>(24, 1.0f));
  const Texture2D weights = Weights(9, 4, [](int, int) { return std::vector<float>(4, 0.0f); });
  const Texture2D biases = UploadTexture(GL_RGBA16F, 1, 1, {0, 0, 0, 0});
  const Texture2D output(GL_RGBA16F, 3, 2, 1);
  renderer.Render(input.ref(), weights.ref(), biases.ref(), 4, 4, 1, 1, 3, 3, Activation::kReLU,
                  output.ref(), {-1, -1});
  kelp::gles::testing::ExpectPassLeftUnits0To2Clean(3, 2);
  // The renderer's own framebuffer stays bound, with nothing attached.
  EXPECT_NE(kelp::gles::Get<GLint>(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  GLint attached = -1;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &attached);
  EXPECT_EQ(attached, GL_NONE);
  kelp::gles::Framebuffer::UnbindAll();
}

}  // namespace
}  // namespace lumagrid::gl
