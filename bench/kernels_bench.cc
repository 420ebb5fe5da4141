// Speed of the generated image kernels and the resampler, each against a plain scalar loop over
// the same data in the same run (the "speedup" counter is scalar time / kernel time), and at the
// sizes where the kernels start to run in parallel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "CountClippedPixelsRaw10Halide.h"
#include "base/context.h"
#include "image/halide_utils.h"
#include "image/yuv_utils.h"
#include "image_proc/resample.h"

namespace kelp {
namespace {

// Mean wall-clock seconds of one call over `runs` calls in a row; `runs` must be positive, since
// it divides the total.
template <typename F>
double SecondsPerRun(F&& f, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Runs `kernel` as the benchmark body and reports how much faster it is than `scalar`.
template <typename K, typename S>
void Compare(benchmark::State& state, K&& kernel, S&& scalar) {
  // The scalar loop is timed before the benchmark loop starts, so its three runs stay out of the
  // time the library reports for the kernel.
  const double scalar_seconds = SecondsPerRun(scalar, 3);
  const auto start = std::chrono::steady_clock::now();
  int64_t runs = 0;
  for (auto _ : state) {
    kernel();
    ++runs;
  }
  // The iteration count is chosen by the library, so the mean divides by the runs counted in the
  // loop. A scalar run of 30 ms against a kernel mean of 2 ms gives a speedup of 15.
  const double kernel_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  state.counters["scalar_ms"] = scalar_seconds * 1e3;
  state.counters["speedup"] = scalar_seconds / kernel_seconds;
}

// The fixed seed makes the contents the same on every run of the program. The cast keeps the low
// bits of each 32-bit draw, which covers the full range of an unsigned 8-bit or 16-bit T.
template <typename T>
InterleavedImage<T> Random(int w, int h, int c) {
  std::mt19937 rng(1);
  InterleavedImage<T> image(w, h, c);
  for (int y = 0; y < h; ++y) {
    T* row = image.row(y);
    for (int i = 0; i < w * c; ++i) row[i] = static_cast<T>(rng());
  }
  return image;
}

void BM_BoxDownsample16xU16(benchmark::State& state) {
  const Context context;
  const auto src = Random<uint16_t>(4000, 3000, 1);
  InterleavedImageU16 dst(250, 187, 1);
  // 3000 rows are 187.5 blocks of 16, so the source is cut to 187 * 16 = 2992 rows. The reduction
  // is then exactly 16 in both directions, and the scalar loop reads the same rows.
  const auto cropped = FastCrop(InterleavedReadViewU16(src), 0, 0, 4000, 2992);
  Compare(
      state, [&] { BoxDownsample(cropped, dst, context); },
      [&] {
        for (int y = 0; y < 187; ++y) {
          for (int x = 0; x < 250; ++x) {
            uint32_t sum = 0;
            for (int dy = 0; dy < 16; ++dy) {
              const uint16_t* row = src.row(16 * y + dy) + 16 * x;
              for (int dx = 0; dx < 16; ++dx) sum += row[dx];
            }
            // A block has 256 samples, so adding 128 before the shift by 8 rounds the mean to
            // nearest. The largest sum, 256 * 65535 = 16776960, fits easily in 32 bits.
            dst(x, y) = static_cast<uint16_t>((sum + 128) >> 8);
          }
        }
        // Makes the result count as used, so that the compiler cannot drop the scalar loop as dead
        // code.
        benchmark::DoNotOptimize(dst.base());
      });
}
BENCHMARK(BM_BoxDownsample16xU16)->Unit(benchmark::kMillisecond);

void BM_ResampleBox(benchmark::State& state) {
  const Context context;
  const auto src = Random<uint16_t>(640, 480, 3);
  InterleavedImageU16 dst(state.range(0), state.range(1), 3);
  const int w = state.range(0), h = state.range(1);
  Compare(
      state, [&] { Resample(src, BoxKernel, dst, context); },
      [&] {
        // The same filter through per-sample table walks, without blocking or kernels.
        const KernelTable tx = BuildKernels(640, w, w / 640.0f, BoxKernel);
        const KernelTable ty = BuildKernels(480, h, h / 480.0f, BoxKernel);
        // Holds the image between the two passes: already h rows tall but still 640 pixels wide,
        // with three samples per pixel.
        std::vector<uint16_t> tmp(640 * h * 3);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < 640 * 3; ++x) {
            int32_t acc = 0;
            // Output row y is a weighted sum of count[y] source rows starting at first[y]; its
            // weights lie in one shared array from offset[y] on.
            for (int k = 0; k < ty.count[y]; ++k)
              acc += ty.weights[ty.offset[y] + k] * src.row(ty.first[y] + k)[x];
            // Weights are in units of 1/64, so adding 32 and shifting by 6 rounds to nearest; the
            // clamp keeps the result within 16 bits before the cast.
            tmp[y * 640 * 3 + x] = static_cast<uint16_t>(std::clamp((acc + 32) >> 6, 0, 65535));
          }
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
              // The horizontal pass steps k over whole pixels of `tmp`, so the pixel index is
              // multiplied by 3 before the channel is added.
              int32_t acc = 0;
              for (int k = 0; k < tx.count[x]; ++k)
                acc += tx.weights[tx.offset[x] + k] * tmp[(y * 640 + tx.first[x] + k) * 3 + c];
              dst(x, y, c) = static_cast<uint16_t>(std::clamp((acc + 32) >> 6, 0, 65535));
            }
        benchmark::DoNotOptimize(dst.base());
      });
}
// The first size is an exact quarter of the source; the second has a width ratio of 640 / 213,
// which is not a whole number.
BENCHMARK(BM_ResampleBox)->Args({160, 120})->Args({213, 160})->Unit(benchmark::kMillisecond);

void BM_BilinearUpsampleU16(benchmark::State& state) {
  const Context context;
  const auto src = Random<uint16_t>(160, 120, 3);
  InterleavedImageU16 dst(640, 480, 3);
  Compare(
      state, [&] { Resample(src, LinearKernel, dst, context); },
      [&] {
        // Finds the two source samples around output i and the weight of the second, with pixel
        // centres aligned and 16 fraction bits. For n = 160 and out = 640, inv is 16384; i = 2
        // gives p = 8192, so samples 0 and 1 with weight 32 * 257 = 8224, about 1/8. At i = 0, p
        // is negative and both indices clamp to 0, which repeats the edge sample.
        auto tap = [](int i, int n, int out, int* a, int* b, uint32_t* w) {
          const int32_t inv = int32_t(std::nearbyint(65536.0f / (float(out) / float(n))));
          const int32_t p = ((2 * i + 1) * inv - 65536) >> 1;
          *a = std::clamp(p >> 16, 0, n - 1);
          *b = std::clamp((p >> 16) + 1, 0, n - 1);
          *w = ((p >> 8) & 255) * 257;
        };
        // The two weights add up to 65535, so the sum must be divided by 65535, not 65536. Adding
        // t >> 16 before the last shift does this with rounding and no division: two inputs of
        // 65535 give 65535 again.
        auto blend = [](uint64_t a, uint64_t b, uint64_t w) {
          const uint64_t t = a * (65535 - w) + b * w + 32768;
          return uint16_t((t + (t >> 16)) >> 16);
        };
        // Rows are interpolated first, into an image of the source width and output height; the
        // second pass then widens that.
        InterleavedImageU16 tmp(160, 480, 3);
        for (int y = 0; y < 480; ++y) {
          int a, b;
          uint32_t w;
          tap(y, 120, 480, &a, &b, &w);
          for (int x = 0; x < 160; ++x)
            for (int c = 0; c < 3; ++c) tmp(x, y, c) = blend(src(x, a, c), src(x, b, c), w);
        }
        for (int y = 0; y < 480; ++y)
          for (int x = 0; x < 640; ++x) {
            int a, b;
            uint32_t w;
            tap(x, 160, 640, &a, &b, &w);
            for (int c = 0; c < 3; ++c) dst(x, y, c) = blend(tmp(a, y, c), tmp(b, y, c), w);
          }
        benchmark::DoNotOptimize(dst.base());
      });
}
BENCHMARK(BM_BilinearUpsampleU16)->Unit(benchmark::kMillisecond);

void BM_YuvToRgb(benchmark::State& state) {
  const Context context;
  YuvImage yuv(640, 480, YuvFormat::kNv12);
  InterleavedImageU8 rgb(640, 480, 3);
  // Rows give R, G and B, columns weigh luma, U and V, in units of 1/64: 64 is 1.0 and 90 is about
  // 1.41.
  const int16_t m[9] = {64, 0, 90, 64, -22, -46, 64, 113, 0};
  Compare(
      state, [&] { YuvToRgb(yuv, rgb, &context); },
      [&] {
        for (int y = 0; y < 480; ++y)
          for (int x = 0; x < 640; ++x) {
            // Each 2x2 block of pixels shares one chroma pair, hence the halved coordinates;
            // subtracting 128 centres chroma on zero.
            const int l = yuv.y_at(x, y), u = yuv.uv_at(x / 2, y / 2, 0) - 128,
                      v = yuv.uv_at(x / 2, y / 2, 1) - 128;
            for (int c = 0; c < 3; ++c) {
              // The sum fits in 16 bits: its peak, for blue, is 64 * 255 + 113 * 127 + 32 = 30703.
              // Shifted by 6 that is 479, which the clamp brings down to 255.
              const int16_t s = int16_t(m[3 * c] * l + m[3 * c + 1] * u + m[3 * c + 2] * v + 32);
              rgb(x, y, c) = uint8_t(std::clamp(s >> 6, 0, 255));
            }
          }
        benchmark::DoNotOptimize(rgb.base());
      });
}
BENCHMARK(BM_YuvToRgb)->Unit(benchmark::kMillisecond);

void BM_CountClippedPixelsRaw10(benchmark::State& state) {
  // Four 10-bit pixels take five bytes, so a row of 5000 bytes holds 4000 pixels.
  std::vector<uint8_t> packed(5000 * 3000);
  std::mt19937 rng(2);
  for (uint8_t& b : packed) b = static_cast<uint8_t>(rng());
  Halide::Runtime::Buffer<uint8_t> in(packed.data(), 5000, 3000);
  // One cell per 16x16 pixels, with 3000 / 16 rounded up to 188 so that the last 8 rows have a
  // cell too.
  Halide::Runtime::Buffer<int16_t> counts(250, 188, 4);
  std::vector<int16_t> scalar_counts(250 * 188 * 4);
  const Context context;
  Compare(
      state, [&] { CountClippedPixelsRaw10Halide(&context, in, 1000, counts); },
      [&] {
        // The loop below only adds to the counters, so each run has to start from zero.
        std::fill(scalar_counts.begin(), scalar_counts.end(), 0);
        for (int y = 0; y < 3000; ++y) {
          const uint8_t* row = packed.data() + y * 5000;
          for (int x = 0; x < 4000; ++x) {
            const uint8_t* g = row + (x / 4) * 5;
            const int k = x & 3;
            // Byte k of the group holds the pixel's upper eight bits, and the fifth byte holds the
            // lower two at bit 2k. With k = 2, g[2] = 250 and g[4] = 48, the value is 1000 + 3 =
            // 1003.
            const int v = (g[k] << 2) | ((g[4] >> (2 * k)) & 3);
            // Each cell keeps four counters, chosen by whether x and y are odd. A counter sees at
            // most 64 pixels per run, far below the int16_t limit.
            if (v >= 1000) ++scalar_counts[(y / 16 * 250 + x / 16) * 4 + (x & 1) + 2 * (y & 1)];
          }
        }
        benchmark::DoNotOptimize(scalar_counts.data());
      });
}
BENCHMARK(BM_CountClippedPixelsRaw10)->Unit(benchmark::kMillisecond);

// The kernels below run on the calling thread under about 2^20 units of work and in parallel above
// (the generators say what a unit is). These sizes lie on both sides; HL_NUM_THREADS=1 gives the
// calling thread's own time to compare with.
template <typename T>
void BM_BoxDownsampleSizes(benchmark::State& state) {
  const Context context;
  const int w = state.range(0), h = state.range(1), c = state.range(2), f = state.range(3);
  const auto src = Random<T>(w, h, c);
  // The registered widths and heights all divide evenly by their factors, so no crop is needed
  // here.
  InterleavedImage<T> dst(w / f, h / f, c);
  for (auto _ : state) {
    if (!BoxDownsample(src, dst, context)) state.SkipWithError("BoxDownsample failed");
  }
}
// Runs all 12 combinations of width, channel count and factor, from 640x480 with one channel to
// 5120x480 with three.
BENCHMARK_TEMPLATE(BM_BoxDownsampleSizes, uint8_t)
    ->ArgsProduct({{640, 2560, 5120}, {480}, {1, 3}, {2, 8}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_BoxDownsampleSizes, uint16_t)
    ->ArgsProduct({{640, 2560, 5120}, {480}, {1, 3}, {2, 16}})
    ->Unit(benchmark::kMicrosecond);

void BM_BilinearUpsampleSizes(benchmark::State& state) {
  const Context context;
  const int w = state.range(0), h = state.range(1);
  // The source is a quarter of the output in each direction, so the scale stays at 4 and only the
  // amount of work changes.
  const auto src = Random<uint16_t>(w / 4, h / 4, 3);
  InterleavedImageU16 dst(w, h, 3);
  for (auto _ : state) Resample(src, LinearKernel, dst, context);
}
BENCHMARK(BM_BilinearUpsampleSizes)
    ->Args({160, 120})
    ->Args({320, 240})
    ->Args({640, 480})
    ->Args({2560, 1920})
    ->Unit(benchmark::kMicrosecond);

void BM_CountClippedPixelsSizes(benchmark::State& state) {
  const int w = state.range(0), h = state.range(1);
  // The width must be a multiple of 4 for whole five-byte groups. The bytes are all zero, so no
  // pixel reaches the threshold of 1000.
  std::vector<uint8_t> packed(w * 5 / 4 * h);
  Halide::Runtime::Buffer<uint8_t> in(packed.data(), w * 5 / 4, h);
  Halide::Runtime::Buffer<int16_t> counts((w + 15) / 16, (h + 15) / 16, 4);
  const Context context;
  for (auto _ : state) CountClippedPixelsRaw10Halide(&context, in, 1000, counts);
}
BENCHMARK(BM_CountClippedPixelsSizes)
    ->Args({160, 120})
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMicrosecond);

// There is no scalar loop to compare with; the reported time is the kernel's alone, from 4800
// pixels up to 307200.
void BM_YuvToRgbSizes(benchmark::State& state) {
  const Context context;
  const int w = state.range(0), h = state.range(1);
  YuvImage yuv(w, h, YuvFormat::kNv12);
  InterleavedImageU8 rgb(w, h, 3);
  for (auto _ : state) YuvToRgb(yuv, rgb, &context);
}
BENCHMARK(BM_YuvToRgbSizes)
    ->Args({80, 60})
    ->Args({320, 240})
    ->Args({640, 480})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelp

// Defines main, which runs the benchmarks registered above, so it has to stand outside the
// namespaces.
BENCHMARK_MAIN();
