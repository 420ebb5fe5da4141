// The affine bilateral grid on the GPU: one GL_RGBA16F 3-D texture of width x height x depth per
// affine row; texel (x, y, z) of row texture r holds columns 0..cols-1 of row r of that cell.
#pragma once

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "gpu/gles/texture.h"
#include "lumagrid/affine_bilateral_grid_shape.h"

namespace lumagrid::gl {

class AffineBilateralGrid {
 public:
  static constexpr GLenum kInternalFormat = GL_RGBA16F;

  // Fatal unless 1 <= cols <= 4 and rows >= 1. Needs the GL context current; the textures'
  // contents are undefined until the permute pass writes them.
  explicit AffineBilateralGrid(const AffineBilateralGridShape& shape);
  AffineBilateralGrid(AffineBilateralGrid&&) = default;
  AffineBilateralGrid& operator=(AffineBilateralGrid&&) = default;

  const AffineBilateralGridShape& shape() const { return shape_; }
  absl::Span<const kelp::gles::Texture3D> rows() const { return rows_; }
  int num_rows() const { return static_cast<int>(rows_.size()); }

 private:
  AffineBilateralGridShape shape_;
  absl::InlinedVector<kelp::gles::Texture3D, 4> rows_;
};

}  // namespace lumagrid::gl
