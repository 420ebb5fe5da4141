// NV12/NV21 frames to 8-bit RGB.
#pragma once

#include "base/context.h"
#include "image/image.h"
#include "image/yuv.h"

namespace kelp {

// Converts into `rgb` (width x height x 3, x stride 3 or 4) with the standard matrix in 6-bit
// fixed point. Returns false after reporting an error for a wrong destination or a kernel failure.
bool YuvToRgb(const YuvReadView& yuv, InterleavedWriteViewU8 rgb, const Context* context);

// A new RGB image of the frame's size, or an empty image when the conversion fails.
InterleavedImageU8 YuvToRgb(const YuvReadView& yuv, const Context* context);

}  // namespace kelp
