/*
 * Chooses the buffer's backing view by layout; an empty frame reports RAW10 and so takes the
 * packed byte path.
 */
#include "image_raw/halide_utils.h"

#include "image/halide_utils.h"

namespace kelp {

Halide::Runtime::Buffer<const void> RawImageToHalideBuffer(const RawReadView& raw) {
  if (raw.layout() != RawBufferLayout::kRaw10) {
    return TImageToHalideBuffer2D(raw.unpacked_read_view());
  }
  return TImageToHalideBuffer2D(raw.packed10_read_view().packed_read_view());
}

}  // namespace kelp
