// Runs a model bundle's coefficient-prediction network on the GPU, one fragment-shader pass per
// layer, and permutes its last layer into an affine bilateral grid.
//
// Construction reads the layer list from the graph by node names, uploads the weights as
// half-float textures, allocates one activation texture per layer and links the programs. A graph
// that does not parse, lacks a family, or whose shapes disagree with each other or with the grid
// is reported at construction; such a predictor refuses every prediction. Everything needs the GL
// context current on the calling thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "absl/container/flat_hash_map.h"
#include "gpu/gles/buffer.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/texture.h"
#include "lumagrid/affine_bilateral_grid_shape.h"
#include "lumagrid/gl/affine_bilateral_grid.h"
#include "lumagrid/gl/layer_renderers.h"
#include "lumagrid/gl/load_weights.h"
#include "lumagrid/saved_tf_model.h"

namespace lumagrid::gl {

enum class Operation { kConvolution = 0, kFullyConnected = 1 };

struct LayerParams {
  std::string name;
  Operation operation_type = Operation::kConvolution;
  Eigen::Vector3i input_shape = Eigen::Vector3i::Zero();   // (H, W, C)
  Eigen::Vector3i output_shape = Eigen::Vector3i::Zero();  // (H, W, C); (N, 1, 1) for fc
  int conv_stride = 0;
  int padding = 0;
  int loop_width = 0;
  int loop_height = 0;
  Activation activation = Activation::kNone;
  const kelp::gles::Texture2D* input = nullptr;  // Null for the first layer.
  const kelp::gles::Texture2D* activations = nullptr;
  const kelp::gles::Texture2D* weights = nullptr;
  const kelp::gles::Texture2D* biases = nullptr;
};

// The slices [z0, z1) that each permute draw writes: at most min(max color attachments, 8) per
// draw. Fatal ("z1 % 2 == 0") when a draw would end at an odd slice.
std::vector<std::pair<int, int>> PermuteDraws(int depth, int max_color_attachments);

class GpuCoeffPredictor {
 public:
  static constexpr GLenum kOutputInternalFormat = GL_RGBA16F;

  // Fatal for UNKNOWN_MODEL_TYPE. `is_face_roi_model` is not read.
  GpuCoeffPredictor(const SavedTfModel& model, bool is_face_roi_model);

  // A texture of the network's input size for the caller to fill; an empty one (after an error)
  // for integer formats.
  kelp::gles::Texture2D AllocateInputTexture(GLenum internal_format) const;
  ModelType GetModelType() const { return model_metadata_.model_type(); }
  // (width, height) of the network input.
  const Eigen::Vector2i& input_texture_extents() const { return input_texture_extents_; }
  const AffineBilateralGridShape& output_shape() const { return output_shape_; }
  const std::vector<LayerParams>& layers_info() const { return layers_info_; }
  // False when construction reported an error: the layer list then does not describe a network.
  bool usable() const { return usable_; }

  // The #defines of the two permute shaders for a grid of `shape`.
  static std::vector<kelp::gles::ShaderModification> GetShaderModifications(
      const AffineBilateralGridShape& shape);

  // Runs the layers on `input` (the network's input size) and writes every row texture of
  // `affine_bilateral_grid`. `input_face_roi` is read by LUMA_WITH_FACE models only, `hdr_ratio`
  // by LUMA_WITH_HDR_RATIO models only (which need it > 0 and use max(1, hdr_ratio)). False,
  // after an error line, for an integer input format, a bad ratio, grid rows not of the
  // grid's own format, a network that failed to build; without one for a face model given no face.
  bool PredictAndPermute(kelp::gles::Texture2DRef input, kelp::gles::Texture2DRef input_face_roi,
                         float hdr_ratio, const AffineBilateralGrid& affine_bilateral_grid) const;

 private:
  struct ConvParams {
    int kernel = 0;
    int channels_in = 0;
    int channels_out = 0;
    int stride = 0;
    int padding = 0;
    int loop_width = 0;
    int loop_height = 0;
    Activation activation = Activation::kNone;
  };

  void InitGraph(const SavedTfModel& saved_model);
  void InitRenderers(const kelp::gles::ShaderMap& shaders);
  // The layer list from the graph; false after an error line.
  bool BuildLayers(const GraphMeta& graph_meta);
  // Null when neither the name nor "train/" + name is a node.
  const tensorflow::NodeDef* FindNode(const std::string& name) const;
  bool GetConvParams(const std::string& layer_name, ConvParams* params) const;
  // Reads the layer from the graph and checks it against its input; false after an error line.
  bool AddConvLayer(const std::string& layer_name, const Eigen::Vector3i& input_shape,
                    const kelp::gles::Texture2D* input);
  void AddConvLayer(const std::string& layer_name, const Eigen::Vector3i& input_shape,
                    int channels_out, int stride, int padding, int loop_width, int loop_height,
                    Activation activation, const kelp::gles::Texture2D* input,
                    GLenum activations_format, const kelp::gles::Texture2D* biases);
  bool AddFcLayer(const std::string& layer_name, const Eigen::Vector3i& input_shape,
                  const kelp::gles::Texture2D* input, int activations_width,
                  int activations_height);
  void AddFcLayer(const std::string& layer_name, const Eigen::Vector3i& input_shape, int loop_width,
                  int loop_height, Activation activation, const kelp::gles::Texture2D* input,
                  GLenum activations_format, int activations_width, int activations_height,
                  const kelp::gles::Texture2D* biases);
  // The layer's bias texture; a zero one when the graph has none. Null after an error line when
  // the biases do not number `channels_out`.
  const kelp::gles::Texture2D* BiasesOf(const std::string& layer_name, int channels_out);
  // Whether the last layer fills the grid, after an error line when not.
  bool CheckOutputMatchesGrid() const;

  bool PredictHelper(kelp::gles::Texture2DRef input, kelp::gles::Texture2DRef input_face_roi,
                     float hdr_ratio) const;
  void PermuteHelper(float hdr_ratio, const AffineBilateralGrid& grid) const;

  ModelMetadata model_metadata_;
  Eigen::Vector2i input_texture_extents_ = Eigen::Vector2i::Zero();
  std::vector<int> input_tf_shape_;  // (H, W, C)
  AffineBilateralGridShape output_shape_;
  std::unique_ptr<kelp::gles::ShaderManager> shader_manager_;
  TextureMap weights_;
  TextureMap activations_;
  int max_color_attachments_ = 0;
  kelp::gles::Framebuffer fbo_;
  kelp::gles::ScreenSpaceRect screen_space_rect_;
  std::unique_ptr<ConvolutionRenderer> conv_renderer_;
  std::unique_ptr<ConvolutionRenderer> splat_conv1_renderer_;
  std::unique_ptr<ConvolutionRenderer> splat_conv1_with_face_renderer_;
  std::unique_ptr<ConvolutionRenderer> splat_conv1_with_hdr_ratio_renderer_;
  std::unique_ptr<FullyConnectedRenderer> fc_renderer_;
  kelp::gles::ShaderProgram permute_program_;
  // The slices of each permute draw, for the grid's depth: worked out once, not per frame.
  std::vector<std::pair<int, int>> permute_draws_;
  GLint grid_z_offset_loc_ = -1;
  GLint grid_z_count_loc_ = -1;
  GLint row_index_loc_ = -1;
  GLint hdr_ratio_loc_ = -1;
  std::vector<LayerParams> layers_info_;
  // The graph and its node index while construction reads them; dropped afterwards.
  const tensorflow::GraphDef* graph_ = nullptr;
  absl::flat_hash_map<std::string, int> node_indices_by_name_;
  bool usable_ = false;
};

}  // namespace lumagrid::gl
