// The model built into the tonegrid library: the default network shape (input 192 x 256 x 4,
// twelve layers, grid 16 x 12 x 8 with 1 x 2 coefficients) with the weights trained by
// tools/tonegrid_training, which the tree keeps as "lumagrid/models/default_weights.f32".
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "build_tools/bundle_writer.h"

namespace lumagrid {

// The one-channel guide of the built-in model: identity ccm and mix, 16 knots.
GuideCoeffsProto DefaultGuide();

// The built-in bundle with zero weights and biases: the network's layers, its guide and its
// metadata record.
BundleDescription DefaultModelArchitecture();

// The built-in bundle with the weights of `weights_path` (every layer's weights, then its biases,
// float32 in execution order, as the training's export writes them).
absl::StatusOr<BundleDescription> DefaultModelDescription(const std::string& weights_path);

}  // namespace lumagrid
