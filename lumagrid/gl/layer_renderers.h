// One full-screen pass per network layer. Tensors are packed four channels per texel, the channel
// groups of a pixel side by side along x; weights have one texture row per output channel; a
// bias texture is one row of C_out / 4 texels.
//
// Both renderers draw into the output texture only, through their own framebuffer, which stays
// bound afterwards (callers restore theirs); they leave no program in use, no texture or sampler
// on units 0-2, and the viewport at the output size. Needs the GL context current.
#pragma once

#include <Eigen/Core>

#include "gpu/gles/buffer.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/texture.h"

namespace lumagrid::gl {

enum class Activation { kNone = 0, kReLU = 1 };

class ConvolutionRenderer {
 public:
  enum Type { kStandard = 0, kInput = 1, kInputWithFaceRoi = 2, kInputWithHdrRatio = 3 };

  // Links "fullscreen_rect_pos_highp_300_es.vert" with `fragment_shader`; fatal when either is
  // missing or the program does not link.
  ConvolutionRenderer(const kelp::gles::ShaderMap& shaders, const std::string& fragment_shader,
                      Type type);

  // `input_extents_at_training` is the input size the shader assumes; a negative component means
  // the input texture's own size. The face texture is read by kInputWithFaceRoi, the HDR ratio by
  // kInputWithHdrRatio, the loop sizes and activation by kStandard (the first-layer shaders walk
  // 3 x 3 texels and always apply ReLU).
  void Render(kelp::gles::Texture2DRef img_input, kelp::gles::Texture2DRef img_input_face,
              kelp::gles::Texture2DRef img_weight, kelp::gles::Texture2DRef img_bias,
              int channel_input, int channel_output, int conv_stride, int padding, int loop_width,
              int loop_height, Activation activation, float hdr_ratio,
              kelp::gles::Texture2DRef img_output,
              const Eigen::Vector2i& input_extents_at_training) const;
  void Render(kelp::gles::Texture2DRef img_input, kelp::gles::Texture2DRef img_weight,
              kelp::gles::Texture2DRef img_bias, int channel_input, int channel_output,
              int conv_stride, int padding, int loop_width, int loop_height, Activation activation,
              float hdr_ratio, kelp::gles::Texture2DRef img_output,
              const Eigen::Vector2i& input_extents_at_training) const;
  void Render(kelp::gles::Texture2DRef img_input, kelp::gles::Texture2DRef img_input_face,
              kelp::gles::Texture2DRef img_weight, kelp::gles::Texture2DRef img_bias,
              int channel_input, int channel_output, int conv_stride, int padding, int loop_width,
              int loop_height, Activation activation, kelp::gles::Texture2DRef img_output,
              const Eigen::Vector2i& input_extents_at_training) const;
  void Render(kelp::gles::Texture2DRef img_input, kelp::gles::Texture2DRef img_weight,
              kelp::gles::Texture2DRef img_bias, int channel_input, int channel_output,
              int conv_stride, int padding, int loop_width, int loop_height, Activation activation,
              kelp::gles::Texture2DRef img_output,
              const Eigen::Vector2i& input_extents_at_training) const;

 private:
  kelp::gles::ScreenSpaceRect screen_space_rect_;
  // Uniform locations, looked up once; -1 for those the type's shader does not have.
  GLint inv_input_size_loc_ = -1;
  GLint channel_input_stride_x_loc_ = -1;
  GLint channel_output_stride_x_loc_ = -1;
  GLint conv_stride_loc_ = -1;
  GLint padding_loc_ = -1;
  GLint loop_width_loc_ = -1;
  GLint loop_height_loc_ = -1;
  GLint activation_loc_ = -1;
  GLint hdr_ratio_loc_ = -1;
  kelp::gles::ShaderProgram program_;
  kelp::gles::Sampler input_sampler_;
  kelp::gles::Sampler weight_bias_sampler_;
  kelp::gles::Framebuffer dst_framebuffer_;
  Type type_;
};

class FullyConnectedRenderer {
 public:
  // Links "fullscreen_rect_pos_highp_300_es.vert" with "inference_fc.frag"; fatal on failure.
  explicit FullyConnectedRenderer(const kelp::gles::ShaderMap& shaders);

  // Output texel (x, y) holds outputs 4z..4z+3, z = x + output width * y; the whole input
  // texture is the input vector in texel order.
  void Render(kelp::gles::Texture2DRef img_input, kelp::gles::Texture2DRef img_weight,
              kelp::gles::Texture2DRef img_bias, Activation activation,
              kelp::gles::Texture2DRef img_output) const;

 private:
  kelp::gles::ScreenSpaceRect screen_space_rect_;
  GLint out_width_loc_ = -1;
  GLint loop_width_loc_ = -1;
  GLint loop_height_loc_ = -1;
  GLint activation_loc_ = -1;
  kelp::gles::ShaderProgram program_;
  kelp::gles::Sampler sampler_;
  kelp::gles::Framebuffer dst_framebuffer_;
};

}  // namespace lumagrid::gl
