// A linear HDR image as the tone mapper holds it in memory: interleaved RGB floats, row by row
// from the top.
#pragma once

#include <cstddef>
#include <vector>

#include "image/image.h"

namespace tarn::tonemap {

struct HdrImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;

  size_t num_pixels() const { return static_cast<size_t>(width) * height; }
  kelp::InterleavedReadViewF view() const {
    return kelp::InterleavedReadViewF(rgb.data(), width, height, 3);
  }
};

}  // namespace tarn::tonemap
