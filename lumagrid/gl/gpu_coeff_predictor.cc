/*
 * Runs a convolutional network on the GPU and rearranges its last output into the slices of an
 * affine bilateral grid. Construction parses the TensorFlow graph, turns it into an ordered list
 * of layers with an activation texture each, marks the network usable if the result fits the grid
 * shape, and then builds the renderers. A prediction draws the layers in list order, later ones
 * reading textures that earlier ones filled, and a permute pass then writes the grid's row
 * textures. A graph that can't be used is logged at construction, and predictions then return
 * false. The GL context must be current throughout.
 */
#include "lumagrid/gl/gpu_coeff_predictor.h"

#include <algorithm>
#include <array>

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "gpu/gles/formats.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/texture_binder.h"
#include "lumagrid/gl/inference_shader_resources.h"
#include "lumagrid/graph_node_names.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::Texture2D;
using kelp::gles::Texture2DRef;

constexpr char kPermute1x2[] = "inference_permute_1x2_es.frag";
constexpr char kPermute3x4[] = "inference_permute_3x4_es.frag";
constexpr int kMaxPermuteOutputs = 8;

bool Uses3x4(const AffineBilateralGridShape& shape) { return shape.rows == 3 && shape.cols == 4; }

}  // namespace

// Splits [0, depth) into half-open slice ranges, one per draw, as wide as the attachment limit
// allows. Depth 12 with 8 attachments gives (0, 8) and (8, 12); depth 16 with 4 gives four ranges
// of 4. A depth or limit of zero gives an empty list.
std::vector<std::pair<int, int>> PermuteDraws(int depth, int max_color_attachments) {
  const int n = std::min({depth, max_color_attachments, kMaxPermuteOutputs});
  std::vector<std::pair<int, int>> draws;
  if (n <= 0) return draws;
  for (int z0 = 0; z0 < depth; z0 += n) {
    const int z1 = std::min(z0 + n, depth);
    // A range starts where the previous one ended, so even ends also mean even starts. An odd
    // limit below the depth is fatal: depth 8 with 5 attachments would end the first range at 5.
    CHECK(z1 % 2 == 0);
    draws.emplace_back(z0, z1);
  }
  return draws;
}

// The initialiser of shader_manager_ reads output_shape_, so output_shape_ must be declared before
// it. InitGraph must run before InitRenderers, which reads usable_ to decide whether to plan the
// permute draws.
GpuCoeffPredictor::GpuCoeffPredictor(const SavedTfModel& model, bool /*is_face_roi_model*/)
    : model_metadata_(model.metadata),
      output_shape_(
          AffineBilateralGridShapeFromProto(model.metadata.affine_bilateral_grid_shape())),
      shader_manager_(std::make_unique<kelp::gles::ShaderManager>(
          inference_shader_resources_create(), GetShaderModifications(output_shape_))),
      max_color_attachments_(kelp::gles::Framebuffer::MaxColorAttachments()),
      screen_space_rect_(-1, -1, 2, 2) {
  if (model_metadata_.model_type() == UNKNOWN_MODEL_TYPE) LOG(FATAL) << "Unsupported model type.";
  InitGraph(model);
  InitRenderers(shader_manager_->shaders());
}

std::vector<kelp::gles::ShaderModification> GpuCoeffPredictor::GetShaderModifications(
    const AffineBilateralGridShape& shape) {
  const std::vector<kelp::gles::ShaderDefineDirective> defines = {
      {"MAX_COLOR_ATTACHMENTS_", absl::StrCat(kelp::gles::Framebuffer::MaxColorAttachments())},
      {"AFFINE_GRID_WIDTH_", absl::StrCat(shape.width)},
      {"AFFINE_GRID_HEIGHT_", absl::StrCat(shape.height)},
      {"AFFINE_GRID_DEPTH_", absl::StrCat(shape.depth)}};
  return {{kPermute1x2, std::nullopt, std::nullopt, defines},
          {kPermute3x4, std::nullopt, std::nullopt, defines}};
}

// Sizes the texture to the network's input, so the extents are meaningful only once InitGraph has
// loaded the weights. Integer formats are refused because a float sampler can't read them; the
// caller then gets a default-constructed texture.
Texture2D GpuCoeffPredictor::AllocateInputTexture(GLenum internal_format) const {
  if (kelp::gles::IsIntegerFormat(internal_format)) {
    LOG(ERROR) << "input texture has an unsupported internal format.";
    return Texture2D();
  }
  return Texture2D(internal_format, input_texture_extents_[0], input_texture_extents_[1], 1);
}

void GpuCoeffPredictor::InitGraph(const SavedTfModel& saved_model) {
  tensorflow::GraphDef graph;
  if (!graph.ParseFromString(saved_model.coeff_prediction_proto_bytes)) {
    LOG(ERROR) << "Failed to load TF model from a string_view.";
    return;
  }
  GraphMeta graph_meta;
  if (!LoadWeights(graph, kInputNode, &weights_, &input_tf_shape_, &graph_meta)) {
    LOG(ERROR) << "Failed to load weights.";
    return;
  }
  // BuildLayers feeds the last output of one family into the next, so each family needs at least
  // one layer; testing the smallest count covers them all.
  if (std::min({graph_meta.num_low_level_conv, graph_meta.num_global_conv, graph_meta.num_global_fc,
                graph_meta.num_local_conv, graph_meta.num_fuse_conv}) < 1) {
    LOG(ERROR) << "The graph structure is not supported. "
               << "num_low_level_conv = " << graph_meta.num_low_level_conv
               << ", num_global_conv = " << graph_meta.num_global_conv
               << ", num_global_fc = " << graph_meta.num_global_fc
               << ", num_local_conv = " << graph_meta.num_local_conv
               << ", num_fuse_conv = " << graph_meta.num_fuse_conv;
    return;
  }
  // FindNode uses graph_ and the name index while BuildLayers runs. The graph is a local variable,
  // so both are cleared below before it goes out of scope. If two nodes share a name, the first is
  // kept.
  graph_ = &graph;
  for (int i = 0; i < graph.node_size(); ++i) {
    node_indices_by_name_.try_emplace(graph.node(i).name(), i);
  }
  // The tensor shape is height, width, channels, while textures take the width first: a 192 x 256
  // x 4 input needs a 256 x 192 texture.
  input_texture_extents_ = {input_tf_shape_[1], input_tf_shape_[0]};
  usable_ = BuildLayers(graph_meta) && CheckOutputMatchesGrid();
  graph_ = nullptr;
  node_indices_by_name_ = {};
}

// Lists the layers in drawing order: splat, then a global and a local branch that both start from
// the last splat output, then their fusion and the prediction layers. Layers are linked by
// pointers to textures held in activations_ and weights_, so both maps must keep element addresses
// stable as they grow. Returns false at the first layer that doesn't fit.
bool GpuCoeffPredictor::BuildLayers(const GraphMeta& meta) {
  auto previous = [this] { return &layers_info_.back(); };
  const Eigen::Vector3i input_shape(input_tf_shape_[0], input_tf_shape_[1], input_tf_shape_[2]);

  // Splat.
  if (!AddConvLayer(absl::StrCat(LayerPrefix(LayerFamily::kSplat), 1), input_shape, nullptr))
    return false;
  for (int i = 2; i <= meta.num_low_level_conv; ++i) {
    if (!AddConvLayer(absl::StrCat(LayerPrefix(LayerFamily::kSplat), i), previous()->output_shape,
                      previous()->activations)) {
      return false;
    }
  }
  // Kept as an index because a pointer into layers_info_ could dangle once more layers are
  // appended; both branches come back to this layer.
  const size_t splat = layers_info_.size() - 1;
  auto splat_layer = [&] { return &layers_info_[splat]; };

  // Global convolutions, then the fully-connected chain: all but the last 8 texels wide, the last
  // a single row.
  for (int i = 1; i <= meta.num_global_conv; ++i) {
    const LayerParams* from = i == 1 ? splat_layer() : previous();
    if (!AddConvLayer(absl::StrCat(LayerPrefix(LayerFamily::kGlobalConv), i), from->output_shape,
                      from->activations)) {
      return false;
    }
  }
  // A size of -1 asks AddFcLayer to derive that side. An inner layer with 256 outputs is 8 x 8
  // texels; a last layer with 64 is 16 x 1, the same one-row layout as a bias texture, which lets
  // the fusion read it as biases.
  for (int i = 1; i <= meta.num_global_fc; ++i) {
    const bool last = i == meta.num_global_fc;
    if (!AddFcLayer(absl::StrCat(LayerPrefix(LayerFamily::kGlobalFc), i), previous()->output_shape,
                    previous()->activations, last ? -1 : 8, last ? 1 : -1)) {
      return false;
    }
  }
  const Eigen::Vector3i global_shape = previous()->output_shape;
  const Texture2D* global_output = previous()->activations;

  // Local convolutions; the last one is the fusion.
  size_t local = splat;
  // With a single local convolution this loop is skipped and the fusion reads the splat output
  // directly.
  for (int i = 1; i < meta.num_local_conv; ++i) {
    const LayerParams& from = layers_info_[local];
    if (!AddConvLayer(absl::StrCat(LayerPrefix(LayerFamily::kLocal), i), from.output_shape,
                      from.activations)) {
      return false;
    }
    local = layers_info_.size() - 1;
  }
  const std::string fusion = absl::StrCat(LayerPrefix(LayerFamily::kLocal), meta.num_local_conv);
  ConvParams params;
  if (!GetConvParams(fusion, &params)) return false;
  const LayerParams& from = layers_info_[local];
  if (params.channels_in != from.output_shape[2]) {
    LOG(ERROR) << "Input dimension is incorrect in " << fusion
               << ", chan_in = " << params.channels_in;
    return false;
  }
  // The global feature vector is the fusion's per-channel bias.
  if (global_shape[0] != params.channels_out) {
    LOG(ERROR) << "Output dimension is incorrect in " << fusion
               << ", chan_out = " << params.channels_out;
    return false;
  }
  const Eigen::Vector3i fusion_out(from.output_shape[0] / params.stride,
                                   from.output_shape[1] / params.stride, params.channels_out);
  if (fusion_out[0] < 1 || fusion_out[1] < 1) {
    LOG(ERROR) << "Output dimension is incorrect in " << fusion
               << ", chan_out = " << params.channels_out;
    return false;
  }
  // A convolution like the others, with the global feature vector as its biases and always a
  // ReLU after the sum.
  AddConvLayer(fusion, from.output_shape, params.channels_out, params.stride, params.padding,
               params.loop_width, params.loop_height, Activation::kReLU, from.activations,
               kOutputInternalFormat, global_output);

  // Prediction.
  for (int i = 1; i <= meta.num_fuse_conv; ++i) {
    if (!AddConvLayer(absl::StrCat(LayerPrefix(LayerFamily::kPrediction), i),
                      previous()->output_shape, previous()->activations)) {
      return false;
    }
  }
  return true;
}

// Looks for the plain name first, then for the same name under "train/". The pointer belongs to
// the graph, so it must not be kept after InitGraph; null means that neither name exists.
const tensorflow::NodeDef* GpuCoeffPredictor::FindNode(const std::string& name) const {
  for (const std::string& candidate : {name, "train/" + name}) {
    const auto it = node_indices_by_name_.find(candidate);
    if (it != node_indices_by_name_.end()) return &graph_->node(it->second);
  }
  return nullptr;
}

// Reads a layer's geometry from its graph nodes, without logging failures. The weights shape is
// kernel, kernel, input channels, output channels, and only square kernels with equal strides are
// accepted. A missing ReLU node just means no activation, whereas missing weights or a missing
// convolution is a failure.
bool GpuCoeffPredictor::GetConvParams(const std::string& layer_name, ConvParams* params) const {
  const tensorflow::NodeDef* weights = FindNode(layer_name + kWeightsSuffix);
  const tensorflow::NodeDef* conv = FindNode(layer_name + kConvolutionSuffix);
  if (weights == nullptr || conv == nullptr) return false;
  params->activation =
      FindNode(layer_name + kReluSuffix) != nullptr ? Activation::kReLU : Activation::kNone;
  const std::vector<int> shape = GetTensorShape(*weights);
  if (shape.size() != 4 || shape[0] != shape[1] || shape[0] < 1) return false;
  params->kernel = shape[0];
  params->channels_in = shape[2];
  params->channels_out = shape[3];
  const std::vector<int> strides = GetListAttr(*conv, "strides");
  if (strides.size() < 3 || strides[1] != strides[2] || strides[1] < 1) return false;
  params->stride = strides[1];
  // Stride 1 with a 3-wide kernel gives 1, which centres the window. Stride 2 gives 0, as
  // TensorFlow's SAME padding does before an even-sized input with that kernel: its one padded
  // pixel goes after the end.
  params->padding = params->stride == 2 ? 0 : (params->kernel - 1) / 2;
  // The width counts texels of four channels: kernel 3 with 16 input channels gives a 12 x 3 loop.
  params->loop_width = params->kernel * params->channels_in / 4;
  params->loop_height = params->kernel;
  return true;
}

// Checks a layer against the graph and the preceding shape, then calls the overload that records
// it. A null input marks the first layer, whose texture arrives only at prediction time.
bool GpuCoeffPredictor::AddConvLayer(const std::string& layer_name,
                                     const Eigen::Vector3i& input_shape, const Texture2D* input) {
  ConvParams params;
  if (!GetConvParams(layer_name, &params)) {
    LOG(ERROR) << "Failed to read the convolution \"" << layer_name << "\".";
    return false;
  }
  // The first layer's shaders walk a 3 x 3 window over one texel (at most 4 channels) per pixel;
  // the face and HDR-ratio variants make the fourth channel themselves.
  const bool first = input == nullptr;
  const ModelType type = model_metadata_.model_type();
  const bool first_ok =
      !first ||
      (params.kernel == 3 &&
       (params.channels_in == 4 ||
        (params.channels_in == 3 && type != LUMA_WITH_HDR_RATIO && type != LUMA_WITH_FACE)));
  if (params.channels_in != input_shape[2] || !first_ok) {
    LOG(ERROR) << "Input dimension is incorrect in " << layer_name
               << ", chan_in = " << params.channels_in;
    return false;
  }
  const Texture2D* biases = BiasesOf(layer_name, params.channels_out);
  // Activations pack four channels into a texel, hence the multiple of 4. The division rounds
  // down, so an input smaller than the stride would leave an empty output: 1 / 2 is 0.
  if (params.channels_out % 4 != 0 || biases == nullptr || input_shape[0] / params.stride < 1 ||
      input_shape[1] / params.stride < 1) {
    LOG(ERROR) << "Output dimension is incorrect in " << layer_name
               << ", chan_out = " << params.channels_out;
    return false;
  }
  AddConvLayer(layer_name, input_shape, params.channels_out, params.stride, params.padding,
               params.loop_width, params.loop_height, params.activation, input,
               kOutputInternalFormat, biases);
  return true;
}

// Records a layer without checking it, so callers must have verified the shapes and biases. The
// fusion comes here directly because its biases are another layer's activations, not an entry of
// its own in weights_.
void GpuCoeffPredictor::AddConvLayer(const std::string& layer_name,
                                     const Eigen::Vector3i& input_shape, int channels_out,
                                     int stride, int padding, int loop_width, int loop_height,
                                     Activation activation, const Texture2D* input,
                                     GLenum activations_format, const Texture2D* biases) {
  LayerParams layer;
  layer.name = layer_name;
  layer.operation_type = Operation::kConvolution;
  layer.input_shape = input_shape;
  layer.output_shape = {input_shape[0] / stride, input_shape[1] / stride, channels_out};
  layer.conv_stride = stride;
  layer.padding = padding;
  layer.loop_width = loop_width;
  layer.loop_height = loop_height;
  layer.activation = activation;
  layer.input = input;
  // The channels of a row are spread along the texture's width: a 64 x 64 x 16 output in a
  // four-channel format is 64 * 16 / 4 = 256 texels wide and 64 high.
  const int width =
      layer.output_shape[1] * channels_out / kelp::gles::NumChannels(activations_format);
  // The map owns the texture and the layer keeps its address. A repeated layer name would get the
  // existing texture back whatever its size, so names must be unique.
  layer.activations = &activations_
                           .try_emplace(layer_name + "/activations", activations_format, width,
                                        layer.output_shape[0], 1)
                           .first->second;
  layer.weights = &weights_[layer_name + kWeightsSuffix];
  layer.biases = biases;
  layers_info_.push_back(layer);
}

// The caller gives one side of the activation texture and a negative number for the other, which
// is derived from the output count. If both are positive, the width wins and the height is
// recomputed.
bool GpuCoeffPredictor::AddFcLayer(const std::string& layer_name,
                                   const Eigen::Vector3i& input_shape, const Texture2D* input,
                                   int activations_width, int activations_height) {
  if (activations_width < 0 && activations_height < 0) return false;
  const tensorflow::NodeDef* weights = FindNode(layer_name + kWeightsSuffix);
  if (weights == nullptr) return false;
  const Activation activation =
      FindNode(layer_name + kReluSuffix) != nullptr ? Activation::kReLU : Activation::kNone;
  const std::vector<int> shape = GetTensorShape(*weights);
  if (shape.size() != 2) return false;
  const int chan_in = shape[0], chan_out = shape[1];
  int remainder;
  // A texel holds four outputs. At width 8, 256 outputs give 256 / 32 = 8 rows, while 40 leave a
  // remainder of 8 and are rejected below.
  if (activations_width > 0) {
    activations_height = chan_out / (4 * activations_width);
    remainder = chan_out % (4 * activations_width);
  } else {
    activations_width = chan_out / (4 * activations_height);
    remainder = chan_out % (4 * activations_height);
  }
  const Texture2D* biases = remainder == 0 ? BiasesOf(layer_name, chan_out) : nullptr;
  if (remainder != 0 || activations_width < 1 || activations_height < 1 || biases == nullptr) {
    LOG(ERROR) << "Output dimension is incorrect in " << layer_name << ", chan_out = " << chan_out;
    return false;
  }
  const int loop_width = input->width(), loop_height = input->height();
  // The layer reads the whole input texture, four values per texel. A 4 x 4 x 64 convolution
  // output is stored as 64 x 4 texels, so the weights must take 64 * 4 * 4 = 1024 inputs.
  if (chan_in != loop_width * loop_height * 4) {
    LOG(ERROR) << "Input dimension is incorrect in " << layer_name << ", chan_in = " << chan_in;
    return false;
  }
  AddFcLayer(layer_name, input_shape, loop_width, loop_height, activation, input,
             kOutputInternalFormat, activations_width, activations_height, biases);
  return true;
}

void GpuCoeffPredictor::AddFcLayer(const std::string& layer_name,
                                   const Eigen::Vector3i& input_shape, int loop_width,
                                   int loop_height, Activation activation, const Texture2D* input,
                                   GLenum activations_format, int activations_width,
                                   int activations_height, const Texture2D* biases) {
  // The output count comes from the bias texture, and the check makes sure the activation texture
  // holds exactly as many values. BuildLayers later compares this count with the fusion's
  // channels.
  const int num_output_elements = biases->width() * biases->height() * biases->channels();
  CHECK(num_output_elements ==
        kelp::gles::NumChannels(activations_format) * activations_width * activations_height);
  LayerParams layer;
  layer.name = layer_name;
  layer.operation_type = Operation::kFullyConnected;
  layer.input_shape = input_shape;
  layer.output_shape = {num_output_elements, 1, 1};
  layer.loop_width = loop_width;
  layer.loop_height = loop_height;
  layer.activation = activation;
  layer.input = input;
  layer.activations = &activations_
                           .try_emplace(layer_name + "/activations", activations_format,
                                        activations_width, activations_height, 1)
                           .first->second;
  layer.weights = &weights_[layer_name + kWeightsSuffix];
  layer.biases = biases;
  layers_info_.push_back(layer);
}

// An existing bias texture must be one row of channels_out / 4 texels, such as 4 x 1 for 16
// channels; otherwise the result is null. A zero texture made here stays in weights_, so a later
// call with the same name finds it.
const Texture2D* GpuCoeffPredictor::BiasesOf(const std::string& layer_name, int channels_out) {
  const std::string name = layer_name + kBiasesSuffix;
  const auto it = weights_.find(name);
  if (it != weights_.end()) {
    const Texture2D& biases = it->second;
    return biases.height() == 1 && biases.width() * 4 == channels_out ? &biases : nullptr;
  }
  // No biases node means no bias: a zero texture, since sampling a missing texture would read
  // (0, 0, 0, 1) and add 1 to every fourth channel.
  if (channels_out % 4 != 0 || channels_out < 4) return nullptr;
  const Texture2D& zeros =
      weights_.try_emplace(name, GL_RGBA16F, channels_out / 4, 1, 1).first->second;
  const std::vector<uint16_t> texels(channels_out, 0);
  kelp::gles::UploadLevel0(zeros.ref(), GL_HALF_FLOAT, texels.data());
  return &zeros;
}

// Shapes are compared as height, width, channels. A 1 x 2 grid of 16 x 12 x 8 needs (12, 16, 16),
// two channels per slice; a 3 x 4 grid of 4 x 3 x 2 needs (3, 4, 24), twelve per slice. Odd depths
// are refused here because PermuteDraws would stop the process on them.
bool GpuCoeffPredictor::CheckOutputMatchesGrid() const {
  const AffineBilateralGridShape& grid = output_shape_;
  const bool supported = (Uses3x4(grid) || (grid.rows == 1 && grid.cols == 2)) && grid.depth >= 2 &&
                         grid.depth % 2 == 0;
  if (!supported) {
    LOG(ERROR) << "Unsupported affine grid shape: " << grid.rows << " x " << grid.cols
               << " coefficients, depth " << grid.depth << ".";
    return false;
  }
  const LayerParams& last = layers_info_.back();
  const int channels = (Uses3x4(grid) ? 12 : 2) * grid.depth;
  if (last.output_shape != Eigen::Vector3i(grid.height, grid.width, channels)) {
    LOG(ERROR) << "Output dimension is incorrect in " << last.name
               << ", chan_out = " << last.output_shape[2];
    return false;
  }
  return true;
}

void GpuCoeffPredictor::InitRenderers(const kelp::gles::ShaderMap& shaders) {
  using Type = ConvolutionRenderer::Type;
  conv_renderer_ =
      std::make_unique<ConvolutionRenderer>(shaders, "inference_conv.frag", Type::kStandard);
  splat_conv1_renderer_ =
      std::make_unique<ConvolutionRenderer>(shaders, "inference_splat_conv1.frag", Type::kInput);
  splat_conv1_with_face_renderer_ = std::make_unique<ConvolutionRenderer>(
      shaders, "inference_splat_conv1_with_face.frag", Type::kInputWithFaceRoi);
  splat_conv1_with_hdr_ratio_renderer_ = std::make_unique<ConvolutionRenderer>(
      shaders, "inference_splat_conv1_with_hdr_ratio.frag", Type::kInputWithHdrRatio);
  fc_renderer_ = std::make_unique<FullyConnectedRenderer>(shaders);

  const bool use_3x4 = Uses3x4(output_shape_);
  // Only a usable network's grid is known to have an even depth, which the draws need.
  if (usable_) permute_draws_ = PermuteDraws(output_shape_.depth, max_color_attachments_);
  const kelp::gles::Shader* stages[] = {
      &kelp::gles::FindShaderOrDie(shaders, "fullscreen_rect_pos_highp_300_es.vert"),
      &kelp::gles::FindShaderOrDie(shaders, use_3x4 ? kPermute3x4 : kPermute1x2)};
  permute_program_ = kelp::gles::ShaderProgram(stages);
  CHECK(permute_program_.IsValid());
  auto location = [this](const char* name) {
    return permute_program_.GetUniformLocationOrDie(name);
  };
  grid_z_offset_loc_ = location("uGridZOffset");
  grid_z_count_loc_ = location("uGridZCount");
  // Looking up a uniform the program lacks is fatal, so only the one belonging to the chosen
  // shader is requested.
  if (use_3x4) {
    row_index_loc_ = location("uRowIndex");
  } else {
    hdr_ratio_loc_ = location("uHdrRatio");
  }
  // Uniform calls act on the current program, hence UseProgram first. The sampler's unit is
  // program state and persists, so setting it once is enough; PermuteHelper binds the activations
  // to unit 0.
  permute_program_.UseProgram();
  kelp::gles::ShaderProgram::SetUniform1i(location("uInput"), 0);
  kelp::gles::ShaderProgram::UseInvalidProgram();
}

// Checks the arguments, runs the network, then permutes. The grid is written only by
// PermuteHelper, so a false return leaves it untouched. The grid must have the shape this
// predictor was built for, since the permute program and the slice ranges were chosen from
// output_shape_.
bool GpuCoeffPredictor::PredictAndPermute(Texture2DRef input, Texture2DRef input_face_roi,
                                          float hdr_ratio,
                                          const AffineBilateralGrid& affine_bilateral_grid) const {
  if (kelp::gles::IsIntegerFormat(input.internal_format())) {
    LOG(ERROR) << "input texture has an unsupported internal format.";
    return false;
  }
  float ratio = hdr_ratio;
  if (GetModelType() == LUMA_WITH_HDR_RATIO) {
    // The negated comparison refuses NaN as well as zero and negative ratios. Ratios below 1 are
    // then raised to 1: 0.5 becomes 1, while 4 stays 4.
    if (!(hdr_ratio > 0)) {
      LOG(ERROR) << "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: "
                 << hdr_ratio;
      return false;
    }
    ratio = std::max(1.0f, hdr_ratio);
  }
  for (const kelp::gles::Texture3D& row : affine_bilateral_grid.rows()) {
    if (row.internal_format() !=
        AffineBilateralGrid::InternalFormat(affine_bilateral_grid.shape())) {
      LOG(ERROR) << "Affine grid row has an unsupported internal format.";
      return false;
    }
  }
  if (!usable_) {
    LOG(ERROR) << "The coefficient network failed to load; nothing is predicted.";
    return false;
  }
  if (!PredictHelper(input, input_face_roi, ratio)) return false;
  PermuteHelper(ratio, affine_bilateral_grid);
  return true;
}

// Draws the layers in the order BuildLayers added them, so an input is filled before it is read.
// Only the first layer takes the caller's textures and varies with the model type.
bool GpuCoeffPredictor::PredictHelper(Texture2DRef input, Texture2DRef input_face_roi,
                                      float hdr_ratio) const {
  const kelp::gles::FramebufferGuard framebuffer_guard;
  const kelp::gles::VertexArrayGuard vertex_array_guard;
  const Eigen::Vector2i own_size(-1, -1);
  for (size_t i = 0; i < layers_info_.size(); ++i) {
    const LayerParams& l = layers_info_[i];
    const Texture2DRef weights = l.weights->ref(), biases = l.biases->ref();
    const Texture2DRef output = l.activations->ref();
    const int channels_in = l.input_shape[2], channels_out = l.output_shape[2];
    if (i == 0) {
      switch (GetModelType()) {
        case LUMA_WITH_HDR_RATIO:
          splat_conv1_with_hdr_ratio_renderer_->Render(
              input, weights, biases, channels_in, channels_out, l.conv_stride, l.padding,
              l.loop_width, l.loop_height, l.activation, hdr_ratio, output, input_texture_extents_);
          break;
        case LUMA_WITH_FACE:
          // This test precedes the first draw, so an invalid face texture fails with nothing
          // rendered. Other model types ignore the argument.
          if (!input_face_roi.IsValid()) return false;
          splat_conv1_with_face_renderer_->Render(
              input, input_face_roi, weights, biases, channels_in, channels_out, l.conv_stride,
              l.padding, l.loop_width, l.loop_height, l.activation, output, input_texture_extents_);
          break;
        default:
          splat_conv1_renderer_->Render(input, weights, biases, channels_in, channels_out,
                                        l.conv_stride, l.padding, l.loop_width, l.loop_height,
                                        l.activation, output, input_texture_extents_);
          break;
      }
    } else if (l.operation_type == Operation::kConvolution) {
      conv_renderer_->Render(l.input->ref(), weights, biases, channels_in, channels_out,
                             l.conv_stride, l.padding, l.loop_width, l.loop_height, l.activation,
                             output, own_size);
    } else {
      fc_renderer_->Render(l.input->ref(), weights, biases, l.activation, output);
    }
    // Submits the queued commands without waiting for them to finish.
    glFlush();
  }
  return true;
}

// Goes through the slice ranges once per row texture. The slices of a range are separate colour
// attachments, so one rectangle fills up to 8 of them.
void GpuCoeffPredictor::PermuteHelper(float hdr_ratio, const AffineBilateralGrid& grid) const {
  const kelp::gles::VertexArrayGuard vertex_array_guard;
  const kelp::gles::FramebufferGuard framebuffer_guard;
  const kelp::gles::ProgramGuard program_guard;
  permute_program_.UseProgram();
  // The HDR-ratio model's value has been raised to at least 1 by now, so -1 can't be confused with
  // a real ratio.
  kelp::gles::ShaderProgram::SetUniform1f(
      hdr_ratio_loc_, GetModelType() == LUMA_WITH_HDR_RATIO ? hdr_ratio : -1.0f);
  const kelp::gles::TextureBinder binder({{0, layers_info_.back().activations->ref()}});

  const AffineBilateralGridShape& shape = grid.shape();
  // The first draw is the widest: its slice count is the length of the draw-buffer list.
  const int n = permute_draws_.empty() ? 0 : permute_draws_[0].second - permute_draws_[0].first;
  std::array<GLenum, kMaxPermuteOutputs> draw_buffers;

  fbo_.Bind();
  screen_space_rect_.SetAsVertexInput();
  glViewport(0, 0, shape.width, shape.height);
  for (int r = 0; r < grid.num_rows(); ++r) {
    if (Uses3x4(shape)) kelp::gles::ShaderProgram::SetUniform1i(row_index_loc_, r);
    for (const auto& [z0, z1] : permute_draws_) {
      kelp::gles::ShaderProgram::SetUniform1i(grid_z_offset_loc_, z0);
      kelp::gles::ShaderProgram::SetUniform1i(grid_z_count_loc_, z1 - z0);
      // The last range can be narrower. With ranges (0, 8) and (8, 12), the second draw sets
      // buffers 4 to 7 to GL_NONE; slices 4 to 7 are still attached there from the first draw and
      // would otherwise be drawn over.
      for (int i = 0; i < n; ++i) {
        draw_buffers[i] = i < z1 - z0 ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
      }
      fbo_.SetDrawBuffers(absl::MakeConstSpan(draw_buffers.data(), n));
      for (int z = z0; z < z1; ++z) {
        fbo_.Attach(GL_COLOR_ATTACHMENT0 + (z - z0), grid.rows()[r].ref(), 0, z);
      }
      screen_space_rect_.Draw();
    }
  }
  // The framebuffer is a member and outlives this call, while the grid belongs to the caller.
  // Detaching drops the framebuffer's references to the grid's slices, and the draw-buffer list
  // goes back to a single entry.
  const GLenum single[] = {GL_COLOR_ATTACHMENT0};
  fbo_.SetDrawBuffers(single);
  for (int i = 0; i < n; ++i) fbo_.Detach(GL_COLOR_ATTACHMENT0 + i);
  kelp::gles::ShaderProgram::UseInvalidProgram();
}

}  // namespace lumagrid::gl
