// The whole tone-mapping frame computed on the CPU in float, as the GPU pipeline must compute
// it for luma (1 x 2) models: the box reductions to the output size and to the network's input
// size, the network and its grid, and the render pass (learned guide through the guide-curve
// texture, trilinear grid sampling with texel centres and clamp to edge, the gain limits).
// Every texture the GPU keeps in half floats is rounded to half floats here too.
#pragma once

#include "build_tools/bundle_writer.h"
#include "lumagrid/guide_coeffs.h"
#include "lumagrid/testing/reference_network.h"

namespace lumagrid::testing {

struct ReferencePipelineOptions {
  int output_width = 0;
  int output_height = 0;
  float hdr_ratio = 0.0f;  // As the host passes it.
  // The caller's network input (RGBA), or null to reduce the input.
  const Tensor* network_input = nullptr;
};

// The separable box reduction of the image processor: ceil(in / out) nearest taps centred on each
// output pixel, horizontally then vertically, optionally clamped to [0, 1]; RGBA with alpha 1.
// Where a tap falls exactly on a texel edge this takes the texel above the edge, a GPU either.
Tensor BoxDownsample(const Tensor& input, int width, int height, bool clamp_output);

// `input` is RGBA, H x W x 4. Returns the output RGBA.
Tensor RunReferencePipeline(const BundleDescription& description, const GuideCoeffs& guide,
                            const Tensor& input, const ReferencePipelineOptions& options);

}  // namespace lumagrid::testing
