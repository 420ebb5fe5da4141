// Where the built-in network's time goes: each of its passes run on its own, with the library's
// own layer renderers and shaders, on textures of the sizes the built-in model gives them (zeros:
// the rasteriser's cost does not depend on the values). Prints one row per pass: its input and
// output tensors, the fragments it shades, the texels they fetch and the median time of
// `iterations` calls (default 20) after two, each ending in glFinish.
//
//   build/bench/network_passes_bench [iterations]
//
// The passes follow the built-in model's structure (tools/tonegrid_training/README.md): four
// stride-2 splat convolutions, two stride-2 global ones, three fully-connected layers, two local
// 3 x 3 convolutions (the second the fusion) and the 1 x 1 prediction. The permutation into the
// grid is left out: one draw of 16 x 12 fragments.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <Eigen/Core>

#include "bench/median_ms.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/testing/headless_context.h"
#include "gpu/gles/texture.h"
#include "lumagrid/affine_bilateral_grid_shape.h"
#include "lumagrid/gl/gpu_coeff_predictor.h"
#include "lumagrid/gl/inference_shader_resources.h"
#include "lumagrid/gl/layer_renderers.h"
#include "lumagrid/gl/packed_weights.h"

namespace {

using kelp::gles::Texture2D;
using lumagrid::gl::Activation;
using lumagrid::gl::ConvolutionRenderer;
using lumagrid::gl::FullyConnectedRenderer;

// Untimed calls first: the first draw of every program pays the rasteriser's JIT.
constexpr int kWarmUp = 2;
constexpr float kHdrRatio = 8.0f;

enum class Kind { kFirst, kConvolution, kFullyConnected };

// One pass of the built-in model: a convolution's input (height, width, channels), kernel, stride
// and output channels; a fully-connected layer's output count and its output texture's width in
// texels (the chain writes 8 texels to a row, the last layer one row).
struct Pass {
  const char* name;
  Kind kind;
  int input;  // Index of the pass whose output this one reads; -1 for the network's input.
  int height, width, channels_in;
  int kernel, stride, channels_out;
  int output_texels_wide;  // Fully-connected only.
};

constexpr Pass kPasses[] = {
    {"splat 1", Kind::kFirst, -1, 192, 256, 4, 3, 2, 8, 0},
    {"splat 2", Kind::kConvolution, 0, 96, 128, 8, 3, 2, 16, 0},
    {"splat 3", Kind::kConvolution, 1, 48, 64, 16, 3, 2, 32, 0},
    {"splat 4", Kind::kConvolution, 2, 24, 32, 32, 3, 2, 64, 0},
    {"global conv 1", Kind::kConvolution, 3, 12, 16, 64, 3, 2, 64, 0},
    {"global conv 2", Kind::kConvolution, 4, 6, 8, 64, 3, 2, 64, 0},
    {"fully connected 1", Kind::kFullyConnected, 5, 0, 0, 768, 0, 0, 256, 8},
    {"fully connected 2", Kind::kFullyConnected, 6, 0, 0, 256, 0, 0, 128, 8},
    {"fully connected 3", Kind::kFullyConnected, 7, 0, 0, 128, 0, 0, 64, 16},
    {"local conv 1", Kind::kConvolution, 3, 12, 16, 64, 3, 1, 64, 0},
    {"local conv 2 (fusion)", Kind::kConvolution, 9, 12, 16, 64, 3, 1, 64, 0},
    {"prediction", Kind::kConvolution, 10, 12, 16, 64, 1, 1, 16, 0},
};
constexpr int kFusion = 10;
constexpr int kGlobalFeatures = 8;

Texture2D Zeros(GLenum format, int width, int height) {
  Texture2D texture(format, width, height, 1);
  if (format == lumagrid::gl::kPackedWeightsFormat) {
    const std::vector<uint32_t> words(size_t{4} * width * height, 0);
    kelp::gles::UploadLevel0(texture.ref(), GL_UNSIGNED_INT, words.data());
  } else {
    const std::vector<uint16_t> halves(size_t{4} * width * height, 0);
    kelp::gles::UploadLevel0(texture.ref(), GL_HALF_FLOAT, halves.data());
  }
  return texture;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  auto context = kelp::gles::testing::HeadlessContext::Create();
  if (!context.ok()) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  // The built-in grid: 16 x 12 cells of 8 slices, a gain and an offset each (the permutation's
  // shaders, compiled with the rest, need its size).
  const lumagrid::AffineBilateralGridShape grid = {16, 12, 8, 1, 2};
  const kelp::gles::ShaderManager shaders(
      lumagrid::gl::inference_shader_resources_create(),
      lumagrid::gl::GpuCoeffPredictor::GetShaderModifications(grid));
  const ConvolutionRenderer first(shaders.shaders(), "inference_splat_conv1_with_hdr_ratio.frag",
                                  ConvolutionRenderer::kInputWithHdrRatio);
  const ConvolutionRenderer convolution(shaders.shaders(), "inference_conv.frag",
                                        ConvolutionRenderer::kStandard);
  const FullyConnectedRenderer fully_connected(shaders.shaders());

  // Tensors are packed four channels to a texel, a pixel's channel groups side by side along x.
  const Texture2D network_input = Zeros(GL_RGBA16F, kPasses[0].width, kPasses[0].height);
  std::vector<Texture2D> outputs, weights, biases;
  for (const Pass& p : kPasses) {
    const int groups_out = p.channels_out / 4;
    int taps;
    if (p.kind == Kind::kFullyConnected) {
      outputs.push_back(Zeros(GL_RGBA16F, p.output_texels_wide, groups_out / p.output_texels_wide));
      taps = p.channels_in / 4;
    } else {
      outputs.push_back(Zeros(GL_RGBA16F, p.width / p.stride * groups_out, p.height / p.stride));
      taps = p.kernel * p.kernel * p.channels_in / 4;
    }
    weights.push_back(Zeros(lumagrid::gl::kPackedWeightsFormat, taps, p.channels_out / 2));
    biases.push_back(Zeros(GL_RGBA16F, groups_out, 1));
  }

  std::printf("Median of %d calls of each pass on its own.\n\n", iterations);
  std::printf(
      "| pass | input | output | fragments | texel fetches | ms |\n|---|---|---|---|---|---|\n");
  double total = 0;
  for (size_t i = 0; i < std::size(kPasses); ++i) {
    const Pass& p = kPasses[i];
    const Texture2D& input = p.input < 0 ? network_input : outputs[p.input];
    const Texture2D& output = outputs[i];
    // The fusion takes the global features as its biases.
    const Texture2D& bias = static_cast<int>(i) == kFusion ? outputs[kGlobalFeatures] : biases[i];
    const int fragments = output.width() * output.height();
    // Every fragment fetches, per tap, an input texel and two packed weight texels, then its bias.
    const int taps = weights[i].width();
    const long long fetches = static_cast<long long>(fragments) * (3 * taps + 1);
    std::function<void()> run;
    if (p.kind == Kind::kFullyConnected) {
      run = [&] {
        fully_connected.Render(input.ref(), weights[i].ref(), bias.ref(), Activation::kReLU,
                               output.ref());
        glFinish();
      };
    } else {
      const int padding = p.stride == 2 ? 0 : (p.kernel - 1) / 2;
      const int loop_width = taps / p.kernel;
      const ConvolutionRenderer& renderer = p.kind == Kind::kFirst ? first : convolution;
      const Eigen::Vector2i size_at_training =
          p.kind == Kind::kFirst ? Eigen::Vector2i(p.width, p.height) : Eigen::Vector2i(-1, -1);
      run = [&, padding, loop_width, size_at_training] {
        renderer.Render(input.ref(), weights[i].ref(), bias.ref(), p.channels_in, p.channels_out,
                        p.stride, padding, loop_width, p.kernel, Activation::kReLU, kHdrRatio,
                        output.ref(), size_at_training);
        glFinish();
      };
    }
    const double ms = kelp::bench::MedianMs(kWarmUp, iterations, run);
    total += ms;
    char in[32], out[32];
    if (p.kind == Kind::kFullyConnected) {
      std::snprintf(in, sizeof(in), "%d", p.channels_in);
      std::snprintf(out, sizeof(out), "%d", p.channels_out);
    } else {
      std::snprintf(in, sizeof(in), "%dx%dx%d", p.width, p.height, p.channels_in);
      std::snprintf(out, sizeof(out), "%dx%dx%d", p.width / p.stride, p.height / p.stride,
                    p.channels_out);
    }
    std::printf("| %s | %s | %s | %d | %.2f M | %.2f |\n", p.name, in, out, fragments,
                fetches / 1e6, ms);
  }
  std::printf("| all passes | | | | | %.2f |\n", total);
  return 0;
}
