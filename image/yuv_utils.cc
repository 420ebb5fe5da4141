/*
 * Converts a YUV frame to RGB by checking the destination, preparing a fixed-point matrix for the
 * frame's format and running the Halide kernel on wrapped views. The first overload writes into
 * the caller's view and reports success; the second allocates the image and delegates to it.
 */
#include "image/yuv_utils.h"

#include "Yuv420ToRgbHalide.h"
#include "base/messages.h"
#include "base/trace.h"
#include "image/color_matrix.h"
#include "image/halide_utils.h"

namespace kelp {

bool YuvToRgb(const YuvReadView& yuv, InterleavedWriteViewU8 rgb, const Context* context) {
  ScopedTrace trace("YuvToRgb");
  if (rgb.width() != yuv.width() || rgb.height() != yuv.height() || rgb.channels() != 3) {
    KELP_ERROR(nullptr,
               "YuvToRgb expected destination extents (%d, %d, 3) but got a buffer with extents "
               "(%d, %d, %d).",
               yuv.width(), yuv.height(), rgb.width(), rgb.height(), rgb.channels());
    return false;
  }
  // The kernel is specialised for these two strides only, so others are reported here before it
  // runs.
  if (rgb.x_stride() != 3 && rgb.x_stride() != 4) {
    KELP_ERROR(nullptr, "YuvToRgb: Destination rgb must have x().stride() of 3 or 4.");
    return false;
  }
  // The kernel takes chroma samples in stored order and is not told the format, so the matrix has
  // to account for U and V changing places.
  const ColorMatrix m = ColorMatrix::GetStandardYuvToRgb(yuv.yuv_format());
  // The 6 matches the kernel's shift: a weight of 1.0 is 64, and (64 * 200 + 32) >> 6 is 200
  // again.
  const FixedColorMatrix f =
      FixedColorMatrix::CreateFromFloat(m.data(), 6, m.input_type(), m.output_type());
  // matrix(j, c): weight of input j in output channel c, i.e. the row-major matrix itself.
  int16_t values[9];
  for (int i = 0; i < 9; ++i) values[i] = f.data()[i];
  // Halide's first dimension varies fastest, so matrix(j, c) reads values[3 * c + j]. The buffer
  // only wraps `values`, which must outlive the kernel call.
  Halide::Runtime::Buffer<int16_t> matrix(values, 3, 3);

  const Context default_context;
  const Context* user_context = context != nullptr ? context : &default_context;
  auto luma = TImageToHalideBuffer2D(yuv.luma_read_view());
  auto chroma = TImageToHalideBuffer3D(yuv.chroma_read_view());
  auto out = TImageToHalideBuffer3D(rgb);
  if (Yuv420ToRgbHalide(user_context, luma, chroma, matrix, out) != 0) {
    KELP_ERROR(nullptr, "Yuv420ToRgbHalide failed!");
    return false;
  }
  return true;
}

InterleavedImageU8 YuvToRgb(const YuvReadView& yuv, const Context* context) {
  InterleavedImageU8 rgb(yuv.width(), yuv.height(), 3);
  // A failed conversion returns an empty image, so callers never receive unconverted pixels.
  if (!YuvToRgb(yuv, rgb, context)) return InterleavedImageU8();
  return rgb;
}

}  // namespace kelp
