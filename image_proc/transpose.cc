#include "image_proc/transpose.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "glog/logging.h"
#include "image/halide_utils.h"
#include "image_proc/TransposeU16Halide.h"
#include "image_proc/TransposeU32Halide.h"
#include "image_proc/TransposeU8Halide.h"

namespace kelp {
namespace {

// Runs the transpose kernel for samples of `bytes` bytes on 2-D buffers.
void TransposeKernel(int bytes, halide_buffer_t* src_buf, halide_buffer_t* dst_buf) {
  switch (bytes) {
    case 1:
      CHECK(0 == TransposeU8Halide(nullptr, src_buf, dst_buf));
      return;
    case 2:
      CHECK(0 == TransposeU16Halide(nullptr, src_buf, dst_buf));
      return;
    default:
      CHECK(0 == TransposeU32Halide(nullptr, src_buf, dst_buf));
      return;
  }
}

template <typename Wide, typename View>
Halide::Runtime::Buffer<Wide> Folded(const View& view) {
  const int fold = static_cast<int>(sizeof(Wide) / sizeof(*view.base()));
  const halide_dimension_t shape[2] = {{0, view.width(), 1, 0},
                                       {0, view.height(), view.y_stride() / fold, 0}};
  return Halide::Runtime::Buffer<Wide>(
      reinterpret_cast<Wide*>(
          const_cast<std::remove_const_t<std::remove_pointer_t<decltype(view.base())>>*>(
              view.base())),
      2, shape);
}

// Whether the channels of every pixel can be read as one sample of `bytes` bytes.
template <typename View>
bool CanFold(const View& view, int bytes) {
  const int sample = static_cast<int>(sizeof(*view.base()));
  const int channels = view.channels();
  return channels * sample == bytes && view.x_stride() == channels && view.c_stride() == 1 &&
         view.y_stride() % channels == 0 && reinterpret_cast<uintptr_t>(view.base()) % bytes == 0;
}

}  // namespace

template <typename T, int C>
void Transpose(InterleavedReadView<T, C> src, InterleavedWriteView<T, C> dst) {
  CHECK_EQ(src.width(), dst.height());
  CHECK_EQ(src.height(), dst.width());
  CHECK_EQ(src.channels(), dst.channels());
  if (src.width() <= 7 || src.height() <= 7) {
    for (int y = 0; y < dst.height(); ++y) {
      for (int x = 0; x < dst.width(); ++x) {
        for (int c = 0; c < dst.channels(); ++c) dst(x, y, c) = src(y, x, c);
      }
    }
    return;
  }
  const int folded_bytes = static_cast<int>(sizeof(T)) * src.channels();
  if (src.channels() > 1 && (folded_bytes == 2 || folded_bytes == 4) &&
      CanFold(src, folded_bytes) && CanFold(dst, folded_bytes)) {
    if (folded_bytes == 2) {
      auto s = Folded<uint16_t>(src);
      auto d = Folded<uint16_t>(dst);
      TransposeKernel(2, s, d);
    } else {
      auto s = Folded<uint32_t>(src);
      auto d = Folded<uint32_t>(dst);
      TransposeKernel(4, s, d);
    }
    return;
  }
  // Channel by channel.
  for (int c = 0; c < src.channels(); ++c) {
    auto s = TImageToHalideBuffer3D(src);
    auto d = TImageToHalideBuffer3D(dst);
    s.slice(2, c);
    d.slice(2, c);
    TransposeKernel(sizeof(T), s, d);
  }
}

template void Transpose(InterleavedReadView<uint8_t> src, InterleavedWriteView<uint8_t> dst);
template void Transpose(InterleavedReadView<uint16_t> src, InterleavedWriteView<uint16_t> dst);
template void Transpose(InterleavedReadView<uint32_t> src, InterleavedWriteView<uint32_t> dst);

namespace {

// Replaces the n samples line[0], line[stride], ... by the rounded means of their windows of
// `radius`, cut at the ends, keeping a running sum. `copy` holds the original samples.
void BlurLine(uint16_t* line, ptrdiff_t stride, int n, int radius, uint16_t* copy) {
  for (int i = 0; i < n; ++i) copy[i] = line[i * stride];
  uint32_t sum = 0;
  const int first_end = std::min(n - 1, radius);
  for (int k = 0; k <= first_end; ++k) sum += copy[k];
  for (int i = 0; i < n; ++i) {
    const int lo = std::max(0, i - radius);
    const int hi = std::min(n - 1, i + radius);
    const uint32_t count = static_cast<uint32_t>(hi - lo + 1);
    line[i * stride] = static_cast<uint16_t>((sum + count / 2) / count);
    if (i + radius + 1 < n) sum += copy[i + radius + 1];
    if (i - radius >= 0) sum -= copy[i - radius];
  }
}

}  // namespace

void Blur_XY(InterleavedWriteViewU16 image, int radius) {
  if (image.empty()) return;
  std::vector<uint16_t> copy(std::max(image.width(), image.height()));
  for (int c = 0; c < image.channels(); ++c) {
    for (int y = 0; y < image.height(); ++y) {
      BlurLine(image.ptr(0, y, c), image.x_stride(), image.width(), radius, copy.data());
    }
    for (int x = 0; x < image.width(); ++x) {
      BlurLine(image.ptr(x, 0, c), image.y_stride(), image.height(), radius, copy.data());
    }
  }
}

}  // namespace kelp
