#include "lumagrid/gl/load_weights.h"

#include <cstring>
#include <limits>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/half_float.h"
#include "lumagrid/gl/packed_weights.h"

namespace lumagrid::gl {
namespace {

using tensorflow::AttrValue;
using tensorflow::NodeDef;

struct WeightsDesc {
  std::string name;
  int tex2d_num_channels = 4;
  // In the packed layout of packed_weights.h (weights, not biases).
  bool packed = false;
};

struct TensorContents {
  std::vector<int> shape;
  std::vector<float> data;
};

struct Tex2DDesc {
  int width = 0;
  int height = 0;
};

using NodeIndex = absl::flat_hash_map<std::string, int>;

const AttrValue* FindAttr(const NodeDef& node, absl::string_view name) {
  const auto it = node.attr().find(std::string(name));
  return it == node.attr().end() ? nullptr : &it->second;
}

// The tensor of a DT_FLOAT constant, or null.
const tensorflow::TensorProto* FloatConstTensor(const NodeDef& node) {
  const AttrValue* dtype = FindAttr(node, "dtype");
  const AttrValue* value = FindAttr(node, "value");
  if (dtype == nullptr || dtype->value_case() != AttrValue::kType ||
      dtype->type() != tensorflow::DT_FLOAT || value == nullptr ||
      value->value_case() != AttrValue::kTensor) {
    return nullptr;
  }
  return &value->tensor();
}

// Element count of a shape, or -1 when a dimension is negative or the count overflows an int.
int64_t ElementCount(const tensorflow::TensorShapeProto& shape) {
  int64_t n = 1;
  for (const auto& dim : shape.dim()) {
    if (dim.size() < 0 || (dim.size() > 0 && n > std::numeric_limits<int>::max() / dim.size())) {
      return -1;
    }
    n *= dim.size();
  }
  return n;
}

// The constant's values from its raw little-endian bytes; values held in the typed list instead
// stay zero. False when the shape is unusable or the bytes are not exactly 4 per element.
bool GetTensorContents(const tensorflow::TensorProto& tensor, TensorContents* contents) {
  const int64_t n = ElementCount(tensor.tensor_shape());
  if (n <= 0) return false;
  contents->shape = ShapeOf(tensor.tensor_shape());
  contents->data.assign(static_cast<size_t>(n), 0.0f);
  const std::string& bytes = tensor.tensor_content();
  if (bytes.empty()) return true;
  if (bytes.size() != static_cast<size_t>(n) * sizeof(float)) return false;
  std::memcpy(contents->data.data(), bytes.data(), bytes.size());
  return true;
}

// The texture of a constant of `n` elements (n > 0) and `shape`. False when its rows do not split
// into whole texels of 3 or 4 channels, or when it is wider or higher than the context's largest
// texture: GL would refuse its storage, and a shape that large with no content would otherwise
// be allocated in full before that.
bool CalculateTex2DDesc(const std::vector<int>& shape, int64_t n, int channels, Tex2DDesc* desc) {
  if (channels != 3 && channels != 4) return false;
  desc->height = shape.size() >= 2 ? shape.back() : 1;
  const int64_t row_length = n / desc->height;
  if (row_length % channels != 0 || row_length == 0) return false;
  const int64_t max_size = kelp::gles::Get<GLint>(GL_MAX_TEXTURE_SIZE);
  if (row_length / channels > max_size || desc->height > max_size) return false;
  desc->width = static_cast<int>(row_length / channels);
  return true;
}

bool AppendWeights(const tensorflow::GraphDef& graph, const NodeIndex& index,
                   const WeightsDesc& desc, TextureMap* weights) {
  const auto it = index.find(desc.name);
  if (it == index.end()) return false;
  const tensorflow::TensorProto* tensor = FloatConstTensor(graph.node(it->second));
  if (tensor == nullptr) return false;
  // The layout is checked first: it bounds the size of what GetTensorContents allocates. A
  // constant without content costs the graph a few bytes whatever its shape, so it is taken (as
  // zeros) only as a single row, a bias: one row of the largest texture is four values a texel,
  // where rows up to its height would be gigabytes.
  const int64_t n = ElementCount(tensor->tensor_shape());
  TensorContents contents;
  Tex2DDesc tex;
  if (n <= 0 ||
      !CalculateTex2DDesc(ShapeOf(tensor->tensor_shape()), n, desc.tex2d_num_channels, &tex) ||
      (tensor->tensor_content().empty() && tex.height != 1) ||
      !GetTensorContents(*tensor, &contents)) {
    return false;
  }
  // Transposed: each output channel's inputs form one row of tex.width texels of four halves, a
  // 3-channel texel with a zero fourth.
  const int channels = desc.tex2d_num_channels;
  const int row_length = tex.width * channels;
  std::vector<uint16_t> texels(size_t{4} * tex.width * tex.height, 0);
  for (int r = 0; r < tex.height; ++r) {
    for (int c = 0; c < row_length; ++c) {
      texels[(static_cast<size_t>(r) * tex.width + c / channels) * 4 + c % channels] =
          kelp::gles::FloatToHalf(contents.data[static_cast<size_t>(c) * tex.height + r]);
    }
  }
  // An odd number of output channels cannot be packed in pairs; such a layer is left as half
  // floats, for the network to refuse with the layer's name (it needs multiples of 4).
  const bool packed = desc.packed && tex.height % 2 == 0;
  const GLenum format = packed ? kPackedWeightsFormat : GL_RGBA16F;
  const int height = packed ? tex.height / 2 : tex.height;
  auto inserted = weights->try_emplace(desc.name, format, tex.width, height, 1);
  // An entry already present is kept; the upload writes this constant's size into it.
  const kelp::gles::Texture2D& texture = inserted.first->second;
  const kelp::gles::Texture2DRef target(texture.id(), texture.internal_format(), tex.width, height,
                                        1);
  if (packed) {
    kelp::gles::UploadLevel0(target, GL_UNSIGNED_INT,
                             PackWeightRows(texels, tex.width, tex.height).data());
  } else {
    kelp::gles::UploadLevel0(target, GL_HALF_FLOAT, texels.data());
  }
  return true;
}

}  // namespace

std::vector<int> ShapeOf(const tensorflow::TensorShapeProto& shape) {
  std::vector<int> dims;
  dims.reserve(shape.dim_size());
  for (const auto& dim : shape.dim()) dims.push_back(static_cast<int>(dim.size()));
  return dims;
}

std::vector<int> GetTensorShape(const NodeDef& node) {
  const tensorflow::TensorProto* tensor = FloatConstTensor(node);
  return tensor == nullptr ? std::vector<int>() : ShapeOf(tensor->tensor_shape());
}

std::vector<int> GetListAttr(const NodeDef& node, absl::string_view name) {
  const AttrValue* attr = FindAttr(node, name);
  std::vector<int> values;
  if (attr == nullptr || attr->value_case() != AttrValue::kList) return values;
  for (int64_t v : attr->list().i()) values.push_back(static_cast<int>(v));
  return values;
}

bool LoadWeights(const tensorflow::GraphDef& graph, absl::string_view input_tensor_name,
                 TextureMap* weights, std::vector<int>* loaded_input_tensor_shape,
                 GraphMeta* graph_meta) {
  NodeIndex index;
  for (int i = 0; i < graph.node_size(); ++i) index.try_emplace(graph.node(i).name(), i);

  const auto input = index.find(std::string(input_tensor_name));
  if (input == index.end()) return false;
  const AttrValue* shape_attr = FindAttr(graph.node(input->second), "shape");
  const std::vector<int> dims =
      shape_attr != nullptr && shape_attr->value_case() == AttrValue::kShape
          ? ShapeOf(shape_attr->shape())
          : std::vector<int>();
  if (dims.size() != 4 || dims[1] <= 0 || dims[2] <= 0 || dims[3] <= 0) {
    LOG(ERROR) << "Input node \"" << input_tensor_name << "\" has no [1, H, W, C] shape.";
    return false;
  }
  *loaded_input_tensor_shape = {dims[1], dims[2], dims[3]};

  std::vector<WeightsDesc> descs;
  int* const counts[kLayerFamilyCount] = {&graph_meta->num_low_level_conv,
                                          &graph_meta->num_global_conv, &graph_meta->num_global_fc,
                                          &graph_meta->num_local_conv, &graph_meta->num_fuse_conv};
  for (int family = 0; family < kLayerFamilyCount; ++family) {
    int i = 1;
    for (;; ++i) {
      const std::string layer = absl::StrCat(kLayerPrefixes[family], i);
      if (!index.contains(layer + kWeightsSuffix)) break;
      descs.push_back({layer + kWeightsSuffix, family == 0 && i == 1 ? dims[3] : 4, true});
      if (index.contains(layer + kBiasesSuffix)) descs.push_back({layer + kBiasesSuffix, 4});
    }
    *counts[family] = i - 1;
  }

  // Each upload reads packed rows from client memory, whatever the unpack state, and restores it.
  for (const WeightsDesc& desc : descs) {
    if (!AppendWeights(graph, index, desc, weights)) {
      LOG(ERROR) << "Failed to load weights named: \"" << desc.name << "\".";
      return false;
    }
  }
  return true;
}

}  // namespace lumagrid::gl
