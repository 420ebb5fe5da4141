// Every generated kernel and the general resampler against a plain scalar statement of its
// arithmetic, on random images of awkward sizes.
#include "image_proc/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "CountClippedPixelsRaw10Halide.h"
#include "CountClippedPixelsRaw16Halide.h"
#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/halide_utils.h"
#include "image_proc/transpose.h"
#include "image_raw/packed_raw10.h"

namespace kelp {
namespace {

// The seed fixes the whole image: equal arguments give equal samples, which BlurTest uses to
// regenerate a buffer after the blur has changed it. `max` is inclusive, and -1 stands for the
// full range of T.
template <typename T>
InterleavedImage<T> RandomImage(int w, int h, int c, uint32_t seed, int max = -1) {
  std::mt19937 rng(seed);
  const uint32_t limit = max >= 0 ? uint32_t(max) : uint32_t(std::numeric_limits<T>::max());
  InterleavedImage<T> image(w, h, c);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The limit is widened before adding 1 because for uint32_t it is 2^32 - 1, and a 32-bit sum
      // would wrap to 0 and make the modulus a division by zero.
      for (int k = 0; k < c; ++k) image(x, y, k) = static_cast<T>(rng() % (uint64_t{limit} + 1));
    }
  }
  return image;
}

// The ASSERT macros return from this helper at the first difference, so one bad image gives one
// message, but the calling test carries on. The channel count is taken from `want`; `got` must
// have at least as many.
template <typename A, typename B>
void ExpectSameSamples(const A& got, const B& want, const char* what) {
  ASSERT_EQ(got.width(), want.width());
  ASSERT_EQ(got.height(), want.height());
  for (int y = 0; y < want.height(); ++y) {
    for (int x = 0; x < want.width(); ++x) {
      for (int c = 0; c < want.channels(); ++c) {
        // The casts to int make gtest print 8-bit samples as numbers instead of characters.
        ASSERT_EQ(int(got(x, y, c)), int(want(x, y, c)))
            << what << " at " << x << "," << y << "," << c << " of " << want.width() << "x"
            << want.height() << "x" << want.channels();
      }
    }
  }
}

// Box mean of an N x N block, rounded half up; factors above 16 go through a 16x reduction first.
template <typename T>
InterleavedImage<T> ReferenceBox(const InterleavedImage<T>& src, int n) {
  // Each stage rounds, so two stages can differ from one direct mean, and the reference must round
  // in the same places. For n = 32, 16 x 16 means of 0.5, 0.5, 0 and 0 become 1, 1, 0 and 0, whose
  // mean 0.5 rounds to 1; the direct mean 0.25 would give 0.
  if (n > 16) return ReferenceBox(ReferenceBox(src, 16), n / 16);
  InterleavedImage<T> out(src.width() / n, src.height() / n, src.channels());
  for (int y = 0; y < out.height(); ++y) {
    for (int x = 0; x < out.width(); ++x) {
      for (int c = 0; c < out.channels(); ++c) {
        uint64_t sum = 0;
        for (int dy = 0; dy < n; ++dy) {
          for (int dx = 0; dx < n; ++dx) sum += src(x * n + dx, y * n + dy, c);
        }
        // Adding half the divisor before the truncating division rounds halves up: for n = 2 a sum
        // of 6 gives (6 + 2) / 4 = 2 for a mean of 1.5.
        out(x, y, c) = static_cast<T>((sum + n * n / 2) / (n * n));
      }
    }
  }
  return out;
}

// Bilinear upsampling in 16.16 fixed point, vertical pass first, each pass rounded.
template <typename T>
InterleavedImage<T> ReferenceBilinear(const InterleavedImage<T>& src, int w, int h) {
  const float rate_x = float(w) / float(src.width());
  const float rate_y = float(h) / float(src.height());
  // Mixes a and b with w8 in 0..255, where 0 is all a and 255 all b. Shifts replace the division
  // by 255: a = 10, b = 20, w8 = 128 gives t = 3958, then (3958 + 15) >> 8 = 15.
  auto blend = [](uint32_t a, uint32_t b, uint32_t w8) -> uint32_t {
    if (sizeof(T) == 1) {
      const uint32_t t = a * (255 - w8) + b * w8 + 128;
      return (t + (t >> 8)) >> 8;
    }
    // Multiplying by 257 stretches 0..255 to exactly 0..65535, so a weight of 255 still selects b
    // alone.
    const uint64_t wide = w8 * 257;
    // The largest t, 65535 * 65535 + 32768, and also t + (t >> 16) stay below 2^32, so the
    // generated kernel's 32-bit arithmetic gives the same result as the 64-bit sum here.
    const uint64_t t = a * (65535 - wide) + b * wide + 32768;
    return uint32_t((t + (t >> 16)) >> 16);
  };
  // Finds the two source samples around output i and the weight of the second. At rate 2, inv is
  // 32768: i = 1 gives p = 16384, position 0.25, so samples 0 and 1 with weight 64. i = 0 gives p
  // = -16384, whose shift rounds down to -1; both indices clamp to 0, and the weight of 192 then
  // has no effect.
  auto taps = [](int i, float rate, int n, int* lo, int* hi, uint32_t* weight) {
    // With the default rounding mode nearbyint sends ties to even, as Halide's round does;
    // std::round would send them away from zero and could change the step.
    const int32_t inv = int32_t(std::nearbyint(65536.0f / rate));
    const int32_t p = ((2 * i + 1) * inv - 65536) >> 1;
    *lo = std::clamp(p >> 16, 0, n - 1);
    *hi = std::clamp((p >> 16) + 1, 0, n - 1);
    *weight = uint32_t((p >> 8) & 255);
  };
  // The intermediate is stored as T, already rounded, so swapping the two passes could change the
  // final samples.
  InterleavedImage<T> vertical(src.width(), h, src.channels());
  for (int y = 0; y < h; ++y) {
    int a, b;
    uint32_t wgt;
    taps(y, rate_y, src.height(), &a, &b, &wgt);
    for (int x = 0; x < src.width(); ++x) {
      for (int c = 0; c < src.channels(); ++c) {
        vertical(x, y, c) = T(blend(src(x, a, c), src(x, b, c), wgt));
      }
    }
  }
  InterleavedImage<T> out(w, h, src.channels());
  // Columns are the outer loop because the horizontal taps depend on x alone and are worked out
  // once per column.
  for (int x = 0; x < w; ++x) {
    int a, b;
    uint32_t wgt;
    taps(x, rate_x, src.width(), &a, &b, &wgt);
    for (int y = 0; y < h; ++y) {
      for (int c = 0; c < src.channels(); ++c) {
        out(x, y, c) = T(blend(vertical(a, y, c), vertical(b, y, c), wgt));
      }
    }
  }
  return out;
}

// The separable filter: quantised taps per axis, y pass then x pass, each rounded (+32) >> 6.
template <typename T>
InterleavedImage<T> ReferenceSeparable(const InterleavedImage<T>& src, int w, int h,
                                       const ContinuousKernel& kernel) {
  // Builds one axis: for each output index, a list of source indices and integer weights summing
  // to 64. At least one weight per output must survive the rounding, so this reference is only for
  // moderate reductions; the extreme ones are checked on BuildKernels directly.
  auto table = [&](int in, int out) {
    const float scale = float(out) / float(in);
    // When shrinking, the kernel is stretched by 1 / s to cover the source samples that merge into
    // one output; when enlarging, s stays 1. The search radius r covers 4 kernel units to either
    // side, so for a 4:1 reduction s = 0.25 and r = 16.
    const float s = std::min(1.0f, scale);
    const int r = int(std::ceil(4.0f / s));
    std::vector<std::vector<std::pair<int, int>>> taps(out);  // (source index, weight)
    for (int j = 0; j < out; ++j) {
      // Pixel centres lie at half-integers, hence the two 0.5 terms: at scale 0.25 output 0 is
      // centred on 1.5, the middle of source samples 0 to 3.
      const float centre = (j + 0.5f) / scale - 0.5f;
      const int d = int(std::lroundf(centre));
      std::vector<std::pair<int, float>> raw;
      float sum = 0;
      // Taps beyond the image are left out instead of repeating the edge sample. Dividing by `sum`
      // below shares their weight among the remaining ones.
      for (int i = std::max(0, d - r); i <= std::min(d + r, in - 1); ++i) {
        const float x = float(i) - centre;
        // Without a kernel the weight is the overlap of sample i's unit cell with a window 1 / s
        // wide. For a width of 2.5 a sample at the centre gets 1, those at distance 1 get 0.75 and
        // those at distance 2 get 0, which adds up to 2.5.
        const float v =
            kernel ? kernel(x * s) : std::clamp(0.5f / s + 0.5f - std::fabs(x), 0.0f, 1.0f);
        raw.emplace_back(i, v);
        sum += v;
      }
      for (auto& [i, v] : raw) {
        // The clamp keeps a weight within int8_t, the type KernelTable stores. As each weight is
        // rounded by itself, their total can miss 64.
        const int q = std::clamp(int(std::lroundf(64.0f / sum * v)), -128, 127);
        taps[j].emplace_back(i, q);
      }
      while (!taps[j].empty() && taps[j].front().second == 0) taps[j].erase(taps[j].begin());
      while (!taps[j].empty() && taps[j].back().second == 0) taps[j].pop_back();
      // The rounding error goes to the weight of largest magnitude, where it matters least in
      // proportion. The strict comparison keeps the first of equal weights, so ties are settled
      // from the left. Zero weights at both ends are trimmed first.
      int total = 0;
      size_t largest = 0;
      for (size_t k = 0; k < taps[j].size(); ++k) {
        total += taps[j][k].second;
        if (std::abs(taps[j][k].second) > std::abs(taps[j][largest].second)) largest = k;
      }
      taps[j][largest].second += 64 - total;
    }
    return taps;
  };
  const auto ty = table(src.height(), h);
  const auto tx = table(src.width(), w);
  using Acc = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
  const int max = sizeof(T) == 1 ? 255 : 65535;
  InterleavedImage<T> vertical(src.width(), h, src.channels());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < src.width(); ++x) {
      for (int c = 0; c < src.channels(); ++c) {
        Acc acc = 0;
        // The accumulator has the kernel's narrow width. The non-negative weights used by these
        // tests sum to 64, so it reaches at most 64 * 255 = 16320 in int16_t and 64 * 65535 in
        // int32_t.
        for (auto [i, q] : ty[y]) acc = Acc(acc + q * src(x, i, c));
        // The clamp matters for kernels with negative weights, whose results can fall outside the
        // range of T.
        vertical(x, y, c) = T(std::clamp((acc + 32) >> 6, 0, max));
      }
    }
  }
  InterleavedImage<T> out(w, h, src.channels());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < src.channels(); ++c) {
        Acc acc = 0;
        for (auto [i, q] : tx[x]) acc = Acc(acc + q * vertical(i, y, c));
        out(x, y, c) = T(std::clamp((acc + 32) >> 6, 0, max));
      }
    }
  }
  return out;
}

TEST(BoxDownsampleTest, MatchesBlockMeansForEveryFactorAndType) {
  const Context context;
  for (int factor : {2, 4, 8, 16, 32}) {
    // These are output sizes; the source is `factor` times larger on both axes, so the division is
    // exact for each factor.
    std::vector<std::array<int, 3>> sizes = {{1, 1, 1},  {3, 2, 3}, {17, 5, 1},
                                             {33, 9, 2}, {7, 3, 4}, {5, 1, 3}};
    // 1056 x 1376 pixels are enough for the kernel to run in parallel strips, the last partial.
    for (int channels = 1; channels <= 4; ++channels) {
      // 1056 x 1376 is 1453056 input samples for one channel, above the kernel's threshold of
      // 2^20. At factor 2 an output row takes 2112 of them, so a strip has 2^18 / 2112 = 124 rows,
      // and the 688 rows make five full strips and one of 68.
      sizes.push_back({1056 / factor, 1376 / factor, channels});
    }
    for (const auto& s : sizes) {
      const auto u8 = RandomImage<uint8_t>(s[0] * factor, s[1] * factor, s[2], factor + s[0]);
      InterleavedImageU8 out8(s[0], s[1], s[2]);
      ASSERT_TRUE(BoxDownsample(u8, out8, context));
      ExpectSameSamples(out8, ReferenceBox(u8, factor), "u8 box");

      const auto u16 = RandomImage<uint16_t>(s[0] * factor, s[1] * factor, s[2], factor * s[1]);
      InterleavedImageU16 out16(s[0], s[1], s[2]);
      ASSERT_TRUE(BoxDownsample(u16, out16, context));
      ExpectSameSamples(out16, ReferenceBox(u16, factor), "u16 box");
    }
  }
}

TEST(BoxDownsampleTest, RoundsHalfUpAndRefusesOtherFactors) {
  const Context context;
  InterleavedImageU8 block(2, 2, 1);
  InterleavedImageU8 out(1, 1, 1);
  // Only one sample differs from 0, so the block sum is that sample: 2 gives (2 + 2) >> 2 = 1, and
  // 1 gives (1 + 2) >> 2 = 0.
  block(0, 0) = block(1, 0) = block(0, 1) = 0;
  block(1, 1) = 2;
  ASSERT_TRUE(BoxDownsample(block, out, context));
  EXPECT_EQ(out(0, 0), 1);
  block(1, 1) = 1;
  ASSERT_TRUE(BoxDownsample(block, out, context));
  EXPECT_EQ(out(0, 0), 0);

  InterleavedImageU8 src(12, 12, 1);
  InterleavedImageU8 third(4, 4, 1);
  EXPECT_FALSE(BoxDownsample(src, third, context));  // factor 3
  // The widths give a valid factor of 2, but 5 rows would need a source 10 high, not 12; both axes
  // have to agree.
  InterleavedImageU8 wrong_height(6, 5, 1);
  EXPECT_FALSE(BoxDownsample(src, wrong_height, context));
}

// A kernel that refuses its buffers reports why on one error line and fails the call; it does
// not abort the process. Rows 2^27 bytes apart make a 4 GiB buffer, which the kernels cannot
// address; the kernel refuses it before reading anything.
TEST(BoxDownsampleTest, AKernelErrorFailsTheCallWithOneLine) {
  const Context context;
  uint8_t sample = 0;
  // 32 x 32 to 16 x 16 is a valid factor of 2, so the call gets past the size check and reaches
  // the kernel. Only one byte backs the view, so it must never be read.
  const InterleavedReadViewU8 huge(&sample, 32, 32, 1, 1, 1 << 27, 1);
  InterleavedImageU8 out(16, 16, 1);
  kelp::CaptureStderr();
  EXPECT_FALSE(BoxDownsample(huge, out, context));
  const std::string err = kelp::GetCapturedStderr();
  // MatchesRegex has to match the whole text, and [^\n]* cannot cross a line end, so a second line
  // of output would fail the test.
  EXPECT_THAT(err, ::testing::MatchesRegex("ERROR: halide_error: [^\n]*exceeds the maximum "
                                           "size[^\n]*\n"));
}

// The path is not visible from outside, so it is inferred from the samples: each case is compared
// with the reference whose rounding belongs to the expected path.
TEST(ResampleTest, ChoosesThePathTheScalesCallFor) {
  const Context context;
  struct Case {
    int sw, sh, dw, dh, channels;
    ContinuousKernel kernel;
    enum { kBox, kBilinear, kSeparable } path;
  };
  // Returns the same values as LinearKernel but is a different callable. Its case expects the
  // separable filter, so the bilinear path depends on which function is passed, not on its values.
  auto calls_linear = [](float x) { return LinearKernel(x); };
  const Case cases[] = {
      {640, 480, 160, 120, 1, BoxKernel, Case::kBox},
      {640, 480, 20, 15, 3, BoxKernel, Case::kBox},  // 16 then 2
      {640, 480, 213, 160, 1, BoxKernel, Case::kSeparable},
      {37, 29, 37, 29, 3, BoxKernel, Case::kSeparable},  // rows copied
      {100, 100, 200, 200, 1, LinearKernel, Case::kBilinear},
      {100, 100, 200, 200, 2, nullptr, Case::kBilinear},
      {100, 100, 200, 200, 1, BoxKernel, Case::kSeparable},
      {100, 100, 200, 200, 1, calls_linear, Case::kSeparable},
      {61, 47, 23, 19, 3, nullptr, Case::kSeparable},  // area kernel
      {61, 47, 23, 19, 2, LinearKernel, Case::kSeparable},
      {9, 70, 31, 13, 1, LinearKernel, Case::kSeparable},  // up in x, down in y
      {13, 11, 40, 37, 4, LinearKernel, Case::kBilinear},
      {300, 200, 610, 435, 1, LinearKernel, Case::kBilinear},  // in parallel
      {200, 150, 500, 371, 3, LinearKernel, Case::kBilinear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const auto src16 = RandomImage<uint16_t>(c.sw, c.sh, c.channels, c.sw * c.dh);
    InterleavedImageU16 dst16(c.dw, c.dh, c.channels);
    ASSERT_TRUE(Resample(src16, c.kernel, dst16, context));
    const auto src8 = RandomImage<uint8_t>(c.sw, c.sh, c.channels, c.dw * c.sh);
    InterleavedImageU8 dst8(c.dw, c.dh, c.channels);
    ASSERT_TRUE(Resample(src8, c.kernel, dst8, context));
    switch (c.path) {
      case Case::kBox:
        // The factor comes from the widths alone; for 640 to 20 it is 32, which the reference
        // splits into 16 and then 2.
        ExpectSameSamples(dst16, ReferenceBox(src16, c.sw / c.dw), "u16");
        ExpectSameSamples(dst8, ReferenceBox(src8, c.sw / c.dw), "u8");
        break;
      case Case::kBilinear:
        ExpectSameSamples(dst16, ReferenceBilinear(src16, c.dw, c.dh), "u16");
        ExpectSameSamples(dst8, ReferenceBilinear(src8, c.dw, c.dh), "u8");
        break;
      case Case::kSeparable:
        ExpectSameSamples(dst16, ReferenceSeparable(src16, c.dw, c.dh, c.kernel), "u16");
        ExpectSameSamples(dst8, ReferenceSeparable(src8, c.dw, c.dh, c.kernel), "u8");
        break;
    }
  }
}

TEST(ResampleTest, EmptyOrMismatchedImagesAreRefused) {
  const Context context;
  InterleavedImageU16 src(8, 8, 3);
  InterleavedImageU16 one_channel(4, 4, 1);
  InterleavedImageU16 empty;
  // One capture spans both calls, so the expected text also fixes the order of the messages and
  // that each refusal prints exactly one line.
  kelp::CaptureStderr();
  EXPECT_FALSE(Resample(src, BoxKernel, one_channel, context));
  EXPECT_FALSE(Resample(empty, BoxKernel, one_channel, context));
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "ERROR: ResampleImpl: Resample: src and dst have differing number of channels.\n"
            "ERROR: ResampleImpl: Resample: src or dst empty.\n");
}

TEST(ResampleTest, YuvResamplesBothPlanes) {
  const Context context;
  YuvImage src(64, 48, YuvFormat::kNv12);
  std::mt19937 rng(5);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) const_cast<uint8_t&>(src.luma_write_view()(x, y)) = rng() & 255;
  }
  // NV12 stores chroma at half the luma size on both axes, as 32 x 24 pairs of samples here.
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (int c = 0; c < 2; ++c) src.chroma_write_view()(x, y, c) = rng() & 255;
    }
  }
  YuvImage dst(16, 12, YuvFormat::kNv12);
  ASSERT_TRUE(Resample(src, BoxKernel, BoxKernel, dst, context));
  InterleavedImageU8 luma(64, 48, 1);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) luma(x, y) = src.y_at(x, y);
  }
  // 64 x 48 to 16 x 12 is a reduction by 4 on both axes, so luma must equal the 4 x 4 box means.
  const auto want = ReferenceBox(luma, 4);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(dst.y_at(x, y), want(x, y));
  }

  // Luma is resampled before chroma, so an empty destination is reported as a luma failure. The
  // substring match allows for the line printed by the inner call.
  YuvImage empty_dst;
  kelp::CaptureStderr();
  EXPECT_FALSE(Resample(src, BoxKernel, BoxKernel, empty_dst, context));
  EXPECT_THAT(kelp::GetCapturedStderr(),
              ::testing::HasSubstr("ERROR: Resample: Resample failed (YUV luma)\n"));
}

TEST(BuildKernelsTest, QuantisedWeightsSumTo64) {
  // Three equal taps quantise to 21 each; the missing 1 goes to the first largest.
  const KernelTable t =
      BuildKernels(10, 10, 1.0f, [](float x) { return std::fabs(x) <= 1.5f ? 1.0f : 0.0f; });
  // Output 5 is far enough from the edges to keep all three taps, on samples 4, 5 and 6. Output 0
  // would have only two, of 32 each.
  ASSERT_EQ(t.count[5], 3);
  EXPECT_EQ(t.first[5], 4);
  EXPECT_EQ(t.weights[t.offset[5]], 22);
  EXPECT_EQ(t.weights[t.offset[5] + 1], 21);
  EXPECT_EQ(t.weights[t.offset[5] + 2], 21);
  // Same size with the box kernel: one tap of 64.
  const KernelTable same = BuildKernels(7, 7, 1.0f, BoxKernel);
  // A rate of 1 means that output j reads only source sample j with weight 64, and (64 * v + 32)
  // >> 6 is v again: a plain copy.
  EXPECT_EQ(BoxRate(same, 1), 1);
}

// Reductions beyond 128:1 make every box weight round to 0; each output must still read one
// source sample inside the input, the one nearest its centre.
TEST(BuildKernelsTest, ReductionsPastEveryWeightRoundingToZeroStayInside) {
  // 129:1 is just past the limit: 64 / 128 = 0.5 still rounds to 1, but 64 / 129 rounds to 0. The
  // other pairs go from 128.75:1 up to 32768:1.
  const struct {
    int in, out;
  } cases[] = {{129, 1}, {10300, 80}, {12000, 80}, {65536, 80}, {65536, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    const float scale = float(c.out) / float(c.in);
    for (const ContinuousKernel& kernel : {ContinuousKernel(BoxKernel), ContinuousKernel()}) {
      const KernelTable t = BuildKernels(c.in, c.out, scale, kernel);
      for (int j = 0; j < c.out; ++j) {
        ASSERT_GE(t.first[j], 0) << j;
        ASSERT_LE(t.first[j] + t.count[j], c.in) << j;
        int sum = 0;
        for (int k = 0; k < t.count[j]; ++k) sum += t.weights[t.offset[j] + k];
        EXPECT_EQ(sum, 64) << j;
        if (t.count[j] == 1) {
          // An even reduction puts the centre midway between two samples: 65536 to 2 centres
          // output 0 on 16383.5. Either neighbour is then exactly 0.5 away, and both pass.
          const float centre = (j + 0.5f) / scale - 0.5f;
          EXPECT_LE(std::fabs(t.first[j] - centre), 0.5f) << j;
        }
      }
    }
  }
}

TEST(TransposeTest, MatchesElementSwapForEveryFolding) {
  const int shapes[][3] = {{8, 9, 1}, {33, 17, 2}, {20, 11, 4}, {9, 30, 3}, {5, 40, 2}, {3, 3, 1}};
  for (const auto& s : shapes) {
    const auto a = RandomImage<uint8_t>(s[0], s[1], s[2], s[0]);
    InterleavedImageU8 ta(s[1], s[0], s[2]);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_TRUE((Transpose<uint8_t, 0>(a, ta)));
    const auto b = RandomImage<uint16_t>(s[0], s[1], s[2], s[1]);
    InterleavedImageU16 tb(s[1], s[0], s[2]);
    ASSERT_TRUE((Transpose<uint16_t, 0>(b, tb)));
    const auto c = RandomImage<uint32_t>(s[0], s[1], s[2], s[2]);
    InterleavedImageU32 tc(s[1], s[0], s[2]);
    ASSERT_TRUE((Transpose<uint32_t, 0>(c, tc)));
    // The loops run over the output, whose height is the source width s[0] and whose width is the
    // source height s[1]. Channels keep their order.
    for (int y = 0; y < s[0]; ++y) {
      for (int x = 0; x < s[1]; ++x) {
        for (int k = 0; k < s[2]; ++k) {
          ASSERT_EQ(ta(x, y, k), a(y, x, k));
          ASSERT_EQ(tb(x, y, k), b(y, x, k));
          ASSERT_EQ(tc(x, y, k), c(y, x, k));
        }
      }
    }
  }
}

TEST(BlurTest, WindowMeansCutAtTheEdges) {
  // Random and saturated samples; a radius of 128 has cut windows of up to 256 samples and full
  // ones of 257; one view skips a fourth sample after every pixel.
  struct Case {
    int w, h, channels, radius;
    int max;  // -1: any 16-bit value; otherwise every sample is `max`.
    bool strided;
  };
  const Case cases[] = {{9, 7, 2, 2, -1, false},          {48, 36, 3, 1, -1, false},
                        {48, 36, 3, 1, 65535, false},     {260, 257, 1, 128, -1, false},
                        {260, 257, 1, 128, 65535, false}, {11, 5, 3, 1, -1, true}};
  // Mean of the samples within r of i, rounded half up. The divisor is the number of samples
  // really inside the image: i = 0 with r = 2 averages samples 0, 1 and 2 and divides by 3. A full
  // window of 257 samples at 65535 fits easily in 32 bits.
  auto mean = [](auto&& get, int i, int n, int r) {
    uint32_t sum = 0, count = 0;
    for (int k = std::max(0, i - r); k <= std::min(n - 1, i + r); ++k, ++count) sum += get(k);
    return uint16_t((sum + count / 2) / count);
  };
  for (const Case& t : cases) {
    const int stored_channels = t.strided ? t.channels + 1 : t.channels;
    auto storage = RandomImage<uint16_t>(t.w, t.h, stored_channels, t.w + t.radius);
    if (t.max >= 0) {
      for (int y = 0; y < t.h; ++y) {
        for (int x = 0; x < t.w; ++x) {
          for (int c = 0; c < stored_channels; ++c) storage(x, y, c) = uint16_t(t.max);
        }
      }
    }
    // The view exposes t.channels channels but keeps the strides of the storage, so in the strided
    // case a step in x passes over the extra sample.
    const InterleavedWriteViewU16 image(storage.base(), t.w, t.h, t.channels, storage.x_stride(),
                                        storage.y_stride(), storage.c_stride());
    // The blur works in place, so the input has to be copied before the call.
    InterleavedImageU16 original(t.w, t.h, t.channels);
    for (int y = 0; y < t.h; ++y) {
      for (int x = 0; x < t.w; ++x) {
        for (int c = 0; c < t.channels; ++c) original(x, y, c) = image(x, y, c);
      }
    }
    Blur_XY(image, t.radius);
    // The row means are rounded to 16 bits before the column means are taken, as the blur is
    // expected to do; carrying fractions over would change the result.
    InterleavedImageU16 horizontal(t.w, t.h, t.channels);
    for (int c = 0; c < t.channels; ++c) {
      for (int y = 0; y < t.h; ++y) {
        for (int x = 0; x < t.w; ++x) {
          horizontal(x, y, c) = mean([&](int k) { return original(k, y, c); }, x, t.w, t.radius);
        }
      }
      for (int y = 0; y < t.h; ++y) {
        for (int x = 0; x < t.w; ++x) {
          ASSERT_EQ(image(x, y, c),
                    mean([&](int k) { return horizontal(x, k, c); }, y, t.h, t.radius))
              << t.w << "x" << t.h << " radius " << t.radius << " at " << x << "," << y;
        }
      }
    }
    if (t.strided) {  // The skipped samples are left alone.
      // The same size and seed recreate what the storage held before the blur. This holds because
      // the strided case has max = -1, so its samples were not overwritten with a constant.
      const auto untouched = RandomImage<uint16_t>(t.w, t.h, stored_channels, t.w + t.radius);
      for (int y = 0; y < t.h; ++y) {
        for (int x = 0; x < t.w; ++x)
          ASSERT_EQ(storage(x, y, t.channels), untouched(x, y, t.channels));
      }
    }
  }
}

// Samples >= white level per 16x16 tile and quad position.
std::vector<int> ReferenceCounts(const std::vector<uint16_t>& s, int w, int h, uint16_t white,
                                 bool mirror_partial_tiles) {
  // Rounds up, so a partial tile at the right or bottom edge counts as a tile: 40 x 20 pixels give
  // 3 x 2 tiles.
  const int tw = (w + 15) / 16, th = (h + 15) / 16;
  std::vector<int> counts(tw * th * 4, 0);
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      for (int y = 16 * ty; y < 16 * ty + 16; ++y) {
        for (int x = 16 * tx; x < 16 * tx + 16; ++x) {
          int sx = x, sy = y;
          if (x >= w || y >= h) {
            // Raw16 leaves positions outside the image uncounted, while Raw10 reads a mirrored
            // sample for them.
            if (!mirror_partial_tiles) continue;
            sx = MirrorBayerImage(x, 0, w - 1);
            sy = MirrorBayerImage(y, 0, h - 1);
          }
          // Counts are stored as four planes of tw * th tiles, one per quad position. The position
          // comes from the unmirrored x and y. With 3 x 2 tiles, tile (2, 1) at position 3 is
          // entry 5 + 6 * 3 = 23.
          if (s[sy * w + sx] >= white) ++counts[(ty * tw + tx) + tw * th * ((x & 1) + 2 * (y & 1))];
        }
      }
    }
  }
  return counts;
}

TEST(CountClippedPixelsTest, Raw16AndRaw10MatchPerTileCounts) {
  // The last is large enough for the counter to run in parallel strips.
  const int sizes[][2] = {{64, 32}, {40, 20}, {100, 38}, {16, 16}, {4, 2}, {1300, 822}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::mt19937 rng(w * h);
    std::vector<uint16_t> samples(w * h);
    for (uint16_t& v : samples) v = rng() % 1024;
    const uint16_t white = 900;
    const int tw = (w + 15) / 16, th = (h + 15) / 16;

    Halide::Runtime::Buffer<uint16_t> raw16(samples.data(), w, h);
    Halide::Runtime::Buffer<int16_t> counts16(tw, th, 4);
    ASSERT_EQ(CountClippedPixelsRaw16Halide(nullptr, raw16, white, counts16), 0);
    std::vector<uint8_t> packed;
    // Packs four 10-bit samples into five bytes: the upper 8 bits of each, then one byte with the
    // four low pairs, the first sample's in the lowest bits. A second sample of 901 is stored as
    // 225, and its remainder 1 adds 1 << 2 = 4 to the fifth byte.
    for (size_t i = 0; i < samples.size(); i += 4) {
      uint8_t low = 0;
      for (int k = 0; k < 4; ++k) {
        packed.push_back(uint8_t(samples[i + k] >> 2));
        low |= uint8_t((samples[i + k] & 3) << (2 * k));
      }
      packed.push_back(low);
    }
    // The buffer's width is in bytes, five for every four pixels: 40 pixels take 50 bytes.
    Halide::Runtime::Buffer<uint8_t> raw10(packed.data(), w * 5 / 4, h);
    Halide::Runtime::Buffer<int16_t> counts10(tw, th, 4);
    ASSERT_EQ(CountClippedPixelsRaw10Halide(nullptr, raw10, white, counts10), 0);

    // The two references differ only for sizes with partial tiles. At 4 x 2, Raw16 can count at
    // most 2 samples per quad position, but Raw10 up to 64.
    const auto want16 = ReferenceCounts(samples, w, h, white, false);
    const auto want10 = ReferenceCounts(samples, w, h, white, true);
    for (int q = 0; q < 4; ++q) {
      for (int ty = 0; ty < th; ++ty) {
        for (int tx = 0; tx < tw; ++tx) {
          const int i = ty * tw + tx + tw * th * q;
          ASSERT_EQ(counts16(tx, ty, q), want16[i])
              << "raw16 tile " << tx << "," << ty << " q" << q;
          ASSERT_EQ(counts10(tx, ty, q), want10[i])
              << "raw10 tile " << tx << "," << ty << " q" << q;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelp
