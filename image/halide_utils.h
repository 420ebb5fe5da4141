// Describes strided arrays as Halide buffers so that the generated kernels run on them in place.
// The buffers borrow the array's memory and own nothing.
#pragma once

#include "HalideBuffer.h"
#include "glog/logging.h"
#include "image/image.h"

namespace kelp {

// Dimensions x, y, c with min 0 and the view's extents and strides.
template <typename Sample, ImageLayout L, int C>
Halide::Runtime::Buffer<Sample> TImageToHalideBuffer3D(const ImageView<Sample, L, C>& view) {
  const halide_dimension_t shape[3] = {
      {0, view.width(), view.x_stride(), 0},
      {0, view.height(), view.y_stride(), 0},
      {0, view.channels(), view.c_stride(), 0},
  };
  return Halide::Runtime::Buffer<Sample>(view.base(), 3, shape);
}

// Dimensions x and y of a single-channel array.
template <typename Sample, ImageLayout L, int C>
Halide::Runtime::Buffer<Sample> TImageToHalideBuffer2D(const ImageView<Sample, L, C>& view) {
  Halide::Runtime::Buffer<Sample> buf = TImageToHalideBuffer3D(view);
  CHECK(buf.dim(2).extent() == 1);
  buf.slice(2, 0);
  CHECK(buf.dimensions() == 2);
  return buf;
}

}  // namespace kelp
