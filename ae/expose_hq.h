// Rendering of the HDR estimate as the camera would show it: every T value and the long-exposure
// fraction are measured on this 8-bit output.
#pragma once

#include "ae/ae_types.h"
#include "image/image.h"
#include "image_metadata/awb_info.h"

namespace kelp {

// Renders `input` (linear RGB, `white_level` the value that clips) at `gain` with the white
// balance and colour matrix of `awb` into `output` (same size, 3 channels, x stride 3). False,
// after an error line, when the kernel refused the buffers; `output` is then incomplete.
bool ExposeHq(InterleavedReadViewU16 input, int white_level, float gain, const AwbInfo& awb,
              const ColorSatParams& color_sat, InterleavedWriteViewU8 output);

}  // namespace kelp
