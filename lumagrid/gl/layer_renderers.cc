/*
 * Evaluates network layers on the GPU by drawing one rectangle over the whole output texture per
 * layer. The constructors link a program, tie its samplers to fixed texture units and store the
 * uniform locations that Render needs later. Render then goes through BeginPass, which selects
 * program and target, BindUnit for the inputs, the per-call uniforms, and EndPass, which draws and
 * cleans up. Both renderers share one unit numbering: input on 0, weights on 1, biases on 2, with
 * 3 added for a face texture. The uniform calls have to stay between BeginPass and EndPass,
 * because they write to the program in use.
 */
#include "lumagrid/gl/layer_renderers.h"

#include <cmath>

#include "glog/logging.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::Sampler;
using kelp::gles::ShaderProgram;
using kelp::gles::Texture2DRef;

constexpr char kVertexShader[] = "fullscreen_rect_pos_highp_300_es.vert";

// A missing shader name is fatal here, but a failed link is not: the constructors detect that
// through IsValid.
ShaderProgram Link(const kelp::gles::ShaderMap& shaders, const std::string& fragment_shader) {
  const kelp::gles::Shader* stages[] = {&kelp::gles::FindShaderOrDie(shaders, kVertexShader),
                                        &kelp::gles::FindShaderOrDie(shaders, fragment_shader)};
  return ShaderProgram(stages);
}

// The unit must be made active first, since a texture binds to the active unit, whereas the
// sampler is given its unit explicitly. A bound sampler object overrides the texture's own filter
// and wrap settings.
void BindUnit(GLuint unit, const Sampler& sampler, const Texture2DRef& texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  sampler.Bind(unit);
  texture.Bind();
}

// Units 2, 1 and 0 lose their sampler and texture; unit 0 stays active.
void UnbindUnits() {
  for (GLuint unit : {2u, 1u, 0u}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    Sampler::UnbindAll(unit);
    Texture2DRef::UnbindAll();
  }
}

// The viewport equals the output size, so the rectangle yields one fragment per output texel: a 2
// x 1 output runs the fragment shader twice, each run writing four channels.
void BeginPass(const ShaderProgram& program, const kelp::gles::Framebuffer& framebuffer,
               const Texture2DRef& output) {
  program.UseProgram();
  framebuffer.Bind();
  framebuffer.Attach(GL_COLOR_ATTACHMENT0, output, 0);
  glViewport(0, 0, output.width(), output.height());
}

// Inputs must stay bound until Draw has been issued. Detaching the output afterwards keeps it from
// being a render target and a texture source at once when a later layer samples it.
void EndPass(const kelp::gles::ScreenSpaceRect& quad, const kelp::gles::Framebuffer& framebuffer) {
  quad.SetAsVertexInput();
  quad.Draw();
  UnbindUnits();
  framebuffer.Detach(GL_COLOR_ATTACHMENT0);
  ShaderProgram::UseInvalidProgram();
}

}  // namespace

// `type` must fit `fragment_shader`: it decides which uniforms are looked up, and a name the
// linked program lacks is fatal. Weights and biases use nearest sampling because neighbouring
// texels hold unrelated numbers that must not be blended. The rectangle starts at (-1, -1) and is
// 2 x 2 in size, which spans clip space.
ConvolutionRenderer::ConvolutionRenderer(const kelp::gles::ShaderMap& shaders,
                                         const std::string& fragment_shader, Type type)
    : screen_space_rect_(-1, -1, 2, 2),
      program_(Link(shaders, fragment_shader)),
      input_sampler_(Sampler::LinearClampToEdge()),
      weight_bias_sampler_(Sampler::NearestClampToEdge()),
      type_(type) {
  CHECK(program_.IsValid());
  auto location = [this](const char* name) { return program_.GetUniformLocationOrDie(name); };
  // Sampler units are stored in the program object, so setting them once here is enough for every
  // later Render. The program has to be in use while they are set.
  program_.UseProgram();
  ShaderProgram::SetUniform1i(location("tex_input"), 0);
  ShaderProgram::SetUniform1i(location("tex_bias"), 2);
  ShaderProgram::SetUniform1i(location("tex_weight"), 1);
  if (type_ == kInputWithFaceRoi) ShaderProgram::SetUniform1i(location("tex_input_face"), 3);
  ShaderProgram::UseInvalidProgram();
  // Looking up a location needs a linked program but not one in use, so these can follow
  // UseInvalidProgram.
  channel_input_stride_x_loc_ = location("channel_input_stride_x");
  channel_output_stride_x_loc_ = location("channel_output_stride_x");
  conv_stride_loc_ = location("conv_stride");
  padding_loc_ = location("padding");
  if (type_ == kStandard) {
    loop_width_loc_ = location("loop_width");
    loop_height_loc_ = location("loop_height");
    activation_loc_ = location("activation");
  } else {
    // The first layer samples its input at the training size's texel centres (the input may
    // have another size); the standard shader reads its input texel by texel.
    inv_input_size_loc_ = location("inv_input_size");
  }
  if (type_ == kInputWithHdrRatio) hdr_ratio_loc_ = location("hdr_ratio");
}

// Does the work for all four overloads. Nothing here checks that the textures fit the channel
// counts: with 8 output channels the output needs two texels side by side per pixel.
void ConvolutionRenderer::Render(Texture2DRef img_input, Texture2DRef img_input_face,
                                 Texture2DRef img_weight, Texture2DRef img_bias, int channel_input,
                                 int channel_output, int conv_stride, int padding, int loop_width,
                                 int loop_height, Activation activation, float hdr_ratio,
                                 Texture2DRef img_output,
                                 const Eigen::Vector2i& input_extents_at_training) const {
  BeginPass(program_, dst_framebuffer_, img_output);
  BindUnit(0, input_sampler_, img_input);
  // Unit 3 is bound just for the face type with a valid texture; otherwise its earlier binding
  // stays. The sampler clamps to the edge, so taps outside the mask repeat its border value.
  if (type_ == kInputWithFaceRoi && img_input_face.IsValid()) {
    BindUnit(3, input_sampler_, img_input_face);
  }
  BindUnit(1, weight_bias_sampler_, img_weight);
  BindUnit(2, weight_bias_sampler_, img_bias);

  // One negative component is enough to switch both to the texture's size: {-1, -1} with a 640 x
  // 480 input gives 1/640 and 1/480. Other values are divided by as they are, so they must be
  // above zero.
  if (type_ != kStandard) {
    const Eigen::Vector2i input_size =
        input_extents_at_training.minCoeff() < 0 ? img_input.extents() : input_extents_at_training;
    ShaderProgram::SetUniform2f(inv_input_size_loc_, 1.0f / input_size[0], 1.0f / input_size[1]);
  }
  // Converts channels to texels per pixel, rounding up for a partly filled last texel: 4 channels
  // give 1, 6 give ceil(1.5) = 2, 8 give 2.
  ShaderProgram::SetUniform1f(channel_input_stride_x_loc_, std::ceil(channel_input * 0.25f));
  ShaderProgram::SetUniform1f(channel_output_stride_x_loc_, std::ceil(channel_output * 0.25f));
  ShaderProgram::SetUniform1f(conv_stride_loc_, static_cast<float>(conv_stride));
  ShaderProgram::SetUniform1f(padding_loc_, static_cast<float>(padding));
  // These conditions mirror the constructor's lookups; for other types the location is still -1,
  // which GL silently ignores.
  if (type_ == kInputWithHdrRatio) ShaderProgram::SetUniform1f(hdr_ratio_loc_, hdr_ratio);
  if (type_ == kStandard) {
    ShaderProgram::SetUniform1i(loop_width_loc_, loop_width);
    ShaderProgram::SetUniform1i(loop_height_loc_, loop_height);
    ShaderProgram::SetUniform1i(activation_loc_, activation == Activation::kReLU ? 1 : 0);
  }
  EndPass(screen_space_rect_, dst_framebuffer_);
}

// This overload and the next both take 13 arguments. The fourth tells them apart: a channel count
// here, a texture there.
void ConvolutionRenderer::Render(Texture2DRef img_input, Texture2DRef img_weight,
                                 Texture2DRef img_bias, int channel_input, int channel_output,
                                 int conv_stride, int padding, int loop_width, int loop_height,
                                 Activation activation, float hdr_ratio, Texture2DRef img_output,
                                 const Eigen::Vector2i& input_extents_at_training) const {
  Render(img_input, Texture2DRef(), img_weight, img_bias, channel_input, channel_output,
         conv_stride, padding, loop_width, loop_height, activation, hdr_ratio, img_output,
         input_extents_at_training);
}

// The ratio is filled in as 0, which would reach the shader only for kInputWithHdrRatio; that type
// needs an overload taking `hdr_ratio`.
void ConvolutionRenderer::Render(Texture2DRef img_input, Texture2DRef img_input_face,
                                 Texture2DRef img_weight, Texture2DRef img_bias, int channel_input,
                                 int channel_output, int conv_stride, int padding, int loop_width,
                                 int loop_height, Activation activation, Texture2DRef img_output,
                                 const Eigen::Vector2i& input_extents_at_training) const {
  Render(img_input, img_input_face, img_weight, img_bias, channel_input, channel_output,
         conv_stride, padding, loop_width, loop_height, activation, 0.0f, img_output,
         input_extents_at_training);
}

void ConvolutionRenderer::Render(Texture2DRef img_input, Texture2DRef img_weight,
                                 Texture2DRef img_bias, int channel_input, int channel_output,
                                 int conv_stride, int padding, int loop_width, int loop_height,
                                 Activation activation, Texture2DRef img_output,
                                 const Eigen::Vector2i& input_extents_at_training) const {
  Render(img_input, Texture2DRef(), img_weight, img_bias, channel_input, channel_output,
         conv_stride, padding, loop_width, loop_height, activation, 0.0f, img_output,
         input_extents_at_training);
}

// One nearest sampler serves input, weights and biases, since the layer needs each stored value
// unfiltered.
FullyConnectedRenderer::FullyConnectedRenderer(const kelp::gles::ShaderMap& shaders)
    : screen_space_rect_(-1, -1, 2, 2),
      program_(Link(shaders, "inference_fc.frag")),
      sampler_(Sampler::NearestClampToEdge()) {
  CHECK(program_.IsValid());
  auto location = [this](const char* name) { return program_.GetUniformLocationOrDie(name); };
  program_.UseProgram();
  ShaderProgram::SetUniform1i(location("tex_input"), 0);
  ShaderProgram::SetUniform1i(location("tex_bias"), 2);
  ShaderProgram::SetUniform1i(location("tex_weight"), 1);
  ShaderProgram::UseInvalidProgram();
  out_width_loc_ = location("out_width");
  loop_width_loc_ = location("loop_width");
  loop_height_loc_ = location("loop_height");
  activation_loc_ = location("activation");
}

// Layer sizes come from the textures themselves. For example, inputs 1 to 8 in a 2 x 1 texture sum
// to 36; weights of -1 with bias 0 give -36, which ReLU turns into 0, while weights of 1 with bias
// 1 give 37 either way.
void FullyConnectedRenderer::Render(Texture2DRef img_input, Texture2DRef img_weight,
                                    Texture2DRef img_bias, Activation activation,
                                    Texture2DRef img_output) const {
  BeginPass(program_, dst_framebuffer_, img_output);
  BindUnit(0, sampler_, img_input);
  BindUnit(1, sampler_, img_weight);
  BindUnit(2, sampler_, img_bias);
  // The width lets a fragment work out which outputs it holds: at width 2, texel (1, 0) is group
  // 1, outputs 4 to 7.
  ShaderProgram::SetUniform1f(out_width_loc_, static_cast<float>(img_output.width()));
  ShaderProgram::SetUniform1i(loop_width_loc_, img_input.width());
  ShaderProgram::SetUniform1i(loop_height_loc_, img_input.height());
  ShaderProgram::SetUniform1i(activation_loc_, activation == Activation::kReLU ? 1 : 0);
  EndPass(screen_space_rect_, dst_framebuffer_);
}

}  // namespace lumagrid::gl
