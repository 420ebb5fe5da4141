/*
 * Runs image passes by drawing one full-screen quad with a different fragment program for each.
 * The constructor links the programs and looks up the uniforms that change per call. A pass checks
 * its arguments, takes a state guard, makes its program current through Use, sets its uniforms and
 * then calls Draw, which binds the target and the input. The order matters because uniforms go to
 * whichever program is current. The box downsample draws twice, while the other passes draw once.
 */
#include "lumagrid/gl/image_processor.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_format.h"
#include "base/size.h"
#include "glog/logging.h"
#include "gpu/gles/formats.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/texture_binder.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::ShaderProgram;
using kelp::gles::Texture2DRef;

constexpr char kVertexShader[] = "fullscreen_rect_highp_300_es.vert";

// Links a pass and sets what all its draws share: the input on unit 0 and the texture matrix of
// a full-screen pass. Fatal when the program does not link or lacks either uniform.
ShaderProgram Link(const kelp::gles::ShaderMap& shaders, const char* fragment_shader) {
  // Every pass pairs the same vertex shader with its own fragment shader.
  const kelp::gles::Shader* stages[] = {&kelp::gles::FindShaderOrDie(shaders, kVertexShader),
                                        &kelp::gles::FindShaderOrDie(shaders, fragment_shader)};
  ShaderProgram program(stages);
  CHECK(program.IsValid()) << fragment_shader;
  // Sampler units and the matrix are kept in the program object, so setting them once here serves
  // all later draws.
  program.UseProgram();
  ShaderProgram::SetUniform1i(program.GetUniformLocationOrDie("uInputRgbaSampler"), 0);
  ShaderProgram::SetUniform(program.GetUniformLocationOrDie("uTextureMatrix"),
                            kelp::gles::TextureSpaceFromNdc());
  ShaderProgram::UseInvalidProgram();
  return program;
}

// Logs the reason and returns false for a texture with id 0 or a format not in the list. The id is
// tested first, so an empty texture is reported as invalid rather than as having a wrong format.
bool CheckTextureInternalFormat(const Texture2DRef& texture, const std::string& variable_name,
                                const std::vector<GLenum>& expected_internal_formats) {
  if (texture.id() == 0) {
    LOG(ERROR) << "Invalid texture: " << variable_name;
    return false;
  }
  if (std::find(expected_internal_formats.begin(), expected_internal_formats.end(),
                texture.internal_format()) == expected_internal_formats.end()) {
    LOG(ERROR) << "Texture \"" << variable_name << "\" has internal format "
               << absl::StrFormat("%x", texture.internal_format()) << ". Expected formats:";
    for (GLenum format : expected_internal_formats) LOG(ERROR) << absl::StrFormat("%x,", format);
    return false;
  }
  return true;
}

}  // namespace

const std::vector<GLenum>& ImageProcessor::SeparableBoxDownsampleFormats() {
  // Built on the first call and kept for the life of the process, so callers may hold the
  // reference.
  static const std::vector<GLenum> formats = {GL_R8,       GL_RG8,        GL_RGBA8, GL_R16_EXT,
                                              GL_RG16_EXT, GL_RGBA16_EXT, GL_R16F,  GL_RG16F,
                                              GL_RGBA16F,  GL_R32F,       GL_RG32F, GL_RGBA32F};
  return formats;
}

// The quad starts at (-1, -1) and is 2 wide and 2 high, which covers the whole of normalized
// device coordinates.
ImageProcessor::ImageProcessor(const kelp::gles::ShaderMap& shaders)
    : rect_(-1, -1, 2, 2),
      nearest_clamp_to_edge_sampler_(kelp::gles::Sampler::NearestClampToEdge()),
      linear_clamp_to_edge_sampler_(kelp::gles::Sampler::LinearClampToEdge()) {
  CHECK(fbo_.IsValid()) << "Unable to create a framebuffer object";
  subsample_rgba_float_to_float_program_ = Link(shaders, "subsample_rgba_float_to_float_es.frag");
  subsample_rgba_uint_to_float_program_ = Link(shaders, "subsample_rgba_uint_to_float_es.frag");
  separable_box_downsample_program_ = Link(shaders, "separable_box_downsample_rgb_float_es.frag");
  bilateral_filter_program_ = Link(shaders, "bilateral_filter_float_to_float_es.frag");
  apply_lut_3d_program_ = Link(shaders, "apply_lut_3d_es.frag");

  // A location is valid only for the program it came from. That is why uWhiteLevel, present in
  // both subsample programs, is looked up twice.
  const ShaderProgram& box = separable_box_downsample_program_;
  box_filter_size_loc_ = box.GetUniformLocationOrDie("uFilterSize");
  box_delta_loc_ = box.GetUniformLocationOrDie("uDelta");
  box_clamp_output_loc_ = box.GetUniformLocationOrDie("uClampOutput");
  float_white_level_loc_ =
      subsample_rgba_float_to_float_program_.GetUniformLocationOrDie("uWhiteLevel");
  uint_white_level_loc_ =
      subsample_rgba_uint_to_float_program_.GetUniformLocationOrDie("uWhiteLevel");
  const ShaderProgram& bilateral = bilateral_filter_program_;
  bilateral_filter_radius_loc_ = bilateral.GetUniformLocationOrDie("uFilterRadius");
  bilateral_variances_loc_ = bilateral.GetUniformLocationOrDie("uVarSpaceVarRange");
  bilateral_inv_input_size_loc_ = bilateral.GetUniformLocationOrDie("uInvInputSize");
  lut_strength_loc_ = apply_lut_3d_program_.GetUniformLocationOrDie("uStrength");
  // The LUT gets unit 1 because Link has given unit 0 to the input image.
  apply_lut_3d_program_.UseProgram();
  ShaderProgram::SetUniform1i(apply_lut_3d_program_.GetUniformLocationOrDie("uLut"), 1);
  ShaderProgram::UseInvalidProgram();
}

kelp::gles::Texture2DRenderTarget ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
    GLenum internal_format, const Eigen::Vector2i& input_size,
    const Eigen::Vector2i& downsampled_size) {
  const std::vector<GLenum>& formats = SeparableBoxDownsampleFormats();
  if (std::find(formats.begin(), formats.end(), internal_format) == formats.end()) {
    LOG(ERROR) << "internal_format not supported: " << absl::StrFormat("%x", internal_format);
    return {};
  }
  // Only the width is reduced at this stage: 4000 x 3000 going to 192 x 256 needs a 192 x 3000
  // intermediate.
  return kelp::gles::Texture2DRenderTarget(internal_format, downsampled_size[0], input_size[1]);
}

Eigen::Vector2i ImageProcessor::BoxFilterSizes(const Eigen::Vector2i& input_size,
                                               const Eigen::Vector2i& output_size) {
  Eigen::Vector2i sizes;
  for (int i = 0; i < 2; ++i) {
    sizes[i] = static_cast<int>(
        std::ceil(static_cast<float>(input_size[i]) / static_cast<float>(output_size[i])));
  }
  return sizes;
}

bool ImageProcessor::SeparableBoxDownsample(Texture2DRef input, bool clamp_output,
                                            const kelp::gles::Texture2DRenderTarget& intermediate,
                                            kelp::gles::RenderTargetDesc output) const {
  const std::vector<GLenum>& formats = SeparableBoxDownsampleFormats();
  if (!CheckTextureInternalFormat(input, "input", formats) ||
      !CheckTextureInternalFormat(intermediate.texture().ref(), "intermediate", formats)) {
    return false;
  }
  const kelp::gles::Texture2D& middle = intermediate.texture();
  // The first pass changes only the width and the second only the height, so the intermediate must
  // have the output's width and the input's height.
  if (middle.height() != input.height() || middle.width() != output.width()) {
    LOG(ERROR) << "intermediate should have the same height as the input (" << input.height()
               << ") and the same width as the output (" << output.width()
               << "). Instead, it was: " << kelp::Size{middle.width(), middle.height()}.ToString();
    return false;
  }
  // Equal sizes are allowed and give filters of one texel.
  if (output.width() > input.width() || output.height() > input.height()) {
    LOG(ERROR) << "Output resolution is larger than input resolution. "
               << "Input: " << kelp::Size{input.width(), input.height()}.ToString() << ", "
               << "Output: " << kelp::Size{output.width(), output.height()}.ToString();
    return false;
  }
  // One tap count per axis: filter[0] is for the horizontal pass and filter[1] for the vertical
  // one.
  const Eigen::Vector2i filter = BoxFilterSizes(input.extents(), output.size());

  // Taken after all the checks, so a refused call returns with the GL state as it was.
  const kelp::gles::DrawStateGuard state_guard;
  Use(separable_box_downsample_program_);
  ShaderProgram::SetUniform1i(box_filter_size_loc_, filter[0]);
  // The step from tap to tap, one input texel along x in normalized texture coordinates.
  ShaderProgram::SetUniform2f(box_delta_loc_, 1.0f / input.width(), 0.0f);
  // Clamping waits for the second pass because clamping early would change the mean: horizontal
  // means of 1.5 and 0.3 average to 0.9, but to 0.65 if 1.5 were first cut to 1.
  ShaderProgram::SetUniform1b(box_clamp_output_loc_, false);
  Draw(input, nearest_clamp_to_edge_sampler_, intermediate.render_target_desc());

  ShaderProgram::SetUniform1i(box_filter_size_loc_, filter[1]);
  // The intermediate is as high as the input, so this is also one texel of the texture being read.
  // The program is still current from the first pass.
  ShaderProgram::SetUniform2f(box_delta_loc_, 0.0f, 1.0f / input.height());
  ShaderProgram::SetUniform1b(box_clamp_output_loc_, clamp_output);
  Draw(middle.ref(), nearest_clamp_to_edge_sampler_, output);
  return true;
}

bool ImageProcessor::SubsampleToFloat(Texture2DRef input, float input_white_level,
                                      Texture2DRef output) const {
  if (!input.IsValid() || !output.IsValid()) {
    LOG(ERROR) << "Invalid texture: " << (input.IsValid() ? "output" : "input");
    return false;
  }
  // GLSL ES reads unsigned-integer textures through a different sampler type, so they need a
  // program of their own.
  const bool integer = kelp::gles::IsIntegerFormat(input.internal_format());
  const ShaderProgram& program =
      integer ? subsample_rgba_uint_to_float_program_ : subsample_rgba_float_to_float_program_;
  const kelp::gles::DrawStateGuard state_guard;
  Use(program);
  // The location has to be picked by the same test as the program, or the value would go to the
  // wrong uniform.
  ShaderProgram::SetUniform1f(integer ? uint_white_level_loc_ : float_white_level_loc_,
                              input_white_level);
  fbo_.Bind();
  fbo_.Attach(GL_COLOR_ATTACHMENT0, output, 0);
  // Integer textures cannot be filtered linearly, so the nearest sampler is required for them.
  Draw(input, nearest_clamp_to_edge_sampler_,
       kelp::gles::RenderTargetDesc(output.width(), output.height(), &fbo_));
  // Drops the reference to the caller's texture, so fbo_ does not hold on to it between calls.
  fbo_.Detach(GL_COLOR_ATTACHMENT0);
  return true;
}

bool ImageProcessor::BilateralFilter(Texture2DRef input, float sigma_spatial, float sigma_range,
                                     kelp::gles::RenderTargetDesc output) const {
  // Written as !(x > 0) so that a NaN sigma is refused along with zero and negative ones.
  if (!input.IsValid() || !(sigma_spatial > 0) || !(sigma_range > 0)) {
    LOG(ERROR) << "BilateralFilter needs a texture and positive sigmas.";
    return false;
  }
  const kelp::gles::DrawStateGuard state_guard;
  Use(bilateral_filter_program_);
  // Two standard deviations, rounded up to whole texels: a sigma of 1 gives radius 2, and 1.2
  // gives 3.
  ShaderProgram::SetUniform1i(bilateral_filter_radius_loc_,
                              static_cast<int>(std::ceil(2 * sigma_spatial)));
  ShaderProgram::SetUniform2f(bilateral_variances_loc_, sigma_spatial * sigma_spatial,
                              sigma_range * sigma_range);
  ShaderProgram::SetUniform2f(bilateral_inv_input_size_loc_, 1.0f / input.width(),
                              1.0f / input.height());
  Draw(input, nearest_clamp_to_edge_sampler_, output);
  return true;
}

// Strength is passed on as given, with no range check here.
bool ImageProcessor::ApplyLut3D(Texture2DRef input, kelp::gles::Texture3DRef lut, float strength,
                                kelp::gles::RenderTargetDesc output) const {
  if (!input.IsValid() || !lut.IsValid()) {
    LOG(ERROR) << "Invalid texture: " << (input.IsValid() ? "lut" : "input");
    return false;
  }
  const kelp::gles::DrawStateGuard state_guard;
  Use(apply_lut_3d_program_);
  ShaderProgram::SetUniform1f(lut_strength_loc_, strength);
  // Must outlive the Draw call below, which binds only unit 0. The linear sampler blends between
  // neighbouring LUT entries, so colours that fall between grid points do not jump.
  const kelp::gles::TextureBinder binder({{1, lut, &linear_clamp_to_edge_sampler_}});
  Draw(input, nearest_clamp_to_edge_sampler_, output);
  return true;
}

// Callers set their uniforms after this and before Draw.
void ImageProcessor::Use(const ShaderProgram& program) const {
  rect_.SetAsVertexInput();
  program.UseProgram();
}

// Relies on an earlier Use, and on a state guard in the calling pass to undo the change of render
// target. The binder's scope covers just the draw.
void ImageProcessor::Draw(Texture2DRef texture, const kelp::gles::Sampler& sampler,
                          const kelp::gles::RenderTargetDesc& output) const {
  output.SetAsRenderTarget();
  const kelp::gles::TextureBinder binder({{0, texture, &sampler}});
  rect_.Draw();
}

}  // namespace lumagrid::gl
