/*
 * Resizes 8-bit and 16-bit images with separable filters whose weights are in units of 1/64,
 * taking cheaper routes where they apply. Enlarging in both directions with a linear kernel goes
 * to a generated bilinear kernel. Otherwise a weight table is built per axis and inspected: equal
 * weights lead to the box kernels, identity tables to a plain copy, and the rest to two vertical
 * passes with a transpose after each. The finished tables are only read, so row chunks share them,
 * while scratch images belong to one chunk. A YUV frame is resized as two images, luma then
 * chroma.
 */
#include "image_proc/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "BilinearUpsampleU16Halide.h"
#include "BilinearUpsampleU8Halide.h"
#include "BoxDownsample16xU16Halide.h"
#include "BoxDownsample16xU8Halide.h"
#include "BoxDownsample2xU16Halide.h"
#include "BoxDownsample2xU8Halide.h"
#include "BoxDownsample4xU16Halide.h"
#include "BoxDownsample4xU8Halide.h"
#include "BoxDownsample8xU16Halide.h"
#include "BoxDownsample8xU8Halide.h"
#include "base/messages.h"
#include "base/trace.h"
#include "glog/logging.h"
#include "image/halide_utils.h"
#include "image_proc/transpose.h"

namespace kelp {
namespace {

using BoxKernelFn = int (*)(const void*, halide_buffer_t*, halide_buffer_t*);
using BilinearFn = int (*)(const void*, halide_buffer_t*, float, float, halide_buffer_t*);

// Per sample type: the accumulator of the separable filter, the largest sample, and the generated
// kernels (box kernels indexed by log2(factor) - 1).
template <typename T>
struct Kernels;
// Weights sum to 64, so non-negative ones reach at most 64 * 255 = 16320, which fits 16 bits with
// room for the rounding term.
template <>
struct Kernels<uint8_t> {
  using Accumulator = int16_t;
  static constexpr int kMax = 255;
  static constexpr BoxKernelFn kBox[] = {BoxDownsample2xU8Halide, BoxDownsample4xU8Halide,
                                         BoxDownsample8xU8Halide, BoxDownsample16xU8Halide};
  static constexpr BilinearFn kBilinear = BilinearUpsampleU8Halide;
};
template <>
struct Kernels<uint16_t> {
  using Accumulator = int32_t;
  static constexpr int kMax = 65535;
  static constexpr BoxKernelFn kBox[] = {BoxDownsample2xU16Halide, BoxDownsample4xU16Halide,
                                         BoxDownsample8xU16Halide, BoxDownsample16xU16Halide};
  static constexpr BilinearFn kBilinear = BilinearUpsampleU16Halide;
};

// The generated box kernel for `factor`, or null when there is none.
template <typename T>
BoxKernelFn BoxKernelFor(int factor) {
  for (int i = 0; i < 4; ++i) {
    // 2 << i runs through 2, 4, 8 and 16, matching the order of kBox.
    if (factor == 2 << i) return Kernels<T>::kBox[i];
  }
  return nullptr;
}

// The kernels receive the caller's context as their user context.
const void* UserContext(const Context& context) { return &context; }

template <typename T>
bool BoxDownsampleImpl(InterleavedReadView<T> src, InterleavedWriteView<T> dst,
                       const Context& context) {
  ScopedTrace trace("BoxDownsample");
  // Mismatched sizes return false without a message. Both axes must shrink by the same whole
  // factor.
  if (dst.width() <= 0 || dst.height() <= 0 || src.width() % dst.width() != 0) return false;
  const int factor = src.width() / dst.width();
  if (factor * dst.height() != src.height()) return false;
  if (BoxKernelFn kernel = BoxKernelFor<T>(factor)) {
    auto in = TImageToHalideBuffer3D(src);
    auto out = TImageToHalideBuffer3D(dst);
    return kernel(UserContext(context), in, out) == 0;
  }
  // Small factors without a kernel, such as 1, 3 or 12, are refused.
  if (factor <= 16) return false;
  // Larger powers of two go in stages: 64 runs as 16 and then 4, so 640 columns become 40 and then
  // 10. The intermediate image has type T, so values are quantised between stages.
  InterleavedImage<T> reduced(src.width() / 16, src.height() / 16, src.channels());
  return BoxDownsampleImpl<T>(src, reduced, context) && BoxDownsampleImpl<T>(reduced, dst, context);
}

// One pass of the separable filter along y: row j - row_begin of `dst` from the rows of `src`
// listed for output j by the table, every column and channel. Dense rows accumulate a whole row
// per tap, which vectorises; the accumulator wraps at its width exactly as a per-sample sum would.
template <typename T>
void VerticalPass(const KernelTable& table, InterleavedReadView<T> src, int row_begin, int row_end,
                  InterleavedWriteView<T> dst) {
  using Accumulator = typename Kernels<T>::Accumulator;
  // 32 is half of 64, so this rounds to nearest: a sum of 96, or 1.5, gives 128 >> 6 = 2. The
  // clamp catches overshoot from kernels with negative weights.
  auto round = [](Accumulator acc) {
    return static_cast<T>(std::clamp<int>((acc + 32) >> 6, 0, Kernels<T>::kMax));
  };
  const int samples = src.width() * src.channels();
  // A row can be treated as one run of samples only without gaps between pixels. Three channels at
  // stride 4 take the slower loop below, which leaves the padding sample untouched.
  const bool packed = src.x_stride() == src.channels() && dst.x_stride() == dst.channels();
  std::vector<Accumulator> sums(packed ? samples : 0);
  for (int j = row_begin; j < row_end; ++j) {
    const int8_t* w = &table.weights[table.offset[j]];
    const int first = table.first[j];
    const int count = table.count[j];
    if (packed) {
      Accumulator* __restrict acc = sums.data();
      std::fill(acc, acc + samples, Accumulator{0});
      for (int k = 0; k < count; ++k) {
        const T* __restrict in = src.row(first + k);
        const Accumulator weight = w[k];
        for (int i = 0; i < samples; ++i)
          acc[i] = static_cast<Accumulator>(acc[i] + weight * in[i]);
      }
      T* __restrict out = dst.row(j - row_begin);
      for (int i = 0; i < samples; ++i) out[i] = round(acc[i]);
      continue;
    }
    for (int x = 0; x < src.width(); ++x) {
      for (int c = 0; c < src.channels(); ++c) {
        Accumulator acc = 0;
        for (int k = 0; k < count; ++k) {
          acc = static_cast<Accumulator>(acc + w[k] * src(x, first + k, c));
        }
        dst(x, j - row_begin, c) = round(acc);
      }
    }
  }
}

bool IsPlainLinearKernel(const ContinuousKernel& kernel) {
  // A missing kernel counts as linear because BuildKernels' default becomes 1 - |x| when
  // enlarging, the same triangle as LinearKernel.
  if (!kernel) return true;
  using Fn = float (*)(float);
  // Recognises only a stored plain function pointer; a lambda that calls LinearKernel takes the
  // table route.
  const Fn* target = kernel.target<Fn>();
  return target != nullptr && *target == &LinearKernel;
}

template <typename T>
bool ResampleImpl(InterleavedReadView<T> src, const ContinuousKernel& kernel,
                  InterleavedWriteView<T> dst, const Context& context) {
  ScopedTrace trace("Resample");
  if (src.empty() || dst.empty()) {
    KELP_ERROR(nullptr, "Resample: src or dst empty.");
    return false;
  }
  if (src.channels() != dst.channels()) {
    KELP_ERROR(nullptr, "Resample: src and dst have differing number of channels.");
    return false;
  }
  const float scale_x = static_cast<float>(dst.width()) / static_cast<float>(src.width());
  const float scale_y = static_cast<float>(dst.height()) / static_cast<float>(src.height());

  // Both axes must grow. If one shrinks or keeps its size, the tables handle both.
  if (scale_x > 1.0f && scale_y > 1.0f && IsPlainLinearKernel(kernel)) {
    auto in = TImageToHalideBuffer3D(src);
    auto out = TImageToHalideBuffer3D(dst);
    return Kernels<T>::kBilinear(UserContext(context), in, scale_x, scale_y, out) == 0;
  }

  const KernelTable x_table = BuildKernels(src.width(), dst.width(), scale_x, kernel);
  const KernelTable y_table = BuildKernels(src.height(), dst.height(), scale_y, kernel);

  int rate = 1;
  {
    ScopedTrace box_trace("IsBoxDownsample");
    // Guesses the nearest power of two from the x scale alone: 0.25 gives r = 2 and rate 4, and
    // enlarging gives rate 1. The guess is confirmed against both tables below.
    const int r = std::max(0, static_cast<int>(-std::lroundf(std::log2(scale_x))));
    rate = r < 30 ? 1 << r : 0;
  }
  // Tests the quantised weights rather than the kernel's identity, so any kernel that amounts to a
  // box qualifies.
  const bool boxes = rate > 0 && BoxRate(x_table, rate) == rate && BoxRate(y_table, rate) == rate;
  // BoxDownsampleImpl refuses inexact ratios, so the sizes are checked first and such images stay
  // on the table route.
  if (boxes && rate > 1 && dst.width() * rate == src.width() &&
      dst.height() * rate == src.height()) {
    return BoxDownsampleImpl<T>(src, dst, context);
  }
  // Rate 1 means output j takes source sample j with the full weight of 64, so filtering would
  // change nothing.
  const bool copy_rows = boxes && rate == 1;

  // Shared by all chunks and only ever set to false, so a single failure decides the result
  // whatever order they finish in.
  std::atomic<bool> transposed{true};
  ParallelForEach(ChunkedRange{dst.height(), 64}, &context, [&](IndexRange rows) {
    if (copy_rows) {
      for (int y = rows.begin; y < rows.end; ++y) {
        for (int x = 0; x < dst.width(); ++x) {
          for (int c = 0; c < dst.channels(); ++c) dst(x, y, c) = src(x, y, c);
        }
      }
      return;
    }
    // The y pass, then the x pass as a y pass over the transposed rows, transposed back.
    const int count = rows.end - rows.begin;
    const int channels = src.channels();
    // For 640 x 480 to 100 x 75 and a chunk of 64 rows, the images are 640 x 64, then 64 x 640
    // transposed, 64 x 100 filtered, and 100 x 64 written back.
    InterleavedImage<T> vertical(src.width(), count, channels);
    VerticalPass<T>(y_table, src, rows.begin, rows.end, vertical);
    InterleavedImage<T> columns(count, src.width(), channels);
    if (!Transpose<T, 0>(vertical, columns)) {
      transposed = false;
      return;
    }
    InterleavedImage<T> filtered(count, dst.width(), channels);
    // Runs over all output columns, since here they are the rows. Values were already rounded to T
    // by the first pass.
    VerticalPass<T>(x_table, columns, 0, dst.width(), filtered);
    // The crop limits writing to this chunk's own rows of dst.
    if (!Transpose<T, 0>(filtered, FastCrop(dst, 0, rows.begin, dst.width(), rows.end))) {
      transposed = false;
    }
  });
  return transposed;
}

}  // namespace

float BoxKernel(float x) { return std::fabs(x) <= 0.5f ? 1.0f : 0.0f; }

float LinearKernel(float x) { return std::max(0.0f, 1.0f - std::fabs(x)); }

KernelTable BuildKernels(int in, int out, float scale, const ContinuousKernel& kernel) {
  ScopedTrace trace("BuildKernels");
  // Reducing stretches the kernel by 1 / s so that it covers all source samples an output
  // replaces; enlarging keeps its width.
  const float s = std::min(1.0f, scale);
  auto k = [&](float x) {
    if (kernel) return kernel(x * s);
    // A box 1 / s wide with ramps one sample long at its edges. For s = 0.25 this is 2.5 - |x|, so
    // taps at 0.5 and 1.5 get 1 and those at 2.5 get 0: four equal weights.
    return std::clamp(0.5f / s + 0.5f - std::fabs(x), 0.0f, 1.0f);
  };
  // Cuts off any kernel beyond 4 units of its own argument, or 16 source samples at s = 0.25.
  const int radius = static_cast<int>(std::ceil(4.0f / s));

  KernelTable table;
  table.first.resize(out);
  table.count.resize(out);
  table.offset.resize(out);
  std::vector<float> w;
  std::vector<int> q;
  for (int j = 0; j < out; ++j) {
    // Aligns pixel centres instead of corners: at scale 0.5, output 0 is centred at 0.5, between
    // source samples 0 and 1.
    const float centre = (static_cast<float>(j) + 0.5f) / scale - 0.5f;
    const int d = static_cast<int>(std::lroundf(centre));
    // At the borders taps are dropped, not repeated; dividing by the sum of the remaining ones
    // makes up for it.
    const int lo = std::max(0, d - radius);
    const int hi = std::min(d + radius, in - 1);
    w.clear();
    float sum = 0.0f;
    for (int i = lo; i <= hi; ++i) {
      w.push_back(k(static_cast<float>(i) - centre));
      sum += w.back();
    }
    // Aborts the process for a kernel whose weights here do not add up to something positive, as
    // the division below relies on it.
    CHECK(sum > 0.0f);
    q.clear();
    for (float wi : w) {
      q.push_back(std::clamp(static_cast<int>(std::lroundf(64.0f / sum * wi)), -128, 127));
    }
    // Trims zero weights at both ends. Otherwise count would span the whole radius and BoxRate
    // could not match it.
    int begin = 0;
    int end = static_cast<int>(q.size());
    while (begin < end && q[begin] == 0) ++begin;
    while (end > begin && q[end - 1] == 0) --end;
    if (begin == end) {
      // Every weight rounded to 0, as in box reductions of more than 128:1 where each of the
      // many taps is worth less than half a unit: the source sample nearest the centre takes all
      // 64 units.
      begin = std::clamp(d, lo, hi) - lo;
      end = begin + 1;
    }
    int total = 0;
    int largest = begin;
    for (int i = begin; i < end; ++i) {
      total += q[i];
      if (std::abs(q[i]) > std::abs(q[largest])) largest = i;
    }
    // Restores a total of exactly 64 after rounding: three equal taps round to 21 each, or 63, and
    // the first becomes 22. Without this, flat white 255 would come out as 251. It also gives the
    // lone fallback tap its 64 units.
    q[largest] += 64 - total;
    table.first[j] = lo + begin;
    table.count[j] = end - begin;
    // Taken before the weights are appended, so it marks where this output's run starts in the
    // shared array.
    table.offset[j] = static_cast<int>(table.weights.size());
    for (int i = begin; i < end; ++i) table.weights.push_back(static_cast<int8_t>(q[i]));
  }
  return table;
}

int BoxRate(const KernelTable& table, int rate) {
  // Equal integer weights must add up to 64, so rate 4 with weights of 16 can match but rate 3
  // cannot.
  if (rate <= 0 || 64 % rate != 0) return 0;
  for (size_t j = 0; j < table.first.size(); ++j) {
    // Runs must start at 0, rate, 2 * rate and so on, without gaps or overlap.
    if (table.first[j] != rate * static_cast<int>(j) || table.count[j] != rate) return 0;
    for (int k = 0; k < rate; ++k) {
      if (table.weights[table.offset[j] + k] != 64 / rate) return 0;
    }
  }
  return rate;
}

bool Resample(InterleavedReadViewU16 src, const ContinuousKernel& kernel,
              InterleavedWriteViewU16 dst, const Context& context) {
  return ResampleImpl<uint16_t>(src, kernel, dst, context);
}

bool Resample(InterleavedReadViewU8 src, const ContinuousKernel& kernel, InterleavedWriteViewU8 dst,
              const Context& context) {
  return ResampleImpl<uint8_t>(src, kernel, dst, context);
}

bool Resample(const YuvReadView& src, const ContinuousKernel& luma_kernel,
              const ContinuousKernel& chroma_kernel, const YuvWriteView& dst,
              const Context& context) {
  ScopedTrace trace("Resample");
  auto as_interleaved = [](const auto& gray) {
    // Views the gray plane in place as a one-channel image, without copying samples. Removing only
    // the pointer keeps const, so a read view stays read-only.
    return ImageView<std::remove_pointer_t<decltype(gray.base())>, ImageLayout::kInterleaved>(
        gray.base(), gray.width(), gray.height(), 1, 1, gray.y_stride(), 1);
  };
  if (!ResampleImpl<uint8_t>(as_interleaved(src.luma_read_view()), luma_kernel,
                             as_interleaved(dst.luma_write_view()), context)) {
    KELP_ERROR(nullptr, "Resample failed (YUV luma)");
    return false;
  }
  // Chroma takes its scale from its own plane sizes. If this step fails, the luma of dst has
  // already been overwritten.
  if (!ResampleImpl<uint8_t>(src.chroma_read_view(), chroma_kernel, dst.chroma_write_view(),
                             context)) {
    KELP_ERROR(nullptr, "Resample failed (YUV chroma)");
    return false;
  }
  return true;
}

// Does not fall back to filtering as Resample does: a ratio of 1 or 3 simply returns false.
bool BoxDownsample(InterleavedReadViewU8 src, InterleavedWriteViewU8 dst, const Context& context) {
  return BoxDownsampleImpl<uint8_t>(src, dst, context);
}

bool BoxDownsample(InterleavedReadViewU16 src, InterleavedWriteViewU16 dst,
                   const Context& context) {
  return BoxDownsampleImpl<uint16_t>(src, dst, context);
}

}  // namespace kelp
