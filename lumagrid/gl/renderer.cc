/*
 * Builds textures and linked programs once from the guide coefficients and optional curves, then
 * draws screen-filling quads with them for each frame. The constructor picks the luma or colour
 * path from the ccm, uploads the curves, sets up shader variants that match them and links the
 * programs with their fixed uniforms. Later draws set just the uniforms that vary and bind
 * textures to the unit numbers assigned at set-up, so both places must agree on those numbers.
 * Whether a curve texture is valid is a shared switch: it decides what is compiled, which sampler
 * is assigned and what is bound.
 */
#include "lumagrid/gl/renderer.h"

#include <algorithm>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "glog/logging.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/texture_binder.h"
#include "lumagrid/gl/guide_curves_texture.h"
#include "lumagrid/gl/renderer_shader_resources.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::ShaderProgram;
using kelp::gles::TextureBinder;

// Both values go to the shaders as uGuideCurvesMinRange and describe the interval from -4 to -4 +
// 8 = 4. The render programs and the guide program read the same pair, so a change here reaches
// them together.
constexpr float kGuideCurvesMin = -4.0f;
constexpr float kGuideCurvesRange = 8.0f;
constexpr char kVertexShader[] = "fullscreen_rect_highp_300_es.vert";
constexpr char kRender1x2[] = "lumagrid_render_float_1x2_es.frag";
constexpr char kRender1x2LumaOffset[] = "lumagrid_render_float_1x2_luma_offset_es.frag";
constexpr char kRender3x4[] = "lumagrid_render_float_3x4_es.frag";

// Every element of a buffer, the first dimension fastest (storage order for the dense buffers
// the curves are).
std::vector<float> StorageOrder(const FloatBuffer& buffer) {
  std::vector<float> values;
  values.reserve(buffer.number_of_elements());
  buffer.for_each_element([&](const int* pos) { values.push_back(buffer(pos)); });
  return values;
}

// Flattens the curve into a one-row, single-channel float texture whose width is the element
// count, so a 256-element curve becomes 256 x 1. An empty curve gives a default texture, which the
// constructor and Render take to mean that the step is absent.
kelp::gles::Texture2D CurveTexture(const FloatBuffer& curve) {
  if (curve.data() == nullptr || curve.number_of_elements() == 0) return {};
  const std::vector<float> values = StorageOrder(curve);
  const int width = static_cast<int>(values.size());
  kelp::gles::Texture2D texture(GL_R16F, width, 1, 1);
  kelp::gles::UploadLevel0(texture.ref(), GL_FLOAT, values.data());
  return texture;
}

// The LUT as a 3-D texture; empty when it is not a usable (x, y, z, 3) interleaved table.
kelp::gles::Texture3D LutTexture(const FloatBuffer& lut) {
  if (lut.data() == nullptr || lut.number_of_elements() == 0) return {};
  if (lut.dimensions() != 4) {
    LOG(ERROR) << "Invalid LUT dimensions, expected 4 (x, y, z, c), got " << lut.dimensions();
    return {};
  }
  if (lut.dim(3).stride() != 1) {
    LOG(ERROR) << "Expected an interleaved LUT buffer (x, y, z, c)";
    return {};
  }
  if (lut.dim(3).extent() != 3) {
    LOG(ERROR) << "Invalid LUT channels, expected 3, got " << lut.dim(3).extent();
    return {};
  }
  const int x = lut.dim(0).extent(), y = lut.dim(1).extent(), z = lut.dim(2).extent();
  // An axis with a single entry leaves nothing to interpolate between, so such a table counts as
  // absent.
  if (x < 2 || y < 2 || z < 2) return {};
  std::vector<float> rgb;
  // Starting the product with a size_t keeps the whole multiplication out of int.
  rgb.reserve(size_t{3} * x * y * z);
  // GL reads 3-D uploads with x fastest, then y, then z, so the loops nest in the reverse order.
  // Texel (i, j, k) starts at float 3 * (i + x * (j + y * k)): in a 2 x 2 x 2 table, (1, 0, 1)
  // starts at 3 * (1 + 2 * 2) = 15 of 24. Adding each dimension's min allows buffers that do not
  // start at index 0.
  for (int k = 0; k < z; ++k) {
    for (int j = 0; j < y; ++j) {
      for (int i = 0; i < x; ++i) {
        for (int c = 0; c < 3; ++c)
          rgb.push_back(lut(lut.dim(0).min() + i, lut.dim(1).min() + j, lut.dim(2).min() + k,
                            lut.dim(3).min() + c));
      }
    }
  }
  kelp::gles::Texture3D texture(GL_RGB16F, x, y, z, 1);
  kelp::gles::UploadLevel0(texture.ref(), GL_FLOAT, rgb.data());
  return texture;
}

void SetSampler(const ShaderProgram& program, const char* name, int unit) {
  ShaderProgram::SetUniform1i(program.GetUniformLocationOrDie(name), unit);
}

// The luma shader compiled twice, without and with the luma offset, each with the optional steps
// that have a curve: a step is in a program only when it runs.
std::vector<kelp::gles::ShaderModification> Render1x2Variants(bool gtm, bool gamma, bool lut) {
  const std::vector<kelp::gles::ShaderDefineDirective> steps = {
      {"ENABLE_GTM_", gtm ? "1" : "0"},
      {"ENABLE_GAMMA_", gamma ? "1" : "0"},
      {"ENABLE_COLOR_LUT_", lut ? "1" : "0"}};
  std::vector<kelp::gles::ShaderDefineDirective> plain = steps, offset = steps;
  plain.push_back({"ADD_LUMA_OFFSET_", "0"});
  offset.push_back({"ADD_LUMA_OFFSET_", "1"});
  // The second entry derives from the same source but is registered under its own name, which is
  // how CreateRenderProgram later asks for the variant with the offset.
  return {{kRender1x2, std::nullopt, std::nullopt, plain},
          {kRender1x2, kRender1x2LumaOffset, std::nullopt, offset}};
}

}  // namespace

const std::vector<GLenum>& Renderer::InputInternalFormats() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<GLenum> formats = {GL_RGB8,     GL_RGBA8,   GL_RGB16_EXT, GL_RGBA16_EXT,
                                              GL_RGB10_A2, GL_RGBA16F, GL_RGBA32F};
  return formats;
}

bool Renderer::CheckInputFormat(GLenum internal_format) {
  const std::vector<GLenum>& formats = InputInternalFormats();
  if (std::find(formats.begin(), formats.end(), internal_format) != formats.end()) return true;
  LOG(ERROR) << "input texture has an unsupported internal format.";
  return false;
}

Renderer::Renderer(const GuideCoeffs& guide_coeffs, RendererCurves1x2 curves_1x2)
    : guide_curves_tex_(CreateGuideCurvesTexture(guide_coeffs)),
      linear_clamp_to_edge_sampler_(kelp::gles::Sampler::LinearClampToEdge()),
      nearest_clamp_to_edge_sampler_(kelp::gles::Sampler::NearestClampToEdge()),
      rect_(-1, -1, 2, 2) {
  // The ccm decides the model, and is_model_1x2_ must be settled here because the shader variants,
  // the uniforms and the draw calls all branch on it.
  switch (PassOf(guide_coeffs.ccm())) {
    case GuidePass::kColour:
      is_model_1x2_ = false;
      break;
    case GuidePass::kLuma:
      is_model_1x2_ = true;
      // Must come before the shader manager is made: the variants below ask these textures whether
      // they are valid to choose which steps to compile in.
      MakeCurveTextures(curves_1x2);
      break;
    case GuidePass::kNone:
      LOG(FATAL) << "Invalid guide coefficients in lumagrid::SavedModel.";
  }
  CHECK(guide_coeffs.IsValid());
  shader_manager_ = std::make_unique<kelp::gles::ShaderManager>(
      renderer_shader_resources_create(),
      is_model_1x2_ ? Render1x2Variants(gtm_curve_tex_.IsValid(), gamma_curve_tex_.IsValid(),
                                        color_lut_tex_.IsValid())
                    : std::vector<kelp::gles::ShaderModification>());
  CreatePrograms(guide_coeffs);
}

void Renderer::MakeCurveTextures(const RendererCurves1x2& curves) {
  gtm_curve_tex_ = CurveTexture(curves.gtm_curve);
  gamma_curve_tex_ = CurveTexture(curves.gamma_curve);
  color_lut_tex_ = LutTexture(curves.color_lut);
}

// Values set here persist in the program object, so Render need not repeat them. Uniform lookups
// are fatal when a name is missing, hence a sampler is looked up only in the model or variant that
// has it.
Renderer::RenderProgram Renderer::CreateRenderProgram(const std::string& fragment_shader,
                                                      const GuideCoeffs& guide_coeffs) const {
  const FloatBuffer& ccm = guide_coeffs.ccm();
  const FloatBuffer& mix = guide_coeffs.mix_matrix();
  // Indexes relative to each dimension's min, so (0, 0) is the first coefficient whatever the
  // buffer's origin.
  auto row = [&](const FloatBuffer& m, int r, int c) {
    return m(m.dim(0).min() + r, m.dim(1).min() + c);
  };
  RenderProgram p;
  p.program = shader_manager_->CreateProgramOrDie({kVertexShader, fragment_shader});
  const ShaderProgram& program = p.program;
  auto location = [&](const char* name) { return program.GetUniformLocationOrDie(name); };
  p.texture_matrix = location("uTextureMatrix");
  p.input_white_level = location("uInputWhiteLevel");
  // GL writes uniforms to the program in use, so this must precede the setters below.
  program.UseProgram();
  ShaderProgram::SetUniform2f(location("uGuideCurvesMinRange"), kGuideCurvesMin, kGuideCurvesRange);
  SetSampler(program, "uInputRgbSampler", 0);
  SetSampler(program, "uGuideCurves", 1);
  // Grid row r sits on unit 2 + r, which Render relies on when it binds the rows. Colour models
  // use units 2, 3 and 4 for their three rows; luma models use just 2, which frees 3 and up for
  // the curves.
  SetSampler(program, "uAffineGridRow0Sampler", 2);
  if (is_model_1x2_) {
    p.gain_limits = location("uGainLimits");
    p.pseudo_lightness = location("uPseudoLightness");
    ShaderProgram::SetUniform2f(location("uGuideScaleBias0"), row(ccm, 0, 0), row(ccm, 0, 1));
    ShaderProgram::SetUniform2f(location("uGuideScaleBias1"), row(mix, 0, 0), row(mix, 0, 1));
    // The optional steps' curves follow the grid's row on units 3, 4 and 5, the luma offset on 6.
    if (gtm_curve_tex_.IsValid()) SetSampler(program, "uGtmCurve", 3);
    if (gamma_curve_tex_.IsValid()) SetSampler(program, "uGammaCurve", 4);
    if (color_lut_tex_.IsValid()) SetSampler(program, "uColorLut", 5);
    if (fragment_shader == kRender1x2LumaOffset) SetSampler(program, "uLumaOffset", 6);
  } else {
    float guide_ccm[9];
    for (int r = 0; r < 3; ++r) {
      // The left 3 x 3 of the ccm goes into the matrix, with row 1, column 2 at index 5; column 3
      // holds the bias and is set separately below.
      for (int c = 0; c < 3; ++c) guide_ccm[3 * r + c] = row(ccm, r, c);
    }
    // Row-major values: GL transposes them into its column-major matrix.
    ShaderProgram::SetUniformArray3x3f(location("uGuideCcm"), 1, guide_ccm, true);
    ShaderProgram::SetUniform3f(location("uGuideCcmBias"), row(ccm, 0, 3), row(ccm, 1, 3),
                                row(ccm, 2, 3));
    const std::vector<float> mix_values = StorageOrder(mix);
    if (mix_values.size() >= 4) {
      ShaderProgram::SetUniform4f(location("uMixMatrix"), mix_values[0], mix_values[1],
                                  mix_values[2], mix_values[3]);
    }
    SetSampler(program, "uAffineGridRow1Sampler", 3);
    SetSampler(program, "uAffineGridRow2Sampler", 4);
  }
  ShaderProgram::UseInvalidProgram();
  return p;
}

void Renderer::CreatePrograms(const GuideCoeffs& guide_coeffs) {
  const FloatBuffer& ccm = guide_coeffs.ccm();
  const FloatBuffer& mix = guide_coeffs.mix_matrix();
  auto row = [&](const FloatBuffer& m, int r, int c) {
    return m(m.dim(0).min() + r, m.dim(1).min() + c);
  };

  if (is_model_1x2_) {
    render_program_ = CreateRenderProgram(kRender1x2, guide_coeffs);
    render_luma_offset_program_ = CreateRenderProgram(kRender1x2LumaOffset, guide_coeffs);

    apply_guide_lut_program_ =
        shader_manager_->CreateProgramOrDie({kVertexShader, "apply_guide_lut_1x2_es.frag"});
    const ShaderProgram& program = apply_guide_lut_program_;
    auto location = [&](const char* name) { return program.GetUniformLocationOrDie(name); };
    program.UseProgram();
    // This matrix is fixed at set-up because ApplyGuideCurve takes no texture matrix, whereas
    // Render sets its own on each call.
    ShaderProgram::SetUniform(location("uTextureMatrix"), kelp::gles::TextureSpaceFromNdc());
    SetSampler(program, "uInputRgbSampler", 0);
    SetSampler(program, "uGuideCurves", 1);
    ShaderProgram::SetUniform2f(location("uGuideScaleBias0"), row(ccm, 0, 0), row(ccm, 0, 1));
    ShaderProgram::SetUniform2f(location("uGuideScaleBias1"), row(mix, 0, 0), row(mix, 0, 1));
    ShaderProgram::SetUniform2f(location("uGuideCurvesMinRange"), kGuideCurvesMin,
                                kGuideCurvesRange);
  } else {
    render_program_ = CreateRenderProgram(kRender3x4, guide_coeffs);
    LOG(WARNING) << "ApplyGuideCurve is not supported on the 3x4 model";
  }

  // Linked for both models, since it reads just the first grid row. That row is on unit 0 here,
  // not on unit 2 as in the render programs.
  compute_luma_offset_program_ =
      shader_manager_->CreateProgramOrDie({kVertexShader, "compute_luma_offset_es.frag"});
  eval_point_loc_ = compute_luma_offset_program_.GetUniformLocationOrDie("uEvalPoint");
  offset_mul_loc_ = compute_luma_offset_program_.GetUniformLocationOrDie("uOffsetMul");
  compute_luma_offset_program_.UseProgram();
  SetSampler(compute_luma_offset_program_, "uAffineGridRow0Sampler", 0);
  ShaderProgram::UseInvalidProgram();
}

bool Renderer::Render(kelp::gles::Texture2DRef input, const AffineBilateralGrid& grid,
                      const RendererOptions& options) const {
  if (!CheckInputFormat(input.internal_format())) return false;
  const RendererOptions1x2& o = options.options_1x2;
  // The offset variant is linked for luma models only, so a colour model ignores an offset texture
  // even when one is supplied.
  const bool add_luma_offset = is_model_1x2_ && o.luma_offset_tex.IsValid();
  const RenderProgram& render = add_luma_offset ? render_luma_offset_program_ : render_program_;
  // Both guards are taken before the render target and the quad's vertex input replace the
  // caller's bindings, and they put those back on return.
  const kelp::gles::FramebufferGuard framebuffer_guard;
  const kelp::gles::VertexArrayGuard vertex_array_guard;
  options.output.SetAsRenderTarget();
  rect_.SetAsVertexInput();
  render.program.UseProgram();
  ShaderProgram::SetUniform(render.texture_matrix, options.texture_matrix);
  ShaderProgram::SetUniform1f(render.input_white_level, options.input_white_level);

  // Seven inline slots cover the fullest luma case without a heap allocation: input, guide curves,
  // one grid row, three optional curves and the luma offset. A colour model needs five.
  absl::InlinedVector<TextureBinder::Binding, 7> bindings = {
      {0, input, &nearest_clamp_to_edge_sampler_},
      {1, guide_curves_tex_.ref(), &linear_clamp_to_edge_sampler_}};
  for (int r = 0; r < grid.num_rows(); ++r) {
    bindings.push_back(
        {static_cast<GLuint>(2 + r), grid.rows()[r].ref(), &linear_clamp_to_edge_sampler_});
  }
  if (is_model_1x2_) {
    ShaderProgram::SetUniform3f(render.gain_limits, o.min_gain, o.max_gain,
                                o.max_gain_blend_threshold);
    ShaderProgram::SetUniform1b(render.pseudo_lightness, o.use_pseudo_lightness);
    // These tests mirror those in CreateRenderProgram, so a unit is bound exactly when its sampler
    // was assigned. The curve textures do not change after construction, which keeps the two in
    // step.
    if (gtm_curve_tex_.IsValid()) {
      bindings.push_back({3, gtm_curve_tex_.ref(), &linear_clamp_to_edge_sampler_});
    }
    if (gamma_curve_tex_.IsValid()) {
      bindings.push_back({4, gamma_curve_tex_.ref(), &linear_clamp_to_edge_sampler_});
    }
    if (color_lut_tex_.IsValid()) {
      bindings.push_back({5, color_lut_tex_.ref(), &linear_clamp_to_edge_sampler_});
    }
    if (add_luma_offset) bindings.push_back({6, o.luma_offset_tex});
  }
  {
    // The inner scope ends the binder's life straight after the draw, so the texture bindings are
    // restored before the active unit is reset below.
    const TextureBinder binder(bindings);
    rect_.Draw();
    ShaderProgram::UseInvalidProgram();
  }
  glActiveTexture(GL_TEXTURE0);
  return true;
}

bool Renderer::ComputeLumaOffset(const AffineBilateralGrid& grid, float eval_point,
                                 float offset_mul, kelp::gles::Texture2DRef output) const {
  // Row 0 is read below, so a grid without rows is refused before any GL state is touched.
  if (!output.IsValid() || grid.num_rows() < 1) return false;
  const kelp::gles::DrawStateGuard state_guard;
  compute_luma_offset_program_.UseProgram();
  ShaderProgram::SetUniform1f(eval_point_loc_, eval_point);
  ShaderProgram::SetUniform1f(offset_mul_loc_, offset_mul);
  // The program must already be in use with its uniforms set, because DrawInto selects none
  // itself.
  DrawInto(output, {{0, grid.rows()[0].ref(), &linear_clamp_to_edge_sampler_}});
  return true;
}

bool Renderer::ApplyGuideCurve(kelp::gles::Texture2DRef input,
                               kelp::gles::Texture2DRef output) const {
  // Colour models are refused because apply_guide_lut_program_ is linked only for luma models.
  if (!is_model_1x2_ || !input.IsValid() || !output.IsValid()) return false;
  const kelp::gles::DrawStateGuard state_guard;
  apply_guide_lut_program_.UseProgram();
  // Nearest sampling hands the shader unblended input texels, while linear sampling interpolates
  // between neighbouring entries of the guide curves.
  DrawInto(output, {{0, input, &nearest_clamp_to_edge_sampler_},
                    {1, guide_curves_tex_.ref(), &linear_clamp_to_edge_sampler_}});
  return true;
}

void Renderer::DrawInto(kelp::gles::Texture2DRef output,
                        absl::Span<const TextureBinder::Binding> bindings) const {
  fbo_.Bind();
  fbo_.Attach(GL_COLOR_ATTACHMENT0, output, 0);
  glViewport(0, 0, output.width(), output.height());
  rect_.SetAsVertexInput();
  {
    const TextureBinder binder(bindings);
    rect_.Draw();
  }
  // fbo_ is reused by later calls, so the caller's texture is detached rather than left attached
  // between draws.
  fbo_.Detach(GL_COLOR_ATTACHMENT0);
}

}  // namespace lumagrid::gl
