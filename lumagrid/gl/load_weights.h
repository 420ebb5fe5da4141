// Finds the coefficient network's layers in a frozen graph by node name and uploads every weight
// and bias constant as a texture in the layout the inference shaders read.
//
// Layers are found by the names of lumagrid/graph_node_names.h. A constant of shape
// [d0, ..., dn-1] becomes a texture of dn-1 rows (1 for rank 0 and 1): row r holds source elements
// c * rows + r for every column c, `tex2d_num_channels` per RGBA half-float texel (4, or the
// input's channel count for the first splat layer; a 3-channel texel has a zero fourth). Weights
// (not biases) are then packed two rows to a texel row (packed_weights.h) when their row count is
// even.
#pragma once

#include <string>
#include <vector>

#include "absl/container/node_hash_map.h"
#include "absl/strings/string_view.h"
#include "gpu/gles/texture.h"
#include "lumagrid/graph_node_names.h"
#include "lumagrid/protos/graph/graph.pb.h"

namespace lumagrid::gl {

// Layers found per family.
struct GraphMeta {
  int num_low_level_conv = 0;  // LayerFamily::kSplat
  int num_global_conv = 0;     // LayerFamily::kGlobalConv
  int num_global_fc = 0;       // LayerFamily::kGlobalFc
  int num_local_conv = 0;      // LayerFamily::kLocal
  int num_fuse_conv = 0;       // LayerFamily::kPrediction
};

// Textures by graph node name; node-based so that pointers to its textures stay valid.
using TextureMap = absl::node_hash_map<std::string, kelp::gles::Texture2D>;

// Reads the input node's shape [1, H, W, C] into `loaded_input_tensor_shape` as (H, W, C), counts
// the layers and uploads their constants. False without a message when the input node is missing;
// false after an error line when the input node has no 4-dimension shape or when a constant is
// missing, not DT_FLOAT, empty, shorter or longer than its shape says, does not fit the layout,
// or has more than one row without content (a constant without content reads as zeros).
// Textures uploaded before a failure stay in `weights`. Needs the GL context current.
bool LoadWeights(const tensorflow::GraphDef& graph, absl::string_view input_tensor_name,
                 TextureMap* weights, std::vector<int>* loaded_input_tensor_shape,
                 GraphMeta* graph_meta);

// The shape of a DT_FLOAT constant's tensor; empty when the node is no such constant.
std::vector<int> GetTensorShape(const tensorflow::NodeDef& node);
// The integers of a list attribute; empty when there is no such list.
std::vector<int> GetListAttr(const tensorflow::NodeDef& node, absl::string_view name);
// Dimension sizes narrowed to int.
std::vector<int> ShapeOf(const tensorflow::TensorShapeProto& shape);

}  // namespace lumagrid::gl
