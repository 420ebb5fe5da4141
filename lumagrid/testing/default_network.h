// A bundle description of the default network's shape (input 192 rows x 256 columns x 4, grid 16 x 12 x 8
// with 1 x 2 coefficients, twelve layers) with deterministic pseudo-random weights.
#pragma once

#include <random>

#include "lumagrid/bundle_writer.h"
#include "lumagrid/testing/bundles.h"

namespace lumagrid::testing {

inline BundleDescription DefaultNetworkDescription(uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-0.1f, 0.1f);
  auto values = [&](size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = value(rng);
    return v;
  };
  BundleDescription d;
  d.model_type = LUMA_WITH_HDR_RATIO;
  d.input_height = 192;
  d.input_width = 256;
  d.input_channels = 4;
  d.grid = Metadata(LUMA_WITH_HDR_RATIO).affine_bilateral_grid_shape();
  auto conv = [&](LayerFamily family, int k, int s, int in, int out, bool relu, bool bias) {
    LayerSpec l;
    l.family = family, l.kernel = k, l.stride = s, l.inputs = in, l.outputs = out, l.relu = relu;
    l.weights = values(size_t(k) * k * in * out);
    if (bias) l.biases = values(out);
    d.layers.push_back(l);
  };
  auto fc = [&](int in, int out, bool relu) {
    LayerSpec l;
    l.family = LayerFamily::kGlobalFc, l.inputs = in, l.outputs = out, l.relu = relu;
    l.weights = values(size_t(in) * out);
    l.biases = values(out);
    d.layers.push_back(l);
  };
  conv(LayerFamily::kSplat, 3, 2, 4, 8, true, true);
  conv(LayerFamily::kSplat, 3, 2, 8, 16, true, true);
  conv(LayerFamily::kSplat, 3, 2, 16, 32, true, true);
  conv(LayerFamily::kSplat, 3, 2, 32, 64, true, true);
  conv(LayerFamily::kGlobalConv, 3, 2, 64, 64, true, true);
  conv(LayerFamily::kGlobalConv, 3, 2, 64, 64, true, true);
  fc(768, 256, true);
  fc(256, 128, true);
  fc(128, 64, false);
  conv(LayerFamily::kLocal, 3, 1, 64, 64, true, true);
  conv(LayerFamily::kLocal, 3, 1, 64, 64, true, false);  // The fusion: biases come from fc3.
  conv(LayerFamily::kPrediction, 1, 1, 64, 16, false, true);
  d.guide = DefaultGuide();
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
  auto layer = [&](LayerFamily family, int k, int s, int in, int out, bool bias) {
    LayerSpec l;
    l.family = family, l.kernel = k, l.stride = s, l.inputs = in, l.outputs = out;
    l.weights.assign(family == LayerFamily::kGlobalFc ? size_t(in) * out : size_t(k) * k * in * out,
                     0.01f);
    if (bias) l.biases.assign(out, 0.5f);
    d.layers.push_back(l);
  };
  layer(LayerFamily::kSplat, 3, 2, 4, 8, true);
  layer(LayerFamily::kGlobalConv, 3, 2, 8, 8, true);
  layer(LayerFamily::kGlobalFc, 0, 0, 128, 8, true);
  layer(LayerFamily::kLocal, 3, 1, 8, 8, false);
  layer(LayerFamily::kPrediction, 1, 1, 8, 16, true);
  d.guide = DefaultGuide();
  return d;
}

}  // namespace lumagrid::testing
