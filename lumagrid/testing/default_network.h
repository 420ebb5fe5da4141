// Bundle descriptions for tests: the built-in network's shape with deterministic pseudo-random
// weights, and the smallest network of the same structure.
#pragma once

#include <algorithm>
#include <random>

#include "build_tools/bundle_writer.h"
#include "build_tools/default_model.h"
#include "lumagrid/testing/bundles.h"

namespace lumagrid::testing {

// The built-in model's network (input 192 x 256 x 4, twelve layers, grid 16 x 12 x 8 with 1 x 2
// coefficients) with weights and biases uniform in [-0.1, 0.1].
inline BundleDescription DefaultNetworkDescription(uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-0.1f, 0.1f);
  BundleDescription d = DefaultModelArchitecture();
  d.metadata.reset();
  for (LayerSpec& layer : d.layers) {
    for (float& w : layer.weights) w = value(rng);
    for (float& b : layer.biases) b = value(rng);
  }
  return d;
}

// The smallest network of the same structure: one layer per family on a 16 x 16 x 4 input.
inline BundleDescription TinyNetworkDescription() {
  BundleDescription d;
  d.model_type = LUMA_WITH_HDR_RATIO;
  d.input_height = 16;
  d.input_width = 16;
  d.input_channels = 4;
  d.grid = Metadata(LUMA_WITH_HDR_RATIO).affine_bilateral_grid_shape();
  using F = LayerFamily;
  d.layers = {Convolution(F::kSplat, 3, 2, 4, 8, true, true),
              Convolution(F::kGlobalConv, 3, 2, 8, 8, true, true), FullyConnected(128, 8, true),
              Convolution(F::kLocal, 3, 1, 8, 8, true, false),
              Convolution(F::kPrediction, 1, 1, 8, 16, true, true)};
  for (LayerSpec& layer : d.layers) {
    std::fill(layer.weights.begin(), layer.weights.end(), 0.01f);
    std::fill(layer.biases.begin(), layer.biases.end(), 0.5f);
  }
  d.guide = DefaultGuide();
  return d;
}

}  // namespace lumagrid::testing
