/*
 * Assembles the built-in bundle in memory. DefaultModelDescription fills in the shapes, attaches
 * the guide and then writes the grid into the last layer's biases, finding the luma of each slice
 * by inverting the guide curve and passing it to the shadow lift. Guide, lift and grid therefore
 * belong together: changing the knots or the falloff changes the biases too.
 */
#include "lumagrid/models/default_model.h"

#include <algorithm>

#include "lumagrid/guide_coeffs.h"

namespace lumagrid {
namespace {

// Sets the grid's depth, the 2 * 8 = 16 outputs of the prediction layer and the spacing of the
// slice centres, which have to agree.
constexpr int kGridDepth = 8;
// Large enough that the tone curve rises for every ratio the pipeline passes (up to 30).
constexpr float kLiftFalloff = 28.0f;

// The number of values is not checked here. It has to be rows * cols, or the conversion to a
// buffer yields an empty one.
FloatMatrix Matrix(int rows, int cols, std::initializer_list<float> data) {
  FloatMatrix m;
  m.set_rows(rows);
  m.set_cols(cols);
  for (float v : data) m.add_data_row_major(v);
  return m;
}

// The luma in [0, 1] whose guide value is `guide`, by bisection (the guide rises with luma).
float LumaOfGuide(const GuideCoeffs& coeffs, float guide) {
  float lo = 0.0f, hi = 1.0f;
  // Guide values outside the curve's span over [0, 1], about 0.0366 to 0.5131, map to the nearer
  // end.
  if (guide <= EvaluateSlopesAndShifts(coeffs, lo, 0)) return lo;
  if (guide >= EvaluateSlopesAndShifts(coeffs, hi, 0)) return hi;
  for (int i = 0; i < 40; ++i) {
    const float mid = 0.5f * (lo + hi);
    (EvaluateSlopesAndShifts(coeffs, mid, 0) < guide ? lo : hi) = mid;
  }
  return 0.5f * (lo + hi);
}

}  // namespace

GuideCoeffsProto DefaultGuide() {
  // Shifts and slopes pair up by index. The knots need not ascend, since evaluation sums over all
  // of them, but the curve must keep rising over [0, 1] for the bisection in LumaOfGuide to work.
  GuideCoeffsProto proto;
  *proto.mutable_ccm() = Matrix(1, 2, {1, 0});
  *proto.mutable_mix_matrix() = Matrix(1, 2, {1, 0});
  *proto.mutable_shifts() = Matrix(
      1, 16,
      {-0.0162316f, 0.0876452f, 0.0468936f, 0.0469087f, 0.16494f, 0.169144f, 0.164914f, 0.334212f,
       0.360981f, 0.405427f, 0.502623f, 0.575053f, 0.885823f, 0.671998f, 0.769934f, 0.999969f});
  *proto.mutable_slopes() =
      Matrix(1, 16,
             {2.25449f, -0.186903f, -0.379064f, -0.2704f, -0.319922f, -0.316523f, -0.369912f,
              -0.101489f, -0.0773433f, -0.0764348f, 0.00916764f, -0.0714771f, -0.0203038f,
              0.119247f, 0.00883032f, 0.0515244f});
  return proto;
}

float DefaultShadowLift(float luma) {
  // The clamp keeps the denominator between 1 and 29; without it a luma of -1/28 would divide by
  // zero.
  const float l = std::clamp(luma, 0.0f, 1.0f);
  return (1 - l) / (1 + kLiftFalloff * l);
}

BundleDescription DefaultModelDescription() {
  BundleDescription d;
  d.model_type = LUMA_WITH_HDR_RATIO;
  d.input_height = 192;
  d.input_width = 256;
  d.input_channels = 4;
  d.grid.set_width(16);
  d.grid.set_height(12);
  d.grid.set_depth(kGridDepth);
  d.grid.set_rows(1);
  d.grid.set_cols(2);
  using F = LayerFamily;
  // The sizes chain: four stride-2 splat layers take 192 x 256 down to the grid's 12 x 16, two
  // more strides give 3 x 4 x 64 = 768 inputs for the first fully-connected layer, and the last
  // one yields the 64 biases of the fusion.
  d.layers = {Convolution(F::kSplat, 3, 2, 4, 8, true, true),
              Convolution(F::kSplat, 3, 2, 8, 16, true, true),
              Convolution(F::kSplat, 3, 2, 16, 32, true, true),
              Convolution(F::kSplat, 3, 2, 32, 64, true, true),
              Convolution(F::kGlobalConv, 3, 2, 64, 64, true, true),
              Convolution(F::kGlobalConv, 3, 2, 64, 64, true, true), FullyConnected(768, 256, true),
              FullyConnected(256, 128, true), FullyConnected(128, 64, false),
              Convolution(F::kLocal, 3, 1, 64, 64, true, true),
              // The fusion: its biases come from the last fully-connected layer.
              Convolution(F::kLocal, 3, 1, 64, 64, true, false),
              Convolution(F::kPrediction, 1, 1, 64, 2 * kGridDepth, false, true)};

  // The last layer's bias is the grid: (s_z, 0) per slice.
  d.guide = DefaultGuide();
  const GuideCoeffs guide = GuideCoeffsFromProtoMessage(d.guide);
  std::vector<float>& grid = d.layers.back().biases;
  for (int z = 0; z < kGridDepth; ++z) {
    // Slice 0 has centre 0.0625, which the curve reaches at luma 0.0115, giving a lift of about
    // 0.748. From slice 4 (0.5625) on, the centre lies above the curve's value at white, so the
    // luma is 1 and the lift 0.
    const float centre = (z + 0.5f) / kGridDepth;
    grid[2 * z] = DefaultShadowLift(LumaOfGuide(guide, centre));
  }

  ModelMetadata metadata;
  metadata.set_model_type(LUMA_WITH_HDR_RATIO);
  InputMetadata* input = metadata.mutable_input_metadata();
  input->set_width(192);
  input->set_height(256);
  input->set_channels(4);
  for (ChannelType c : {RED, GREEN, BLUE}) input->add_channel_types(c);
  *metadata.mutable_affine_bilateral_grid_shape() = d.grid;
  metadata.set_estimate_fusion_ratio(true);
  d.metadata = metadata;
  return d;
}

}  // namespace lumagrid
