// Writes model bundles ("frozen_graph.pb", "guide_coeffs.pb", "metadata.pb") from a description
// of the coefficient-prediction network and its weights.
//
// The graph follows the node naming the predictor reads (lumagrid/graph_node_names.h): a
// Placeholder "lowres_input" of shape [1, H, W, C]; for each layer L (a family prefix and a
// 1-based index) Const "L/weights" (HWIO
// for convolutions, [in, out] for fully-connected layers) and optionally Const "L/biases", both
// DT_FLOAT with tensor_content; "L/Conv2D" (strides [1, s, s, 1], SAME padding) or "L/MatMul";
// "L/BiasAdd"; and "L/Relu" when the layer has one. The first fully-connected layer reads a
// flattening Reshape of the global path; the last local layer (the fusion) adds the reshaped
// global feature vector with AddV2 before its ReLU; the last prediction layer feeds a final
// Reshape to the grid.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "lumagrid/graph_node_names.h"
#include "lumagrid/protos/graph/graph.pb.h"
#include "lumagrid/protos/guide_coeffs.pb.h"
#include "lumagrid/protos/model_metadata.pb.h"

namespace lumagrid {

struct LayerSpec {
  LayerFamily family = LayerFamily::kSplat;
  // Convolutions: kernel size and stride; fully-connected layers leave both 0.
  int kernel = 0;
  int stride = 0;
  int inputs = 0;   // Input channels (fc: input values).
  int outputs = 0;  // Output channels (fc: output values).
  bool relu = true;
  std::vector<float> weights;  // kernel * kernel * inputs * outputs (HWIO), or inputs * outputs.
  std::vector<float> biases;   // outputs values, or empty for no biases node.
};

// A convolution of `kernel` x `kernel` and a fully-connected layer, with zero weights (and zero
// biases when `biases`).
LayerSpec Convolution(LayerFamily family, int kernel, int stride, int inputs, int outputs,
                      bool relu, bool biases);
LayerSpec FullyConnected(int inputs, int outputs, bool relu);

struct BundleDescription {
  ModelType model_type = LUMA_WITH_HDR_RATIO;
  int input_height = 0;
  int input_width = 0;
  int input_channels = 0;
  AffineBilateralGridShapeProto grid;
  // In execution order within each family; families in the order splat, global conv, global fc,
  // local, prediction.
  std::vector<LayerSpec> layers;
  GuideCoeffsProto guide;
  // Written as given instead of the record made from the fields above.
  std::optional<ModelMetadata> metadata;
};

// Fills every layer's weights and then its biases (layers that have a biases vector) in order from
// little-endian float32 `bytes`, which must hold exactly that many values.
absl::Status SetLayerValues(absl::string_view bytes, absl::Span<LayerSpec> layers);

// The network as a graph; fails when a layer's weight or bias count disagrees with its shape.
absl::StatusOr<tensorflow::GraphDef> BuildGraph(const BundleDescription& description);

// The three files of the bundle by name.
absl::StatusOr<std::map<std::string, std::string>> WriteBundle(
    const BundleDescription& description);

// Writes the three files into `directory`, made (with its parents) when missing. Unavailable,
// with the reason, when it cannot be made (a file of that name, no permission) or a file cannot
// be written.
absl::Status WriteBundleToDirectory(const BundleDescription& description,
                                    const std::string& directory);

// Parses the text form read by tools/lumagrid_bundle (see that tool); weight files are read
// relative to `directory`.
absl::StatusOr<BundleDescription> ParseBundleDescription(absl::string_view text,
                                                         const std::string& directory);

}  // namespace lumagrid
