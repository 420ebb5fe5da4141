// The full-resolution pass: per output pixel, the learned guide of the input colour, the affine
// bilateral grid sliced at the pixel's position and guide value, and the transform applied. Luma
// models (a 1 x 2 guide ccm) scale the colour by a clamped luma gain, optionally followed by a
// tone curve, a gamma curve and a colour LUT; colour models (3 x 4) apply a 3 x 4 colour
// transform. Needs the GL context current.
#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>

#include "gpu/gles/buffer.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/texture.h"
#include "gpu/gles/texture_binder.h"
#include "lumagrid/gl/affine_bilateral_grid.h"
#include "lumagrid/guide_coeffs.h"

namespace lumagrid::gl {

struct RendererOptions1x2 {
  float min_gain = 0.0f;
  float max_gain = 0.0f;
  // When > 0 the upper gain limit ramps from 1 at luma 0 to max_gain at this luma.
  float max_gain_blend_threshold = 0.0f;
  bool use_pseudo_lightness = false;
  // A one-value texture added in the shadows; absent when its name is 0.
  kelp::gles::Texture2DRef luma_offset_tex;
};

struct RendererOptions {
  float input_white_level = 1.0f;
  // Maps the quad's normalised device coordinates to the input's texture coordinates.
  Eigen::Matrix4f texture_matrix = Eigen::Matrix4f::Identity();
  kelp::gles::RenderTargetDesc output;
  RendererOptions1x2 options_1x2;
};

// Curves of luma models; each may be empty.
struct RendererCurves1x2 {
  FloatBuffer gtm_curve;    // Tone curve on output luma; every element, in storage order.
  FloatBuffer gamma_curve;  // Per-channel curve after the gain.
  FloatBuffer color_lut;    // (x, y, z, c) with c = 3, interleaved.
};

class Renderer {
 public:
  // Fatal for invalid guide coefficients, a ccm that is neither 1 x 2 nor 3 x 4, or a program or
  // uniform that is missing. Colour models ignore the curves; an unusable LUT is logged and left
  // out.
  Renderer(const GuideCoeffs& guide_coeffs, RendererCurves1x2 curves_1x2);

  // False, after an error line, only for an input format outside InputInternalFormats().
  // Restores the framebuffer, vertex-array and texture bindings; leaves the viewport at the
  // output size.
  bool Render(kelp::gles::Texture2DRef input, const AffineBilateralGrid& grid,
              const RendererOptions& options) const;
  // Writes into `output` (one value) offset_mul times the mean over grid cells of how far the
  // luma transform at `eval_point` moves it.
  bool ComputeLumaOffset(const AffineBilateralGrid& grid, float eval_point, float offset_mul,
                         kelp::gles::Texture2DRef output) const;
  // Renders the guide of `input` into `output`; luma models only.
  bool ApplyGuideCurve(kelp::gles::Texture2DRef input, kelp::gles::Texture2DRef output) const;

  static const std::vector<GLenum>& InputInternalFormats();
  // Whether `internal_format` is one of InputInternalFormats(); logs an error line when not.
  static bool CheckInputFormat(GLenum internal_format);

 private:
  // A full-resolution program and the locations of the uniforms `Render` sets per frame (-1 for
  // those a colour model's shader does not have).
  struct RenderProgram {
    kelp::gles::ShaderProgram program;
    GLint texture_matrix = -1;
    GLint input_white_level = -1;
    GLint gain_limits = -1;
    GLint pseudo_lightness = -1;
  };

  void MakeCurveTextures(const RendererCurves1x2& curves);
  // Draws the quad with the program in use into `output` (the viewport set to its size) through
  // `fbo_`, with `bindings` for the draw.
  void DrawInto(kelp::gles::Texture2DRef output,
                absl::Span<const kelp::gles::TextureBinder::Binding> bindings) const;
  void CreatePrograms(const GuideCoeffs& guide_coeffs);
  // Links the full-resolution shader `fragment_shader` and sets the uniforms that stay fixed.
  RenderProgram CreateRenderProgram(const std::string& fragment_shader,
                                    const GuideCoeffs& guide_coeffs) const;

  bool is_model_1x2_ = true;
  kelp::gles::Texture2D guide_curves_tex_;
  kelp::gles::Sampler linear_clamp_to_edge_sampler_;
  kelp::gles::Sampler nearest_clamp_to_edge_sampler_;
  kelp::gles::ScreenSpaceRect rect_;
  kelp::gles::Framebuffer fbo_;
  std::unique_ptr<kelp::gles::ShaderManager> shader_manager_;
  RenderProgram render_program_;
  // Luma models: the same pass adding a frame's luma offset texture in the shadows.
  RenderProgram render_luma_offset_program_;
  kelp::gles::ShaderProgram apply_guide_lut_program_;
  kelp::gles::ShaderProgram compute_luma_offset_program_;
  GLint eval_point_loc_ = -1;
  GLint offset_mul_loc_ = -1;
  kelp::gles::Texture2D gtm_curve_tex_;
  kelp::gles::Texture2D gamma_curve_tex_;
  kelp::gles::Texture3D color_lut_tex_;
};

}  // namespace lumagrid::gl
