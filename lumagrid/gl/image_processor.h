// The image-to-image passes that prepare the pipeline's inputs: a separable box downsample (the
// one the pipeline runs), conversion to float, a bilateral filter and a 3-D LUT. Needs the GL
// context current.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "gpu/gles/buffer.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/texture.h"

namespace lumagrid::gl {

class ImageProcessor {
 public:
  // Fatal when a shader is missing or a program does not link.
  explicit ImageProcessor(const kelp::gles::ShaderMap& shaders);

  // The formats the box downsample reads and writes.
  static const std::vector<GLenum>& SeparableBoxDownsampleFormats();
  // The horizontal pass's target: the downsampled width and the input's height. Empty, after an
  // error line, for a format outside SeparableBoxDownsampleFormats().
  static kelp::gles::Texture2DRenderTarget AllocateSeparableBoxDownsampleIntermediate(
      GLenum internal_format, const Eigen::Vector2i& input_size,
      const Eigen::Vector2i& downsampled_size);

  // The box widths (x, y) of a reduction: ceil(input / output), divided in single precision.
  static Eigen::Vector2i BoxFilterSizes(const Eigen::Vector2i& input_size,
                                        const Eigen::Vector2i& output_size);

  // Reduces `input` to `output` with box filters of ceil(input / output) texels, horizontally
  // into `intermediate`, then vertically (clamped to [0, 1] with `clamp_output`). False, after an
  // error line and without touching GL state, for a bad format, a mismatched intermediate or an
  // output larger than the input.
  bool SeparableBoxDownsample(kelp::gles::Texture2DRef input, bool clamp_output,
                              const kelp::gles::Texture2DRenderTarget& intermediate,
                              kelp::gles::RenderTargetDesc output) const;
  // Colour divided by `input_white_level`, clamped to [0, 1]; unsigned-integer inputs through
  // their own program. Renders over the whole of `output`.
  bool SubsampleToFloat(kelp::gles::Texture2DRef input, float input_white_level,
                        kelp::gles::Texture2DRef output) const;
  // Radius ceil(2 sigma_spatial) texels; spatial and range variances are the sigmas squared.
  bool BilateralFilter(kelp::gles::Texture2DRef input, float sigma_spatial, float sigma_range,
                       kelp::gles::RenderTargetDesc output) const;
  // Blends from the input (strength 0) to the LUT colour (strength 1).
  bool ApplyLut3D(kelp::gles::Texture2DRef input, kelp::gles::Texture3DRef lut, float strength,
                  kelp::gles::RenderTargetDesc output) const;

 private:
  // Makes `program` current with the quad as vertex input.
  void Use(const kelp::gles::ShaderProgram& program) const;
  // Binds `texture` on unit 0 with `sampler`, renders the quad with the program in use into
  // `output` and restores the unit's bindings.
  void Draw(kelp::gles::Texture2DRef texture, const kelp::gles::Sampler& sampler,
            const kelp::gles::RenderTargetDesc& output) const;

  kelp::gles::Framebuffer fbo_;
  kelp::gles::ScreenSpaceRect rect_;
  kelp::gles::ShaderProgram subsample_rgba_float_to_float_program_;
  kelp::gles::ShaderProgram subsample_rgba_uint_to_float_program_;
  kelp::gles::ShaderProgram separable_box_downsample_program_;
  kelp::gles::ShaderProgram bilateral_filter_program_;
  kelp::gles::ShaderProgram apply_lut_3d_program_;
  // Locations of the uniforms the passes set per call, looked up once.
  GLint box_filter_size_loc_ = -1;
  GLint box_delta_loc_ = -1;
  GLint box_clamp_output_loc_ = -1;
  GLint float_white_level_loc_ = -1;
  GLint uint_white_level_loc_ = -1;
  GLint bilateral_filter_radius_loc_ = -1;
  GLint bilateral_variances_loc_ = -1;
  GLint bilateral_inv_input_size_loc_ = -1;
  GLint lut_strength_loc_ = -1;
  kelp::gles::Sampler nearest_clamp_to_edge_sampler_;
  kelp::gles::Sampler linear_clamp_to_edge_sampler_;
};

}  // namespace lumagrid::gl
