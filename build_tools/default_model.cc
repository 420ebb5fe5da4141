/*
 * Supplies the default network: a fixed layer list, grid, guide and metadata, with weights loaded
 * from one binary file. DefaultModelArchitecture returns the description with zero weights, and
 * DefaultModelDescription fills it through SetLayerValues. The weight file has no names or shapes,
 * so the order and sizes of the layers define its layout.
 */
#include "build_tools/default_model.h"

#include "absl/strings/str_cat.h"
#include "base/file.h"

namespace lumagrid {
namespace {

// Used for both the grid and the prediction layer, which must agree: 8 depths times a 1x2 matrix
// need 16 output channels.
constexpr int kGridDepth = 8;

// `data` is row-major and should hold rows * cols values; the count is not checked.
FloatMatrix Matrix(int rows, int cols, std::initializer_list<float> data) {
  FloatMatrix m;
  m.set_rows(rows);
  m.set_cols(cols);
  for (float v : data) m.add_data_row_major(v);
  return m;
}

}  // namespace

GuideCoeffsProto DefaultGuide() {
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

// The weights are zero but correctly sized, so the result already passes BuildGraph's checks.
BundleDescription DefaultModelArchitecture() {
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
  // Four stride-2 layers take 192 x 256 to 12 x 16, the grid's height and width. Two more in the
  // global path give 3 x 4 with 64 channels, hence the 768 inputs of the first fully-connected
  // layer. Its chain ends in 64 values to match the local channels.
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

  d.guide = DefaultGuide();

  ModelMetadata metadata;
  metadata.set_model_type(LUMA_WITH_HDR_RATIO);
  InputMetadata* input = metadata.mutable_input_metadata();
  input->set_width(192);
  input->set_height(256);
  input->set_channels(4);
  for (ChannelType c : {RED, GREEN, BLUE}) input->add_channel_types(c);
  *metadata.mutable_affine_bilateral_grid_shape() = d.grid;
  metadata.set_estimate_fusion_ratio(true);
  // Given explicitly because WriteBundle would not derive the channel types or the fusion ratio
  // flag.
  d.metadata = metadata;
  return d;
}

absl::StatusOr<BundleDescription> DefaultModelDescription(const std::string& weights_path) {
  const absl::StatusOr<std::string> bytes = kelp::LoadFileToString(weights_path);
  if (!bytes.ok()) return bytes.status();
  BundleDescription d = DefaultModelArchitecture();
  // The file must hold all 411304 values of the list above, 1645216 bytes, with each layer's
  // biases directly after its weights. Reordering the layers would assign values wrongly without
  // an error, since only the total is compared.
  const absl::Status filled = SetLayerValues(*bytes, absl::MakeSpan(d.layers));
  if (!filled.ok()) {
    return absl::InvalidArgumentError(absl::StrCat(weights_path, ": ", filled.message()));
  }
  return d;
}

}  // namespace lumagrid
