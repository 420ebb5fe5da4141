// Small GL helpers: integer state queries and the NDC-to-texture-space matrix.
#pragma once

#include <Eigen/Core>

#include "gpu/gles/gl.h"

namespace kelp::gles {

// The value glGetIntegerv returns for `name`.
template <typename T>
T Get(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return static_cast<T>(value);
}

// Maps normalised device coordinates to texture coordinates: x' = 0.5 x + 0.5, y' = 0.5 y + 0.5.
inline Eigen::Matrix4f TextureSpaceFromNdc() {
  Eigen::Matrix4f m;
  m << 0.5f, 0, 0, 0.5f,  //
      0, 0.5f, 0, 0.5f,   //
      0, 0, 1, 0,         //
      0, 0, 0, 1;
  return m;
}

}  // namespace kelp::gles
