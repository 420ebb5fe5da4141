// The node names of the coefficient network's graph: the bundle writer gives them and the
// predictor finds the network by them.
//
// The input is the placeholder kInputNode. Layer i (from 1) of a family is named
// "<family prefix><i>"; its nodes are that name followed by the suffixes below, the biases being
// optional.
#pragma once

namespace lumagrid {

// In execution order: the splat convolutions on the input, the global path (convolutions, then
// fully-connected layers), the local convolutions (the last one adds the global path in) and the
// prediction convolutions that give the grid.
enum class LayerFamily { kSplat, kGlobalConv, kGlobalFc, kLocal, kPrediction };
inline constexpr int kLayerFamilyCount = 5;

// Indexed by LayerFamily.
inline constexpr const char* kLayerPrefixes[kLayerFamilyCount] = {
    "inference/coefficients/splat/conv", "inference/coefficients/global/conv",
    "inference/coefficients/global/fc", "inference/coefficients/local/conv",
    "inference/coefficients/prediction/conv"};

inline constexpr const char* LayerPrefix(LayerFamily family) {
  return kLayerPrefixes[static_cast<int>(family)];
}

inline constexpr char kInputNode[] = "lowres_input";

inline constexpr char kWeightsSuffix[] = "/weights";
inline constexpr char kBiasesSuffix[] = "/biases";
inline constexpr char kConvolutionSuffix[] = "/Conv2D";
inline constexpr char kReluSuffix[] = "/Relu";

}  // namespace lumagrid
