/*
 * Runs a bundle's network on the CPU with plain loops and returns every layer's activations, the
 * magnitudes of their terms and the final coefficient grid. Layers execute in list order, but
 * their inputs follow the family: the global and local branches both start from the last splat
 * output, and the last local layer joins them by taking the global vector as its bias. The
 * prediction output is then rearranged into grid texels. With half storage, the input, weights,
 * biases and layer values are rounded to half precision along the way.
 */
#include "lumagrid/testing/reference_network.h"

#include <algorithm>
#include <cmath>

#include "gpu/gles/half_float.h"

namespace lumagrid::testing {
namespace {

constexpr float kMaxInputValue = 12.0f;
// The weights add up to 1, so a grey pixel keeps its value as luma.
constexpr float kLumaWeights[3] = {0.298828f, 0.586914f, 0.114258f};

struct Rounder {
  bool half;
  float operator()(float v) const { return half ? kelp::gles::RoundToHalf(v) : v; }
  // Taking the vector by value leaves the caller's weights or input unrounded.
  std::vector<float> operator()(std::vector<float> v) const {
    for (float& x : v) x = (*this)(x);
    return v;
  }
};

float Relu(float v) { return std::max(v, 0.0f); }

// The first layer sees RGB and, for the HDR-ratio model, the long exposure's clamped luma; other
// models ignore the fourth channel.
Tensor FirstLayerInput(const Tensor& input, ModelType type, float hdr_ratio, int channels) {
  Tensor x(input.height, input.width, channels);
  for (int y = 0; y < input.height; ++y) {
    for (int i = 0; i < input.width; ++i) {
      float luma = 0;
      for (int c = 0; c < 3; ++c) {
        x.at(y, i, c) = input.at(y, i, c);
        luma += kLumaWeights[c] * input.at(y, i, c);
      }
      if (channels == 4) {
        // A luma of 0.5 at ratio 8 gives 4, while at ratio 30 it would give 15 and is capped at
        // 12.
        x.at(y, i, 3) =
            type == LUMA_WITH_HDR_RATIO ? std::min(luma * hdr_ratio, kMaxInputValue) : 0.0f;
      }
    }
  }
  return x;
}

// A layer's values and the magnitudes of their terms.
struct Result {
  Tensor values;
  Tensor magnitudes;
};

Result Convolve(const Tensor& in, const LayerSpec& layer, const std::vector<float>& weights,
                const std::vector<float>& biases, bool relu) {
  const int k = layer.kernel, s = layer.stride;
  // With stride 2 the window starts at the pixel itself, so a 3-wide kernel at output x covers
  // inputs 2x to 2x + 2. With stride 1 it is centred: kernel 3 pads by 1, kernel 1 by 0.
  const int pad = s == 2 ? 0 : (k - 1) / 2;
  Tensor out(in.height / s, in.width / s, layer.outputs);
  Tensor magnitude(out.height, out.width, out.channels);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int o = 0; o < layer.outputs; ++o) {
        float sum = 0, abs_sum = 0;
        for (int ky = 0; ky < k; ++ky) {
          const int iy = y * s - pad + ky;
          // Skipping positions outside the input acts as zero padding. At width 16 and stride 2,
          // output 7 covers columns 14 to 16, and column 16 adds nothing.
          if (iy < 0 || iy >= in.height) continue;
          for (int kx = 0; kx < k; ++kx) {
            const int ix = x * s - pad + kx;
            if (ix < 0 || ix >= in.width) continue;
            for (int i = 0; i < layer.inputs; ++i) {
              // Weights are ordered by kernel row, kernel column, input, then output. With kernel
              // 3, 4 inputs and 8 outputs, ky 1, kx 2, i 3, o 5 is index ((1 * 3 + 2) * 4 + 3) * 8
              // + 5 = 189.
              const float term =
                  in.at(iy, ix, i) *
                  weights[((size_t(ky) * k + kx) * layer.inputs + i) * layer.outputs + o];
              sum += term;
              abs_sum += std::fabs(term);
            }
          }
        }
        const float bias = biases.empty() ? 0.0f : biases[o];
        out.at(y, x, o) = relu ? Relu(sum + bias) : sum + bias;
        // The magnitude ignores cancellation and ReLU: terms 5 and -5 without bias give value 0
        // but magnitude 10.
        magnitude.at(y, x, o) = abs_sum + std::fabs(bias);
      }
    }
  }
  return {out, magnitude};
}

Result FullyConnect(const Tensor& in, const LayerSpec& layer, const std::vector<float>& weights,
                    const std::vector<float>& biases) {
  Tensor out(layer.outputs, 1, 1);
  Tensor magnitude(layer.outputs, 1, 1);
  for (int o = 0; o < layer.outputs; ++o) {
    float sum = 0, abs_sum = 0;
    for (int i = 0; i < layer.inputs; ++i) {
      // The input is read flat in storage order, so a convolution's output needs no reshaping, but
      // it must hold at least layer.inputs values.
      const float term = in.data[i] * weights[size_t(i) * layer.outputs + o];
      sum += term;
      abs_sum += std::fabs(term);
    }
    const float bias = biases.empty() ? 0.0f : biases[o];
    out.data[o] = layer.relu ? Relu(sum + bias) : sum + bias;
    magnitude.data[o] = abs_sum + std::fabs(bias);
  }
  return {out, magnitude};
}

}  // namespace

ReferenceOutput RunReferenceNetwork(const BundleDescription& d, const Tensor& input,
                                    float hdr_ratio, const ReferenceOptions& options) {
  const Rounder round{options.half_storage};
  Tensor rounded_input = input;
  rounded_input.data = round(input.data);

  // The fusion has no family of its own; it is recognised as the last local layer, so its index
  // must be known before the run.
  int last_local = -1;
  for (int i = 0; i < static_cast<int>(d.layers.size()); ++i) {
    if (d.layers[i].family == LayerFamily::kLocal) last_local = i;
  }
  ReferenceOutput out;
  const Tensor* splat = nullptr;
  const Tensor* global = nullptr;
  const Tensor* local = nullptr;
  const Tensor* previous = nullptr;
  // The pointers above refer to elements of this vector. Without the reservation a later push_back
  // could reallocate it and leave them dangling.
  out.activations.reserve(d.layers.size());
  for (int i = 0; i < static_cast<int>(d.layers.size()); ++i) {
    const LayerSpec& layer = d.layers[i];
    const std::vector<float> weights = round(layer.weights);
    std::vector<float> biases = round(layer.biases);
    Result result;
    switch (layer.family) {
      case LayerFamily::kSplat:
        // Only the first layer finds no previous output. It has to be a splat layer, since the
        // other families dereference an earlier result.
        if (previous == nullptr) {
          // The first layer always ends in ReLU.
          result = Convolve(FirstLayerInput(rounded_input, d.model_type, hdr_ratio, layer.inputs),
                            layer, weights, biases, true);
        } else {
          result = Convolve(*previous, layer, weights, biases, layer.relu);
        }
        break;
      case LayerFamily::kGlobalConv:
        result =
            Convolve(global == nullptr ? *splat : *previous, layer, weights, biases, layer.relu);
        break;
      case LayerFamily::kGlobalFc:
        result = FullyConnect(*previous, layer, weights, biases);
        break;
      case LayerFamily::kLocal:
        if (i == last_local) {
          // The fusion: the global vector is the bias, and ReLU always follows.
          result = Convolve(local == nullptr ? *splat : *local, layer, weights, global->data, true);
        } else {
          // The first local layer goes back to the splat output, because previous is by then the
          // end of the global branch in a list such as the built-in one.
          result = Convolve(local == nullptr ? *splat : *local, layer, weights, biases, layer.relu);
        }
        break;
      case LayerFamily::kPrediction:
        result = Convolve(*previous, layer, weights, biases, layer.relu);
        break;
    }
    result.values.data = round(result.values.data);
    // The callback runs before the values are stored, so any change it makes is what later layers
    // read.
    if (options.after_layer) options.after_layer(i, &result.values);
    out.activations.push_back(std::move(result.values));
    out.magnitudes.push_back(std::move(result.magnitudes));
    const Tensor* current = &out.activations.back();
    switch (layer.family) {
      case LayerFamily::kSplat:
        splat = current;
        break;
      case LayerFamily::kGlobalConv:
      case LayerFamily::kGlobalFc:
        global = current;
        break;
      case LayerFamily::kLocal:
        local = current;
        break;
      case LayerFamily::kPrediction:
        break;
    }
    previous = current;
  }

  const Tensor& last = out.activations.back();
  const int depth = d.grid.depth(), rows = d.grid.rows();
  const bool use_3x4 = rows == 3 && d.grid.cols() == 4;
  // One buffer per matrix row, with four floats for each cell of the grid.
  out.grid.assign(rows, std::vector<float>(size_t(4) * depth * last.height * last.width, 0.0f));
  for (int r = 0; r < rows; ++r) {
    for (int z = 0; z < depth; ++z) {
      for (int y = 0; y < last.height; ++y) {
        for (int x = 0; x < last.width; ++x) {
          // Slices are stored one after another, each row by row. On a 16 x 12 grid, z 1, y 2, x 3
          // starts at ((1 * 12 + 2) * 16 + 3) * 4 = 908.
          float* texel = &out.grid[r][((size_t(z) * last.height + y) * last.width + x) * 4];
          if (use_3x4) {
            // Each slice has 12 channels, its matrix in row-major order: z 2, r 1, col 3 is
            // channel (3 * 2 + 1) * 4 + 3 = 31.
            for (int col = 0; col < 4; ++col) texel[col] = last.at(y, x, (3 * z + r) * 4 + col);
          } else {
            float scale = last.at(y, x, 2 * z);
            // Turns the predicted lift into a gain: 0.75 at ratio 5 becomes 0.75 * 4 + 1 = 4. A
            // ratio below 1 leaves the prediction as it is. The last two floats of the texel stay
            // 0.
            if (hdr_ratio >= 1) scale = round(scale * (hdr_ratio - 1) + 1);
            texel[0] = scale;
            texel[1] = last.at(y, x, 2 * z + 1);
          }
        }
      }
    }
  }
  return out;
}

}  // namespace lumagrid::testing
