/*
 * Converts between vectors of four floats per texel and textures, uploading through UploadLevel0
 * and reading back through a temporary framebuffer with the texture attached.
 */
#include "gpu/gles/testing/read_back.h"

#include "gpu/gles/formats.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/guards.h"

namespace kelp::gles::testing {
namespace {

std::vector<float> ReadAttachment(int width, int height) {
  // Starting the product with a size_t keeps the whole multiplication out of int range limits.
  std::vector<float> rgba(size_t{4} * width * height);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rgba.data());
  return rgba;
}

}  // namespace

Texture2D UploadTexture(GLenum internal_format, int width, int height,
                        const std::vector<float>& rgba) {
  Texture2D texture(internal_format, width, height, 1);
  const int channels = NumChannels(internal_format);
  std::vector<float> packed;
  // `rgba` must hold 4 * width * height floats. For a three-channel format, texel 1 contributes
  // rgba[4] to rgba[6] and rgba[7] is skipped.
  for (size_t i = 0; i < size_t{4} * width * height; i += 4) {
    for (int c = 0; c < channels; ++c) packed.push_back(rgba[i + c]);
  }
  UploadLevel0(texture.ref(), GL_FLOAT, packed.data());
  return texture;
}

std::vector<float> ReadTexture(const Texture2DRef& texture) {
  // Declared before the framebuffer, the guard is destroyed after it and so has the last word on
  // the binding.
  const FramebufferGuard guard;
  const Framebuffer fbo;
  fbo.Bind();
  fbo.Attach(GL_COLOR_ATTACHMENT0, texture, 0);
  return ReadAttachment(texture.width(), texture.height());
}

// `z` is passed on unchecked and must lie in [0, depth).
std::vector<float> ReadTextureLayer(const Texture3DRef& texture, int z) {
  const FramebufferGuard guard;
  const Framebuffer fbo;
  fbo.Bind();
  fbo.Attach(GL_COLOR_ATTACHMENT0, texture, 0, z);
  return ReadAttachment(texture.width(), texture.height());
}

}  // namespace kelp::gles::testing
