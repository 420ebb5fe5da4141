// Raw frames as Halide buffers for the generated kernels.
#pragma once

#include <cstdint>

#include "HalideBuffer.h"
#include "image_raw/raw.h"

namespace kelp {

// 16-bit data: the 2-D buffer of its single channel (fatal check otherwise). RAW10: a 2-D byte
// buffer over the packed rows.
Halide::Runtime::Buffer<const void> RawImageToHalideBuffer(const RawReadView& raw);

}  // namespace kelp
