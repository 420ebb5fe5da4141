// The coefficient network computed on the CPU in float, straight from a bundle description: the
// arithmetic the GPU predictor must reproduce (strided convolutions with zero padding, the
// fully-connected chain over the flattened tensor, the global vector as the fusion layer's bias,
// ReLU, the HDR-ratio fourth input channel, the permute with its gain mapping).
#pragma once

#include <functional>
#include <vector>

#include "build_tools/bundle_writer.h"

namespace lumagrid::testing {

// H x W x C values in row-major (y, x, c) order.
struct Tensor {
  int height = 0;
  int width = 0;
  int channels = 0;
  std::vector<float> data;

  Tensor() = default;
  Tensor(int h, int w, int c) : height(h), width(w), channels(c), data(size_t(h) * w * c, 0.0f) {}
  float& at(int y, int x, int c) { return data[(size_t(y) * width + x) * channels + c]; }
  float at(int y, int x, int c) const { return data[(size_t(y) * width + x) * channels + c]; }
};

struct ReferenceOutput {
  // One tensor per layer in execution order (fully-connected outputs as N x 1 x 1).
  std::vector<Tensor> activations;
  // Per output value, the sum of the absolute values of the terms it adds up (products and
  // bias): the scale of the rounding error any evaluation order or precision can make.
  std::vector<Tensor> magnitudes;
  // grid[r] holds affine row r as depth x height x width texels of 4 values, in (z, y, x) order.
  std::vector<std::vector<float>> grid;
};

struct ReferenceOptions {
  // Round the input, the weights and every layer's output to half floats, as the GPU stores them.
  bool half_storage = true;
  // Called with each layer's index and result before later layers read it; may replace the
  // result (with another evaluation's, to check every layer on the same input).
  std::function<void(int layer, Tensor* result)> after_layer;
};

// `input` is the network input (RGBA). `hdr_ratio` is the ratio the predictor passes on: for
// LUMA_WITH_HDR_RATIO models max(1, ratio), -1 for other types.
ReferenceOutput RunReferenceNetwork(const BundleDescription& description, const Tensor& input,
                                    float hdr_ratio, const ReferenceOptions& options = {});

}  // namespace lumagrid::testing
