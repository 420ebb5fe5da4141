/*
 * Draws one full-screen quad whose fragment shader combines a source and a target texture into an
 * output texture. The constructor builds the program and stores the sampler units and both ratio
 * ranges in it, so each transfer only has to bind textures and draw.
 */
#include "lumagrid/gl/hsv_transfer_processor.h"

#include "gpu/gles/guards.h"
#include "gpu/gles/texture_binder.h"
#include "lumagrid/gl/hue_transfer_shader_resources.h"

namespace lumagrid::gl {

using kelp::gles::ShaderProgram;

HsvTransferProcessor::HsvTransferProcessor(const HsvTransferProcessorOptions& options)
    : saturation_range_(options.SaturationRange()),
      brightness_range_(options.BrightnessRange()),
      rect_(-1, -1, 2, 2),
      shader_manager_(std::make_unique<kelp::gles::ShaderManager>(
          hue_transfer_shader_resources_create(),
          absl::Span<const kelp::gles::ShaderModification>())),
      shader_program_(shader_manager_->CreateProgramOrDie(
          {"fullscreen_rect_pos_highp_300_es.vert", "hue_transfer_es.frag"})) {
  // Uniform calls act on the current program, so it is made current here; the guard puts the
  // caller's program back.
  const kelp::gles::ProgramGuard program_guard;
  shader_program_.UseProgram();
  ShaderProgram::SetUniform1i(shader_program_.GetUniformLocationOrDie("uSourceRgb"), 0);
  ShaderProgram::SetUniform1i(shader_program_.GetUniformLocationOrDie("uTargetRgb"), 1);
  // A disabled limit reaches the shader as (-1, -1), so a negative upper bound means no limit.
  ShaderProgram::SetUniform2f(shader_program_.GetUniformLocationOrDie("uBrightnessRatioRange"),
                              brightness_range_.lo, brightness_range_.hi);
  ShaderProgram::SetUniform2f(shader_program_.GetUniformLocationOrDie("uSaturationRatioRange"),
                              saturation_range_.lo, saturation_range_.hi);
}

bool HsvTransferProcessor::Transfer(kelp::gles::Texture2DRef source,
                                    kelp::gles::Texture2DRef target,
                                    kelp::gles::Texture2DRef output) const {
  // Taken before the first bind, so that it records the caller's state.
  const kelp::gles::DrawStateGuard state_guard;
  fbo_.Bind();
  fbo_.Attach(GL_COLOR_ATTACHMENT0, output, 0);
  glViewport(0, 0, source.width(), source.height());
  rect_.SetAsVertexInput();
  shader_program_.UseProgram();
  {
    const kelp::gles::TextureBinder binder({{0, source}, {1, target}});
    rect_.Draw();
    ShaderProgram::UseInvalidProgram();
  }
  // The binder also works on unit 1, so unit 0 is made active again for later code.
  glActiveTexture(GL_TEXTURE0);
  return true;
}

}  // namespace lumagrid::gl
