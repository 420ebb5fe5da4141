// The affine bilateral grid on the GPU: one half-float 3-D texture of width x height x depth per
// affine row; texel (x, y, z) of row texture r holds columns 0..cols-1 of row r of that cell.
#pragma once

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "gpu/gles/texture.h"
#include "lumagrid/affine_bilateral_grid_shape.h"

namespace lumagrid::gl {

class AffineBilateralGrid {
 public:
  // GL_RG16F for grids of one or two columns, GL_RGBA16F otherwise. The render samples every
  // row texture trilinearly at each output pixel, and a sample of two channels moves half the
  // bytes of four: the values are the same half floats either way.
  static GLenum InternalFormat(const AffineBilateralGridShape& shape) {
    return shape.cols <= 2 ? GL_RG16F : GL_RGBA16F;
  }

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
