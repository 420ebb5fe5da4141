/*
 * Reduces a raw frame or a grid of camera statistics to a small grid of paxels, each holding the
 * mean RGB of its brighter and of its darker pixels and the share of brighter ones. A frame is
 * shrunk to an intermediate RGB image while clipping is measured, then split into paxels, and last
 * corrected for black level and spatial gain. Statistics already are block averages and go
 * straight to the split. The split has a fast and a general form whose arithmetic must stay in
 * step. Constructors do all this work, and RmsAverageValues reads the stored result.
 */
#include "ae/raw_image_with_paxel_split.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "base/cpu_features.h"
#include "base/trace.h"
#include "glog/logging.h"
#include "image_proc/resample.h"

namespace kelp {
namespace {

// Paxel grid width for camera frames; the intermediate image is at most this long.
constexpr int kPaxelGridWidth = 40;
constexpr int kMaxIntermediateSide = 180;
// Longest side at which the intermediate image is the frame halved. A side of 539 becomes 269;
// from 540 on the longer side becomes 180, a reduction by 3 or more.
constexpr int kHalvingLimit = 539;

int Even(int v) { return v & ~1; }

// The even, clamped source span [lo, hi) of output index i of n over a source of extent `size`.
void SourceSpan(int size, int n, int i, int* lo, int* hi) {
  // Neighbouring spans share a bound, so they leave no gap, and even bounds keep each span on
  // whole Bayer quads. For size 10 and n = 4 the bounds are 0, 2, 4, 8 and 10. An odd last row or
  // column is dropped, and a span is empty when there are more outputs than quads.
  auto bound = [&](int k) {
    const int v = Even(static_cast<int>(std::lroundf((1.0f / n) * static_cast<float>(size * k))));
    return std::clamp(v, 0, size);
  };
  *lo = bound(i);
  *hi = bound(i + 1);
}

// One row of paxels of 2 x 2 pixels each, the statistics grid's case: the sums of the general
// split below in the same order, written as one straight pass per paxel that the compiler
// vectorises across the row. t* and b* are the top and bottom rows of the three planes.
inline __attribute__((always_inline)) void SplitRowOf2x2PaxelsImpl(
    const float* __restrict t0, const float* __restrict t1, const float* __restrict t2,
    const float* __restrict b0, const float* __restrict b1, const float* __restrict b2, int dw,
    float* __restrict above_out, float* __restrict below_out, uint8_t* __restrict frac_out) {
  for (int i = 0; i < dw; ++i) {
    // Pixels top left, top right, bottom left, bottom right.
    const float r[4] = {t0[2 * i], t0[2 * i + 1], b0[2 * i], b0[2 * i + 1]};
    const float g[4] = {t1[2 * i], t1[2 * i + 1], b1[2 * i], b1[2 * i + 1]};
    const float bl[4] = {t2[2 * i], t2[2 * i + 1], b2[2 * i], b2[2 * i + 1]};
    // Summed from 0 in pixel order and divided once, as in the general split, because float
    // results depend on the order of operations.
    auto mean = [](const float v[4]) { return ((((0.0f + v[0]) + v[1]) + v[2]) + v[3]) / 4; };
    const float mean_r = mean(r), mean_g = mean(g), mean_b = mean(bl);
    const float threshold = mean_r + mean_g + mean_b;
    float a_r = 0, a_g = 0, a_b = 0, s_r = 0, s_g = 0, s_b = 0;
    int above = 0;
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
      // Strictly greater, so pixels equal to the mean count as below. Four sums of 1, 1, 1 and 9
      // have mean 3: one pixel is above with 9, three are below with 1.
      const bool up = threshold < r[p] + g[p] + bl[p];
      above += up;
      a_r += up ? r[p] : 0.0f;
      a_g += up ? g[p] : 0.0f;
      a_b += up ? bl[p] : 0.0f;
      s_r += up ? 0.0f : r[p];
      s_g += up ? 0.0f : g[p];
      s_b += up ? 0.0f : bl[p];
    }
    // The divisions run unconditionally (by 1 when unused) so that the loop has no branch.
    const bool split = above > 0 && above < 4;
    const float n_above = split ? static_cast<float>(above) : 1.0f;
    const float n_below = split ? static_cast<float>(4 - above) : 1.0f;
    // When all pixels fall on one side there is nothing to split, and both halves take the mean.
    above_out[3 * i] = split ? a_r / n_above : mean_r;
    above_out[3 * i + 1] = split ? a_g / n_above : mean_g;
    above_out[3 * i + 2] = split ? a_b / n_above : mean_b;
    below_out[3 * i] = split ? s_r / n_below : mean_r;
    below_out[3 * i + 1] = split ? s_g / n_below : mean_g;
    below_out[3 * i + 2] = split ? s_b / n_below : mean_b;
    // Share of pixels above, in 255ths and rounded down: 1, 2 or 3 of 4 give 63, 127 or 191. The
    // 128 of an unsplit paxel has no effect on a weighted mean, as both halves are equal.
    const auto frac = static_cast<uint8_t>((1.0f / 4) * (above * 255.0f));
    frac_out[i] = split ? frac : 128;
  }
}

// The row pass as built for the baseline processor and for AVX2.
void SplitRowOf2x2Paxels(const float* t0, const float* t1, const float* t2, const float* b0,
                         const float* b1, const float* b2, int dw, float* above_out,
                         float* below_out, uint8_t* frac_out) {
  SplitRowOf2x2PaxelsImpl(t0, t1, t2, b0, b1, b2, dw, above_out, below_out, frac_out);
}

// Must run only where UseAvx2() holds. Forced inlining puts the shared body inside this function,
// so it is compiled for this function's instruction set.
KELP_TARGET_AVX2 void SplitRowOf2x2PaxelsAvx2(const float* t0, const float* t1, const float* t2,
                                              const float* b0, const float* b1, const float* b2,
                                              int dw, float* above_out, float* below_out,
                                              uint8_t* frac_out) {
  SplitRowOf2x2PaxelsImpl(t0, t1, t2, b0, b1, b2, dw, above_out, below_out, frac_out);
}

}  // namespace

// q holds a quad as top left, top right, bottom left, bottom right, and the two greens are
// averaged. Samples and black levels both pass through here, which keeps their channels matched.
void BayerToRgb(BayerPattern pattern, const float q[4], float rgb[3]) {
  switch (pattern) {
    case BayerPattern::kBGGR:
      rgb[0] = q[3], rgb[1] = (q[1] + q[2]) * 0.5f, rgb[2] = q[0];
      return;
    case BayerPattern::kGRBG:
      rgb[0] = q[1], rgb[1] = (q[0] + q[3]) * 0.5f, rgb[2] = q[2];
      return;
    case BayerPattern::kGBRG:
      rgb[0] = q[2], rgb[1] = (q[0] + q[3]) * 0.5f, rgb[2] = q[1];
      return;
    default:  // kRGGB and anything else.
      rgb[0] = q[0], rgb[1] = (q[1] + q[2]) * 0.5f, rgb[2] = q[3];
      return;
  }
}

void ResampleBayerToRgb(const RawReadView& src_map, const BayerPattern& bayer_pattern,
                        uint16_t white_level, const Context& context, PlanarWriteViewF dst_rgb,
                        float* fraction_pixels_clipped_out) {
  ScopedTrace trace("ResampleBayerToRgb");
  const int width = src_map.width();
  const int height = src_map.height();
  const int out_width = dst_rgb.width();
  const int out_height = dst_rgb.height();
  // Rows run in parallel, so each row counts in locals and adds to these totals once at its end.
  std::atomic<int64_t> clipped_quads{0};
  std::atomic<int64_t> sampled_quads{0};

  ParallelFor(out_height, &context, [&](int dy) {
    // Cleared first because a row whose source span holds no whole quad returns early and would
    // otherwise keep old contents.
    for (int dx = 0; dx < out_width; ++dx) {
      for (int c = 0; c < 3; ++c) dst_rgb(dx, dy, c) = 0.0f;
    }
    int sy0, sy1;
    SourceSpan(height, out_height, dy, &sy0, &sy1);
    if (sy1 - sy0 < 2) return;
    const int quad_rows = (sy1 - sy0) / 2;
    // At most two rows of quads are read per output row, however tall the span, but every quad
    // column in them is used.
    const int samples = std::min(quad_rows, 2);
    std::vector<double> sums(static_cast<size_t>(out_width) * 4, 0.0);
    std::vector<int> counts(out_width, 0);
    std::vector<uint16_t> upper_buf(width), lower_buf(width);
    int64_t clipped = 0, sampled = 0;
    for (int k = 0; k < samples; ++k) {
      const float d = (k + 0.5f) / samples;
      // Samples sit at the middle of equal parts of the span. For rows 0 to 12, d is 0.25 and
      // 0.75, g is 3 and 9, and the pairs read are 2 with 3 and 8 with 9. Clearing and setting the
      // lowest bit keeps the upper row even, as the Bayer pattern needs, and the lower row inside
      // the span.
      const int g = static_cast<int>(std::lroundf(d * sy1 + (1.0f - d) * sy0));
      const uint16_t* upper = src_map.GetRow(0, width, g & ~1, upper_buf.data());
      const uint16_t* lower = src_map.GetRow(0, width, g | 1, lower_buf.data());
      for (int dx = 0; dx < out_width; ++dx) {
        int sx0, sx1;
        SourceSpan(width, out_width, dx, &sx0, &sx1);
        // Both bounds are even, so sx + 1 stays inside the row.
        for (int sx = sx0; sx < sx1; sx += 2) {
          const uint16_t q[4] = {upper[sx], upper[sx + 1], lower[sx], lower[sx + 1]};
          for (int p = 0; p < 4; ++p) sums[4 * dx + p] += q[p];
          ++counts[dx];
          ++sampled;
          // One sample at the white level marks the whole quad as clipped, so the fraction counts
          // quads, not samples.
          if (*std::max_element(q, q + 4) >= white_level) ++clipped;
        }
      }
    }
    for (int dx = 0; dx < out_width; ++dx) {
      // An output column with an empty span has count 0 and sum 0; dividing by 1 leaves it black.
      const int divisor = std::max(counts[dx], 1);
      float mean[4];
      for (int p = 0; p < 4; ++p) mean[p] = static_cast<float>(sums[4 * dx + p] / divisor);
      float rgb[3];
      BayerToRgb(bayer_pattern, mean, rgb);
      for (int c = 0; c < 3; ++c) dst_rgb(dx, dy, c) = rgb[c];
    }
    clipped_quads += clipped;
    sampled_quads += sampled;
  });
  // A frame too small to sample any quad has nothing clipped.
  const int64_t sampled = sampled_quads.load();
  *fraction_pixels_clipped_out =
      sampled == 0 ? 0.0f : static_cast<float>(clipped_quads.load()) / static_cast<float>(sampled);
}

RawImageWithPaxelSplit::RawImageWithPaxelSplit(const RawReadView& frame,
                                               const RawImageMetadata& metadata,
                                               const SpatialGainMap& sgm, const Context& context) {
  const int w = frame.width();
  const int h = frame.height();
  int iw, ih;
  if (std::max(w, h) <= kHalvingLimit) {
    iw = w / 2;
    ih = h / 2;
  } else if (w >= h) {
    iw = kMaxIntermediateSide;
    // Integer division rounds the shorter side down: 4000 x 3000 becomes 180 x 135.
    ih = h * kMaxIntermediateSide / w;
  } else {
    ih = kMaxIntermediateSide;
    iw = w * kMaxIntermediateSide / h;
  }
  PlanarImageF rgb(iw, ih, 3);
  if (frame.layout() == RawBufferLayout::kRawRgb16) {
    InterleavedImageU16 resampled(iw, ih, 3);
    CHECK(Resample(frame.unpacked_read_view(), BoxKernel, resampled, context))
        << "Resample(src_rgb, BoxKernel, resampled, context)";
    for (int y = 0; y < ih; ++y) {
      for (int x = 0; x < iw; ++x) {
        for (int c = 0; c < 3; ++c) rgb(x, y, c) = resampled(x, y, c);
      }
    }
    // Counted on the full-size source, because averaging in the resampled image would hide single
    // clipped pixels.
    int64_t clipped = 0;
    const InterleavedReadViewU16& src = frame.unpacked_read_view();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint16_t m = std::max({src(x, y, 0), src(x, y, 1), src(x, y, 2)});
        if (m >= metadata.white_level) ++clipped;
      }
    }
    fraction_pixels_clipped_ = static_cast<float>(clipped) / static_cast<float>(int64_t{w} * h);
  } else {
    ResampleBayerToRgb(frame, metadata.bayer_pattern, static_cast<uint16_t>(metadata.white_level),
                       context, rgb, &fraction_pixels_clipped_);
  }

  // The grid height follows the frame's aspect ratio: 4000 x 3000 gives 40 x 30 paxels. The 180
  // intermediate columns then fall 4 or 5 to a paxel, which takes the general split.
  const int dh = static_cast<int>(std::lroundf((1.0f / w) * h * kPaxelGridWidth));
  RoughDownsampleWithPaxelSplit(rgb, kPaxelGridWidth, dh);

  float black_rgb[3];
  BayerToRgb(metadata.bayer_pattern, metadata.black_levels_bayer, black_rgb);
  // Has to follow the split, since it corrects the stored halves in place.
  ApplyBlsAndSgm(black_rgb, sgm);
  // The usable range is that of the channel with the highest black level: a white level of 1023
  // with black levels 64, 66 and 64 leaves 957.
  white_level_ = static_cast<int>(static_cast<float>(metadata.white_level) -
                                  std::max({black_rgb[0], black_rgb[1], black_rgb[2]}));
}

RawImageWithPaxelSplit::RawImageWithPaxelSplit(const AeStatsIntelIpu6& stats) {
  const int gw = stats.grid_width;
  const int gh = stats.grid_height;
  PlanarImageF rgb(gw, gh, 3);
  int clipped = 0;
  for (int y = 0; y < gh; ++y) {
    const AeStatsGridBlockIntelIpu6* blocks = &stats.grid_blocks[y * gw];
    float* r = rgb.ptr(0, y, 0);
    float* g = rgb.ptr(0, y, 1);
    float* b = rgb.ptr(0, y, 2);
    for (int x = 0; x < gw; ++x) {
      r[x] = blocks[x].avg_r;
      g[x] = (blocks[x].avg_gr + blocks[x].avg_gb) * 0.5f;
      b[x] = blocks[x].avg_b;
      // Adds 1 for each block whose sat is 128 or more, so the fraction is one of blocks, not
      // pixels.
      clipped += blocks[x].sat >= 128;
    }
  }
  fraction_pixels_clipped_ = static_cast<float>(clipped) / static_cast<float>(gw * gh);
  // Even grid sides give exactly 2 x 2 blocks per paxel and take the fast pass. With 5 columns the
  // general split makes two paxels, of 2 and 3 columns. No black level or gain is applied on this
  // path.
  RoughDownsampleWithPaxelSplit(rgb, gw / 2, gh / 2);
  white_level_ = stats.white_level;
}

void RawImageWithPaxelSplit::RoughDownsampleWithPaxelSplit(PlanarReadViewF src, int dw, int dh) {
  const int sw = src.width();
  const int sh = src.height();
  above_ = InterleavedImageF(dw, dh, 3);
  below_ = InterleavedImageF(dw, dh, 3);
  frac_above_ = GrayImageU8(dw, dh);
  // The fast pass reads neighbouring floats directly, so besides the exact 2 to 1 ratio it needs a
  // stride of 1.
  if (sw == 2 * dw && sh == 2 * dh && src.x_stride() == 1) {
    const auto split_row = UseAvx2() ? SplitRowOf2x2PaxelsAvx2 : SplitRowOf2x2Paxels;
    for (int j = 0; j < dh; ++j) {
      split_row(src.ptr(0, 2 * j, 0), src.ptr(0, 2 * j, 1), src.ptr(0, 2 * j, 2),
                src.ptr(0, 2 * j + 1, 0), src.ptr(0, 2 * j + 1, 1), src.ptr(0, 2 * j + 1, 2), dw,
                above_.row(j), below_.row(j), frac_above_.row(j));
    }
    return;
  }
  // Bounds of paxel i: [i * size / n, min((i + 1) * size / n, size)), or the single index at its
  // start when that is empty.
  auto span = [](int i, int n, int size, int* lo, int* hi) {
    *lo = static_cast<int>(int64_t{i} * size / n);
    *hi = std::min(static_cast<int>(int64_t{i + 1} * size / n), size);
    // Happens when there are more paxels than source pixels: 2 pixels over 4 paxels give indices
    // 0, 0, 1 and 1, so neighbours share a pixel and no paxel is empty.
    if (*hi <= *lo) *hi = *lo + 1;
  };
  std::vector<int> x_lo(dw), x_hi(dw);
  for (int i = 0; i < dw; ++i) span(i, dw, sw, &x_lo[i], &x_hi[i]);

  // A row of paxels at a time: the sums per paxel, then the divisions of the whole row in loops
  // the compiler vectorises (each quotient is the same as when divided alone).
  const size_t row_samples = size_t{3} * dw;
  std::vector<float> mean(row_samples), sum_above(row_samples), sum_below(row_samples);
  std::vector<float> count(row_samples), count_above(row_samples), count_below(row_samples);
  std::vector<int> above_count(dw);
  std::vector<float> inv_count(dw);
  const ptrdiff_t xs = src.x_stride();
  for (int j = 0; j < dh; ++j) {
    int y0, y1;
    span(j, dh, sh, &y0, &y1);
    for (int i = 0; i < dw; ++i) {
      float m[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const float *r = src.ptr(0, y, 0), *g = src.ptr(0, y, 1), *b = src.ptr(0, y, 2);
        for (int x = x_lo[i]; x < x_hi[i]; ++x) {
          m[0] += r[x * xs];
          m[1] += g[x * xs];
          m[2] += b[x * xs];
        }
      }
      // Repeated for the three channels so that the division below is one flat loop over the row.
      const float n = static_cast<float>((x_hi[i] - x_lo[i]) * (y1 - y0));
      for (int c = 0; c < 3; ++c) {
        mean[3 * i + c] = m[c];
        count[3 * i + c] = n;
      }
    }
    for (size_t k = 0; k < row_samples; ++k) mean[k] /= count[k];

    for (int i = 0; i < dw; ++i) {
      // The split needs the finished mean, hence a second pass over the same pixels. One threshold
      // on R + G + B sends a pixel's three channels to the same side.
      const float threshold = mean[3 * i] + mean[3 * i + 1] + mean[3 * i + 2];
      float a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      int above = 0;
      for (int y = y0; y < y1; ++y) {
        const float *rp = src.ptr(0, y, 0), *gp = src.ptr(0, y, 1), *bp = src.ptr(0, y, 2);
        for (int x = x_lo[i]; x < x_hi[i]; ++x) {
          // Without a branch, which the data would make unpredictable: adding +0 to a sum that
          // is never -0 leaves it unchanged.
          const float v[3] = {rp[x * xs], gp[x * xs], bp[x * xs]};
          const bool up = threshold < v[0] + v[1] + v[2];
          above += up;
          for (int c = 0; c < 3; ++c) {
            a[c] += up ? v[c] : 0.0f;
            b[c] += up ? 0.0f : v[c];
          }
        }
      }
      const int n = (x_hi[i] - x_lo[i]) * (y1 - y0);
      above_count[i] = above;
      for (int c = 0; c < 3; ++c) {
        sum_above[3 * i + c] = a[c];
        sum_below[3 * i + c] = b[c];
        count_above[3 * i + c] = static_cast<float>(above);
        count_below[3 * i + c] = static_cast<float>(n - above);
      }
    }
    // A side without pixels gives 0 / 0 here or in the next loop. Those NaNs are not stored,
    // because the paxel then counts as unsplit and takes its mean.
    for (size_t k = 0; k < row_samples; ++k) sum_above[k] /= count_above[k];
    for (size_t k = 0; k < row_samples; ++k) sum_below[k] /= count_below[k];
    for (int i = 0; i < dw; ++i) inv_count[i] = 1.0f / count[3 * i];

    float* above_row = above_.row(j);
    float* below_row = below_.row(j);
    uint8_t* frac_row = frac_above_.row(j);
    for (int i = 0; i < dw; ++i) {
      const int n = (x_hi[i] - x_lo[i]) * (y1 - y0);
      const int above = above_count[i];
      if (above > 0 && above < n) {
        for (int c = 0; c < 3; ++c) {
          above_row[3 * i + c] = sum_above[3 * i + c];
          below_row[3 * i + c] = sum_below[3 * i + c];
        }
        // Multiplies by the reciprocal, as the fast pass does, so that both round alike; 5 pixels
        // above out of 20 give 63.75, stored as 63.
        frac_row[i] = static_cast<uint8_t>(inv_count[i] * (above * 255.0f));
      } else {
        for (int c = 0; c < 3; ++c) above_row[3 * i + c] = below_row[3 * i + c] = mean[3 * i + c];
        frac_row[i] = 128;
      }
    }
  }
}

void RawImageWithPaxelSplit::ApplyBlsAndSgm(const float black_levels_rgb[3],
                                            const SpatialGainMap& sgm) {
  const int w = width();
  const int h = height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The gain map is read at the paxel's centre, in coordinates from 0 to 1.
        const float gain = sgm.InterpolatedReadRgb((x + 0.5f) / w, (y + 0.5f) / h, c);
        const float k = black_levels_rgb[c];
        float& a = above_(x, y, c);
        float& b = below_(x, y, c);
        // Near black the halves are merged before subtracting, so that values on either side of
        // the black level can cancel. With k = 64, a = 80 and b = 60 both become 6 times the gain,
        // where separate treatment would clip b to 0 and leave a at 16. The test is made per
        // channel, and the mean ignores the share of pixels above.
        if (b <= k && a <= 2 * k) {
          a = b = std::max(0.0f, ((a + b) * 0.5f - k) * gain);
        } else {
          a = std::max(0.0f, (a - k) * gain);
          b = std::max(0.0f, (b - k) * gain);
        }
      }
    }
  }
}

// Gives the root mean square over the paxels for each channel; raw_rgb_out must have room for
// three floats.
void RawImageWithPaxelSplit::RmsAverageValues(float* raw_rgb_out) const {
  const int w = width();
  const int h = height();
  // The three channels' sums are kept side by side, each in paxel order.
  double sum_sq[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y) {
    const float* above = above_.row(y);
    const float* below = below_.row(y);
    const uint8_t* frac = frac_above_.row(y);
    for (int x = 0; x < w; ++x) {
      const float f = frac[x];
      for (int c = 0; c < 3; ++c) {
        // Joins the halves again by their shares: 63 of 255 at 9 and the rest at 1 give about
        // 2.98, close to the true mean of 3 because the share was rounded down.
        const float v = (f * above[3 * x + c] + (255.0f - f) * below[3 * x + c]) / 255.0f;
        sum_sq[c] += static_cast<double>(v) * v;
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    raw_rgb_out[c] = static_cast<float>(std::sqrt(sum_sq[c] / (int64_t{w} * h)));
  }
}

}  // namespace kelp
