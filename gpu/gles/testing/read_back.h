// Test helpers that move float texel data in and out of textures.
#pragma once

#include <vector>

#include "gpu/gles/texture.h"

namespace kelp::gles::testing {

// A texture of `internal_format` filled row by row from `rgba` (4 floats per texel, components
// beyond the format's channels dropped).
Texture2D UploadTexture(GLenum internal_format, int width, int height,
                        const std::vector<float>& rgba);
// The texels of level 0 (4 floats each), read through a framebuffer.
std::vector<float> ReadTexture(const Texture2DRef& texture);
// The texels of layer `z` of level 0 of a 3-D texture.
std::vector<float> ReadTextureLayer(const Texture3DRef& texture, int z);

}  // namespace kelp::gles::testing
