#include "image_proc/transpose.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TransposeU16Halide.h"
#include "TransposeU32Halide.h"
#include "TransposeU8Halide.h"
#include "glog/logging.h"
#include "image/halide_utils.h"

namespace kelp {
namespace {

// Runs the transpose kernel for samples of `bytes` bytes on 2-D buffers; whether it succeeded.
bool TransposeKernel(int bytes, halide_buffer_t* src_buf, halide_buffer_t* dst_buf) {
  switch (bytes) {
    case 1:
      return TransposeU8Halide(nullptr, src_buf, dst_buf) == 0;
    case 2:
      return TransposeU16Halide(nullptr, src_buf, dst_buf) == 0;
    default:
      return TransposeU32Halide(nullptr, src_buf, dst_buf) == 0;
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
bool Transpose(InterleavedReadView<T, C> src, InterleavedWriteView<T, C> dst) {
  CHECK_EQ(src.width(), dst.height());
  CHECK_EQ(src.height(), dst.width());
  CHECK_EQ(src.channels(), dst.channels());
  if (src.width() <= 7 || src.height() <= 7) {
    for (int y = 0; y < dst.height(); ++y) {
      for (int x = 0; x < dst.width(); ++x) {
        for (int c = 0; c < dst.channels(); ++c) dst(x, y, c) = src(y, x, c);
      }
    }
    return true;
  }
  const int folded_bytes = static_cast<int>(sizeof(T)) * src.channels();
  if (src.channels() > 1 && (folded_bytes == 2 || folded_bytes == 4) &&
      CanFold(src, folded_bytes) && CanFold(dst, folded_bytes)) {
    if (folded_bytes == 2) {
      auto s = Folded<uint16_t>(src);
      auto d = Folded<uint16_t>(dst);
      return TransposeKernel(2, s, d);
    }
    auto s = Folded<uint32_t>(src);
    auto d = Folded<uint32_t>(dst);
    return TransposeKernel(4, s, d);
  }
  // Channel by channel.
  for (int c = 0; c < src.channels(); ++c) {
    auto s = TImageToHalideBuffer3D(src);
    auto d = TImageToHalideBuffer3D(dst);
    s.slice(2, c);
    d.slice(2, c);
    if (!TransposeKernel(sizeof(T), s, d)) return false;
  }
  return true;
}

template bool Transpose(InterleavedReadView<uint8_t> src, InterleavedWriteView<uint8_t> dst);
template bool Transpose(InterleavedReadView<uint16_t> src, InterleavedWriteView<uint16_t> dst);
template bool Transpose(InterleavedReadView<uint32_t> src, InterleavedWriteView<uint32_t> dst);

namespace {

uint16_t RoundedMean(uint32_t sum, uint32_t count) {
  return static_cast<uint16_t>((sum + count / 2) / count);
}

// out[i] = RoundedMean(sums[i], count) for n sums of at most `count` 16-bit samples each. For
// 2 <= count <= 256 the division is a multiply by m = ceil(2^32 / count) and a shift, which
// vectorises: with e = m count - 2^32 < count, the product overshoots n / count by
// n e / (count 2^32) < 1 / count whenever n count <= 2^32, which the bound on n (below
// count 2^16) guarantees for count <= 256; the quotient is then exact.
void Means(const uint32_t* sums, uint32_t count, int n, uint16_t* out) {
  if (count >= 2 && count <= 256) {
    // m < 2^32 for count >= 2: a widening 32-bit multiply, which vectorises.
    const auto m = static_cast<uint32_t>(((uint64_t{1} << 32) + count - 1) / count);
    const uint32_t half = count / 2;
    for (int i = 0; i < n; ++i) {
      out[i] = static_cast<uint16_t>((uint64_t{sums[i] + half} * m) >> 32);
    }
  } else {
    for (int i = 0; i < n; ++i) out[i] = RoundedMean(sums[i], count);
  }
}

}  // namespace

void Blur_XY(InterleavedWriteViewU16 image, int radius) {
  if (image.empty()) return;
  const int w = image.width(), h = image.height(), channels = image.channels();
  const int samples = w * channels;
  const ptrdiff_t x_stride = image.x_stride(), c_stride = image.c_stride();
  const bool is_packed = x_stride == channels && (c_stride == 1 || channels == 1);
  // The passes work on packed rows (sample x * channels + c). Window sums are summed directly,
  // an add per sample of the window: the radius is small, and each loop runs over a whole row.
  std::vector<uint16_t> original(size_t{1} * samples * h), horizontal(size_t{1} * samples * h);
  for (int y = 0; y < h; ++y) {
    const uint16_t* line = image.ptr(0, y, 0);
    uint16_t* packed = &original[size_t{1} * y * samples];
    if (is_packed) {
      std::copy(line, line + samples, packed);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c)
        packed[x * channels + c] = line[x * x_stride + c * c_stride];
    }
  }

  std::vector<uint32_t> sums(samples);
  const int full_lo = std::min(radius, w), full_hi = std::max(full_lo, w - radius);
  for (int y = 0; y < h; ++y) {
    const uint16_t* in = &original[size_t{1} * y * samples];
    uint16_t* out = &horizontal[size_t{1} * y * samples];
    // Windows cut at either end.
    auto cut_window = [&](int x) {
      const int lo = std::max(0, x - radius), hi = std::min(w - 1, x + radius);
      for (int c = 0; c < channels; ++c) {
        uint32_t sum = 0;
        for (int k = lo; k <= hi; ++k) sum += in[k * channels + c];
        out[x * channels + c] = RoundedMean(sum, hi - lo + 1);
      }
    };
    for (int x = 0; x < full_lo; ++x) cut_window(x);
    for (int x = full_hi; x < w; ++x) cut_window(x);
    // Full windows.
    const int begin = full_lo * channels, end = full_hi * channels;
    for (int i = begin; i < end; ++i) sums[i] = in[i - radius * channels];
    for (int k = 1 - radius; k <= radius; ++k) {
      for (int i = begin; i < end; ++i) sums[i] += in[i + k * channels];
    }
    Means(&sums[begin], 2 * radius + 1, end - begin, &out[begin]);
  }

  std::vector<uint16_t> out(samples);
  for (int y = 0; y < h; ++y) {
    const int lo = std::max(0, y - radius), hi = std::min(h - 1, y + radius);
    std::fill(sums.begin(), sums.end(), 0);
    for (int k = lo; k <= hi; ++k) {
      const uint16_t* in = &horizontal[size_t{1} * k * samples];
      for (int i = 0; i < samples; ++i) sums[i] += in[i];
    }
    Means(sums.data(), hi - lo + 1, samples, out.data());
    uint16_t* line = image.ptr(0, y, 0);
    if (is_packed) {
      std::copy(out.begin(), out.end(), line);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) line[x * x_stride + c * c_stride] = out[x * channels + c];
    }
  }
}

}  // namespace kelp
