// One frame of the tonegrid process on the GPU: the input reduced to the output size and to the
// network's input size, the network's grid predicted from the small copy, the grid sliced at
// output resolution into the output texture, and optionally the hue-transfer post-process. Built
// for one pair of input and output sizes; everything is allocated up front.
#pragma once

#include <memory>

#include <Eigen/Core>

#include "gpu/gles/framebuffer.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/texture.h"
#include "lumagrid/gl/affine_bilateral_grid.h"
#include "lumagrid/gl/gpu_coeff_predictor.h"
#include "lumagrid/gl/hsv_transfer_processor.h"
#include "lumagrid/gl/image_processor.h"
#include "lumagrid/gl/renderer.h"
#include "lumagrid/saved_tf_model.h"

namespace lumagrid::gl {

class LinearRgbPipeline {
 public:
  struct Options {
    Eigen::Vector2i input_size = Eigen::Vector2i::Zero();   // (width, height)
    Eigen::Vector2i output_size = Eigen::Vector2i::Zero();  // At most the input size.
    GLenum intermediate_format = GL_RGBA16F;
    float min_hdr_ratio = 0.0f;
    float max_hdr_ratio = 0.0f;
    bool run_post_process = false;
  };

  // Fatal for sizes SetInputOutputExtents refuses, a LUMA_WITH_FACE model, a guide whose colour
  // matrix is not the grid's rows x cols, and everything its parts refuse at construction. A
  // network the predictor could not build is logged by it, and every Run then fails. Needs the
  // GL context current.
  LinearRgbPipeline(const Options& options, const SavedTfModel& model);

  // Reallocates the size-dependent targets; false, changing nothing, when a side is below 1 or
  // beyond the context's GL_MAX_TEXTURE_SIZE, or the output would be larger than the input.
  bool SetInputOutputExtents(const Eigen::Vector2i& input_extents,
                             const Eigen::Vector2i& output_extents);

  // Tone-maps `input` into `output`. `input_coeff_prediction`, when its name is not 0, is the
  // network's input already reduced by the caller. `hdr_ratio` reaches LUMA_WITH_HDR_RATIO models
  // clamped to [min, max]; other models get -1. False after an error line, and without drawing
  // for an input of a format the render pass does not read (Renderer::InputInternalFormats(),
  // whatever the sizes) or an output of an integer format (the passes write floats).
  bool Run(kelp::gles::Texture2DRef input, kelp::gles::Texture2DRef input_coeff_prediction,
           kelp::gles::Texture2DRef output, float hdr_ratio, const Eigen::Matrix4f& texture_matrix);

  const AffineBilateralGrid& predicted_affine_grid() const { return predicted_affine_grid_; }
  const GpuCoeffPredictor& coeff_predictor() const { return coeff_predictor_; }

 private:
  Eigen::Vector2i input_extents_;
  Eigen::Vector2i output_extents_;
  GLenum intermediate_format_;
  kelp::gles::ShaderManager shader_manager_;
  GpuCoeffPredictor coeff_predictor_;
  ModelType model_type_;
  Renderer renderer_;
  kelp::gles::Framebuffer fbo_;
  ImageProcessor image_processor_;
  kelp::gles::Texture2DRenderTarget coeff_prediction_;
  kelp::gles::Texture2DRenderTarget downsampled_input_;
  kelp::gles::Texture2DRenderTarget downsample_to_coeff_prediction_intermediate_;
  kelp::gles::Texture2DRenderTarget downsample_input_intermediate_;
  AffineBilateralGrid predicted_affine_grid_;
  std::unique_ptr<HsvTransferProcessor> hue_transfer_;
  kelp::gles::Texture2D hue_transfer_target_;
  float min_hdr_ratio_;
  float max_hdr_ratio_;
};

}  // namespace lumagrid::gl
