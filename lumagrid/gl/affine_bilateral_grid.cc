/*
 * Allocates one single-level 3-D texture per affine row; a shape with unsupported columns or rows
 * stops the process before textures are created.
 */
#include "lumagrid/gl/affine_bilateral_grid.h"

#include "glog/logging.h"

namespace lumagrid::gl {

AffineBilateralGrid::AffineBilateralGrid(const AffineBilateralGridShape& shape) : shape_(shape) {
  CHECK(shape.cols > 0);
  CHECK(shape.cols < 5);
  CHECK(shape.rows > 0);
  for (int r = 0; r < shape.rows; ++r) {
    rows_.emplace_back(InternalFormat(shape), shape.width, shape.height, shape.depth, 1);
  }
}

}  // namespace lumagrid::gl
