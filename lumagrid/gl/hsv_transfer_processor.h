// The pipeline's optional post-process: keeps the tone-mapped frame's brightness and saturation,
// each limited to a ratio range relative to the source frame, and restores the source's hue.
// Needs the GL context current.
#pragma once

#include <memory>

#include "gpu/gles/buffer.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/texture.h"

namespace lumagrid {

struct HsvTransferProcessorOptions {
  // Largest ratio of output to (brightness-adjusted) source saturation; its inverse the smallest.
  float saturation_ratio_cap = 1.0f;
  // Largest ratio of target to source brightness; its inverse the smallest.
  float brightness_ratio_cap = 1.0f;

  struct Range {
    float lo;
    float hi;
  };
  // (1 / cap, cap), or (-1, -1), which disables the limit, for a cap below 1.
  Range SaturationRange() const { return RangeOf(saturation_ratio_cap); }
  Range BrightnessRange() const { return RangeOf(brightness_ratio_cap); }

 private:
  static Range RangeOf(float cap) { return cap >= 1 ? Range{1 / cap, cap} : Range{-1, -1}; }
};

namespace gl {

class HsvTransferProcessor {
 public:
  // Fatal when the shaders or their uniforms are missing.
  explicit HsvTransferProcessor(const HsvTransferProcessorOptions& options);

  // Writes `output` texel for texel from `source` and `target` over the source's extents;
  // restores the framebuffer, vertex-array, viewport and program bindings. Always true.
  bool Transfer(kelp::gles::Texture2DRef source, kelp::gles::Texture2DRef target,
                kelp::gles::Texture2DRef output) const;

 private:
  HsvTransferProcessorOptions::Range saturation_range_;
  HsvTransferProcessorOptions::Range brightness_range_;
  kelp::gles::ScreenSpaceRect rect_;
  kelp::gles::Framebuffer fbo_;
  std::unique_ptr<kelp::gles::ShaderManager> shader_manager_;
  kelp::gles::ShaderProgram shader_program_;
};

}  // namespace gl
}  // namespace lumagrid
