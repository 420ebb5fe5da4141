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

// The window [i - radius, i + radius] of index i, cut at 0 and n - 1.
struct Window {
  int lo, hi;
};
Window WindowAt(int i, int n, int radius) {
  return {std::max(0, i - radius), std::min(n - 1, i + radius)};
}

uint16_t RoundedMean(uint32_t sum, uint32_t count) {
  return static_cast<uint16_t>((sum + count / 2) / count);
}

}  // namespace

void Blur_XY(InterleavedWriteViewU16 image, int radius) {
  if (image.empty()) return;
  const int w = image.width(), h = image.height(), channels = image.channels();
  // Horizontal pass, one row at a time, with running sums over a copy of the row.
  std::vector<uint16_t> row(w);
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < h; ++y) {
      uint16_t* line = image.ptr(0, y, c);
      const ptrdiff_t stride = image.x_stride();
      for (int x = 0; x < w; ++x) row[x] = line[x * stride];
      uint32_t sum = 0;
      for (int k = 0; k <= std::min(w - 1, radius); ++k) sum += row[k];
      for (int x = 0; x < w; ++x) {
        const Window win = WindowAt(x, w, radius);
        line[x * stride] = RoundedMean(sum, win.hi - win.lo + 1);
        if (x + radius + 1 < w) sum += row[x + radius + 1];
        if (x - radius >= 0) sum -= row[x - radius];
      }
    }
  }
  // Vertical pass over whole rows: column sums of the window, updated row by row.
  const int samples = w * channels;
  const ptrdiff_t x_stride = image.x_stride(), c_stride = image.c_stride();
  std::vector<uint16_t> original(static_cast<size_t>(samples) * h);
  for (int y = 0; y < h; ++y) {
    const uint16_t* line = image.ptr(0, y, 0);
    uint16_t* copy = &original[size_t{1} * y * samples];
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) copy[x * channels + c] = line[x * x_stride + c * c_stride];
    }
  }
  std::vector<uint32_t> sums(samples, 0);
  for (int y = 0; y <= std::min(h - 1, radius); ++y) {
    const uint16_t* src = &original[size_t{1} * y * samples];
    for (int i = 0; i < samples; ++i) sums[i] += src[i];
  }
  for (int y = 0; y < h; ++y) {
    const Window win = WindowAt(y, h, radius);
    const uint32_t count = win.hi - win.lo + 1;
    uint16_t* line = image.ptr(0, y, 0);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        line[x * x_stride + c * c_stride] = RoundedMean(sums[x * channels + c], count);
      }
    }
    if (y + radius + 1 < h) {
      const uint16_t* add = &original[size_t{1} * (y + radius + 1) * samples];
      for (int i = 0; i < samples; ++i) sums[i] += add[i];
    }
    if (y - radius >= 0) {
      const uint16_t* sub = &original[size_t{1} * (y - radius) * samples];
      for (int i = 0; i < samples; ++i) sums[i] -= sub[i];
    }
  }
}

}  // namespace kelp
