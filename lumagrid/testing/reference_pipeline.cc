/*
 * Renders a tone-mapped frame on the CPU. The input is box-reduced once to the output size and
 * once to the network's input size; the network turns the second into a grid of affine
 * coefficients. Each output pixel then reads the first reduction, derives a guide value from its
 * luma, and samples the grid at its own position and that guide value. The affine result becomes
 * one gain shared by red, green and blue, so hue changes only where a channel hits the final
 * clamp.
 */
#include "lumagrid/testing/reference_pipeline.h"

#include <algorithm>
#include <cmath>

#include "gpu/gles/half_float.h"

namespace lumagrid::testing {
namespace {

constexpr float kMinGain = 0.03f;
constexpr float kMaxGain = 30.0f;
constexpr float kMinHdrRatio = 0.03f;
constexpr float kMaxHdrRatio = 30.0f;
constexpr float kGuideMin = -4.0f;
constexpr float kGuideRange = 8.0f;
constexpr int kGuideSamples = 1024;
constexpr float kLumaWeights[3] = {0.298828f, 0.586914f, 0.114258f};

// The texel a nearest sample at normalised coordinate u reads, clamped to the edge.
int NearestTexel(double u, int size) {
  // The clamp matters at the edges: u = 1.0 over 4 texels floors to 4 and becomes 3, and a
  // negative u becomes 0.
  return std::clamp(static_cast<int>(std::floor(u * size)), 0, size - 1);
}

// One pass of the box shader along x (horizontal) or y.
Tensor BoxPass(const Tensor& in, int width, int height, bool horizontal, bool clamp_output) {
  // Rounding up means that no source texel between taps is skipped: 1920 to 500 is 3.84, so 4
  // taps. When enlarging, n is 1.
  const int n = horizontal ? static_cast<int>(std::ceil(static_cast<float>(in.width) / width))
                           : static_cast<int>(std::ceil(static_cast<float>(in.height) / height));
  Tensor out(height, width, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double u = (x + 0.5) / width, v = (y + 0.5) / height;
      // One source texel in normalised units. The shift below moves the first tap back by (n - 1)
      // / 2 texels, 1.5 for n = 4, which centres the taps on the output pixel.
      const double step = horizontal ? 1.0 / in.width : 1.0 / in.height;
      (horizontal ? u : v) += (0.5 - 0.5 * n) * step;
      float sum[3] = {0, 0, 0};
      for (int k = 0; k < n; ++k) {
        // Only the coordinate of the pass's own axis advances; the other stays at the output
        // pixel's centre.
        const int tx = NearestTexel(u, in.width), ty = NearestTexel(v, in.height);
        for (int c = 0; c < 3; ++c) sum[c] += in.at(ty, tx, c);
        (horizontal ? u : v) += step;
      }
      for (int c = 0; c < 3; ++c) {
        const float mean = sum[c] / n;
        out.at(y, x, c) =
            kelp::gles::RoundToHalf(clamp_output ? std::clamp(mean, 0.0f, 1.0f) : mean);
      }
      out.at(y, x, 3) = 1.0f;
    }
  }
  return out;
}

// Linear interpolation weights of normalised coordinate u over `size` texels, clamped to the edge.
void LinearTaps(float u, int size, int* i0, int* i1, float* f) {
  // Texel centres lie at (i + 0.5) / size, hence the half-texel shift. For u = 0.5 and size 4, x
  // is 1.5: texels 1 and 2 with weight 0.5 each.
  const float x = u * size - 0.5f;
  // The fraction comes from the unclamped floor. Beyond an edge both indices clamp to the same
  // texel, so the weight no longer matters.
  const float fl = std::floor(x);
  *f = x - fl;
  *i0 = std::clamp(static_cast<int>(fl), 0, size - 1);
  *i1 = std::clamp(static_cast<int>(fl) + 1, 0, size - 1);
}

}  // namespace

Tensor BoxDownsample(const Tensor& input, int width, int height, bool clamp_output) {
  // The first pass keeps the input height and is not clamped, so values above 1 still count in the
  // second pass's mean.
  return BoxPass(BoxPass(input, width, input.height, true, false), width, height, false,
                 clamp_output);
}

Tensor RunReferencePipeline(const BundleDescription& d, const GuideCoeffs& guide,
                            const Tensor& input, const ReferencePipelineOptions& options) {
  const int out_w = options.output_width, out_h = options.output_height;
  const bool same_size = out_w == input.width && out_h == input.height;
  // With equal sizes the input is used as it is, without the clamp and half-float rounding of a
  // reduction.
  const Tensor render_input = same_size ? input : BoxDownsample(input, out_w, out_h, true);
  const Tensor network_input = options.network_input != nullptr
                                   ? *options.network_input
                                   : BoxDownsample(input, d.input_width, d.input_height, true);
  // Stays -1 for other model types and for a ratio that is not positive. Otherwise the result lies
  // in 1 to 30: 0.5 becomes 1 and 100 becomes 30.
  float ratio = -1.0f;
  if (options.hdr_ratio > 0 && d.model_type == LUMA_WITH_HDR_RATIO) {
    ratio = std::max(1.0f, std::clamp(options.hdr_ratio, kMinHdrRatio, kMaxHdrRatio));
  }
  const ReferenceOutput network = RunReferenceNetwork(d, network_input, ratio);
  const std::vector<float>& grid = network.grid[0];
  const int gw = d.grid.width(), gh = d.grid.height(), gd = d.grid.depth();

  // The guide-curve texture: the curve (with its mix) at bin centres, in half floats.
  const GuideCurvesLookupTable lut = ConvertToLut(guide, kGuideMin, kGuideRange, kGuideSamples);
  std::vector<float> curve(kGuideSamples);
  for (int i = 0; i < kGuideSamples; ++i) curve[i] = kelp::gles::RoundToHalf(lut.samples(i, 0));
  const float s0 = guide.ccm()(0, 0), b0 = guide.ccm()(0, 1);
  const float s1 = guide.mix_matrix()(0, 0), b1 = guide.mix_matrix()(0, 1);

  Tensor out(out_h, out_w, 4);
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      const float u = (x + 0.5f) / out_w, v = (y + 0.5f) / out_h;
      const int tx = NearestTexel(u, render_input.width), ty = NearestTexel(v, render_input.height);
      float rgb[3], luma = 0;
      for (int c = 0; c < 3; ++c) {
        rgb[c] = render_input.at(ty, tx, c);
        luma += kLumaWeights[c] * rgb[c];
      }
      int i0, i1;
      float f;
      // Maps guide inputs from [-4, 4] to [0, 1]. An input of 0 lands at 0.5, halfway between
      // entries 511 and 512; inputs outside the range take the end entries.
      LinearTaps((s0 * luma + b0 - kGuideMin) / kGuideRange, kGuideSamples, &i0, &i1, &f);
      const float g = s1 * ((1 - f) * curve[i0] + f * curve[i1]) + b1;

      int x0, x1, y0, y1, z0, z1;
      float fx, fy, fz;
      LinearTaps(u, gw, &x0, &x1, &fx);
      LinearTaps(v, gh, &y0, &y1, &fy);
      LinearTaps(g, gd, &z0, &z1, &fz);
      float affine[2] = {0, 0};
      for (int k = 0; k < 8; ++k) {
        // The bits of k pick the corner: k = 5 reads x1, y0, z1 with weight fx * (1 - fy) * fz.
        // The eight weights sum to 1.
        const int xi = k & 1 ? x1 : x0, yi = k & 2 ? y1 : y0, zi = k & 4 ? z1 : z0;
        const float w = (k & 1 ? fx : 1 - fx) * (k & 2 ? fy : 1 - fy) * (k & 4 ? fz : 1 - fz);
        const float* texel = &grid[((size_t(zi) * gh + yi) * gw + xi) * 4];
        affine[0] += w * texel[0];
        affine[1] += w * texel[1];
      }
      const float luma_out = affine[0] * luma + affine[1];
      // The small term keeps the division defined for black. With luma 0 and an offset of 0.1 the
      // quotient is about 100000, limited to 30, and the pixel still stays black.
      const float gain = std::clamp(luma_out / (luma + 1e-6f), kMinGain, kMaxGain);
      for (int c = 0; c < 3; ++c) {
        out.at(y, x, c) = kelp::gles::RoundToHalf(std::clamp(rgb[c] * gain, 0.0f, 1.0f));
      }
      out.at(y, x, 3) = 1.0f;
    }
  }
  return out;
}

}  // namespace lumagrid::testing
