// The shape of an affine bilateral grid: width x height cells along the image, depth slices along
// the guide, and a rows x cols affine matrix in every cell.
#pragma once

#include <Eigen/Core>

#include "lumagrid/protos/model_metadata.pb.h"

namespace lumagrid {

struct AffineBilateralGridShape {
  int width = 0;
  int height = 0;
  int depth = 0;
  int rows = 0;
  int cols = 0;

  // The size of every row texture.
  Eigen::Vector3i ExtentsXYZ() const { return {width, height, depth}; }
  // The matrix size; selects the 3 x 4 or the 1 x 2 shaders.
  Eigen::Vector2i ExtentsIJ() const { return {rows, cols}; }
};

// Field by field; absent fields read as 0.
inline AffineBilateralGridShape AffineBilateralGridShapeFromProto(
    const AffineBilateralGridShapeProto& proto) {
  return {proto.width(), proto.height(), proto.depth(), proto.rows(), proto.cols()};
}

}  // namespace lumagrid
