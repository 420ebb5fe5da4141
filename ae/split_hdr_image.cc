#include "ae/split_hdr_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "absl/base/casts.h"

#include "ae/expose_hq.h"
#include "ae/smooth_values.h"
#include "base/cpu_features.h"
#include "base/messages.h"
#include "image/color_matrix.h"
#include "image_metadata/awb_info_utils.h"
#include "image_proc/transpose.h"

namespace kelp {
namespace {

constexpr int kMaxLevel = kMaxSplitHdrLevel;
constexpr int kMergedBlurRadius = 1;

// lroundf clamped to 15 bits, NaN giving 0. On [0, 32767], adding the float just below one half
// and truncating rounds halves away from zero (checked for every float); adding one half itself
// would round 0.49999997 up. Branch-free, so that row loops vectorise.
inline __attribute__((always_inline)) uint16_t ToLevel(float v) {
  v = v > 0 ? v : 0.0f;
  v = v < kMaxLevel ? v : kMaxLevel;
  return static_cast<uint16_t>(static_cast<int>(v + 0.49999997f));
}

// Per paxel of `src`: the camera-RGB plane scaled by `norm_factor` and the linear plane through
// `m`, both rounded and clamped to 15 bits, and the fraction copied when there is one.
inline __attribute__((always_inline)) void BuildHdrMapRawImpl(
    const InterleavedImageF& src, const GrayImageU8* src_frac_above, float norm_factor,
    const ColorMatrix& m, InterleavedImageU16* raw, InterleavedImageU16* linear,
    GrayImageU8* frac_above) {
  const float* mm = m.data();
  const int samples = 3 * src.width();
  std::vector<float> mixed(samples);
  for (int y = 0; y < src.height(); ++y) {
    const float* in = src.row(y);
    uint16_t* raw_row = raw->row(y);
    uint16_t* linear_row = linear->row(y);
    for (int i = 0; i < samples; ++i) raw_row[i] = ToLevel(in[i] * norm_factor);
    for (int i = 0; i < samples; i += 3) {
      for (int c = 0; c < 3; ++c) {
        mixed[i + c] = mm[3 * c] * in[i] + mm[3 * c + 1] * in[i + 1] + mm[3 * c + 2] * in[i + 2];
      }
    }
    for (int i = 0; i < samples; ++i) linear_row[i] = ToLevel(mixed[i]);
    if (src_frac_above != nullptr) {
      std::copy(src_frac_above->row(y), src_frac_above->row(y) + src.width(), frac_above->row(y));
    }
  }
}

// The planes as built for the baseline processor and for AVX2.
void BuildHdrMapRawBaseline(const InterleavedImageF& src, const GrayImageU8* src_frac_above,
                            float norm_factor, const ColorMatrix& m, InterleavedImageU16* raw,
                            InterleavedImageU16* linear, GrayImageU8* frac_above) {
  BuildHdrMapRawImpl(src, src_frac_above, norm_factor, m, raw, linear, frac_above);
}

KELP_TARGET_AVX2 void BuildHdrMapRawAvx2(const InterleavedImageF& src,
                                         const GrayImageU8* src_frac_above, float norm_factor,
                                         const ColorMatrix& m, InterleavedImageU16* raw,
                                         InterleavedImageU16* linear, GrayImageU8* frac_above) {
  BuildHdrMapRawImpl(src, src_frac_above, norm_factor, m, raw, linear, frac_above);
}

void BuildHdrMapRaw(const InterleavedImageF& src, const GrayImageU8* src_frac_above,
                    float norm_factor, const ColorMatrix& m, InterleavedImageU16* raw,
                    InterleavedImageU16* linear, GrayImageU8* frac_above) {
  (UseAvx2() ? BuildHdrMapRawAvx2 : BuildHdrMapRawBaseline)(src, src_frac_above, norm_factor, m,
                                                            raw, linear, frac_above);
}

// How much a pixel at each 8-bit level comes from the long exposure of an HDR merge.
const uint8_t* HdrWeightTable() {
  static const uint8_t* const table = [] {
    uint16_t weights[256];
    for (int i = 0; i < 256; ++i) {
      const float x = std::clamp((0.9607843f - 0.003921569f * i) / 0.45178431f, 0.0f, 1.0f);
      weights[i] = static_cast<uint16_t>(65535 * x);
    }
    SmoothValues(weights, 256, 65535, 8, 1.0f, false);
    SmoothValues(weights, 256, 65535, 8, 1.0f, false);
    auto* bytes = new uint8_t[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(weights[i] >> 8);
    return bytes;
  }();
  return table;
}

}  // namespace

namespace {

int BinOf(float value, float min_value, float scale, int bins) {
  return std::clamp(static_cast<int>(scale * (value - min_value)), 0, bins - 1);
}

float BinScale(float min_value, float max_value, int bins) {
  return max_value == min_value ? 0.0f : bins / (max_value - min_value);
}

// Turns bin sums into the weighted means of the occupied bins in bin order, then sorts them by
// value.
void FinishBins(std::vector<HistogramSample>* histogram) {
  std::vector<HistogramSample>& out = *histogram;
  size_t kept = 0;
  for (const HistogramSample& bin : out) {
    if (bin.weight > 0) out[kept++] = {bin.log_value / bin.weight, bin.weight};
  }
  out.resize(kept);
  // Bin order nearly always is value order already.
  auto by_value = [](const HistogramSample& a, const HistogramSample& b) {
    return a.log_value < b.log_value;
  };
  if (!std::is_sorted(out.begin(), out.end(), by_value)) {
    std::stable_sort(out.begin(), out.end(), by_value);
  }
}

// Weighted means of the occupied bins, sorted by value. `bin_of(i)` is the bin of sample i; the
// sums run in sample order.
template <typename BinOf>
void AccumulateBins(const std::vector<float>& values, const std::vector<float>& weights, int bins,
                    BinOf bin_of, std::vector<HistogramSample>* histogram_out) {
  std::vector<HistogramSample>& out = *histogram_out;
  out.assign(bins, HistogramSample{});
  for (size_t i = 0; i < values.size(); ++i) {
    HistogramSample& bin = out[bin_of(i)];
    bin.log_value += values[i] * weights[i];
    bin.weight += weights[i];
  }
  FinishBins(histogram_out);
}

}  // namespace

void ConsolidateWeightedSamples(const std::vector<float>& values, const std::vector<float>& weights,
                                float min_value, float max_value, int max_bins_desired,
                                std::vector<HistogramSample>* histogram_out) {
  const float scale = BinScale(min_value, max_value, max_bins_desired);
  AccumulateBins(
      values, weights, max_bins_desired,
      [&](size_t i) { return BinOf(values[i], min_value, scale, max_bins_desired); },
      histogram_out);
}

void LogSampleSet::Set(std::vector<float> log_values) {
  values_ = std::move(log_values);
  // Minimum and maximum in eight lanes each (exact in any order; log values are never NaN), in
  // locals, so that the loops vectorise.
  float lo[8], hi[8];
  std::fill(lo, lo + 8, min_);
  std::fill(hi, hi + 8, max_);
  const size_t n = values_.size();
  const float* v = values_.data();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 8; ++l) {
      lo[l] = std::min(lo[l], v[i + l]);
      hi[l] = std::max(hi[l], v[i + l]);
    }
  }
  for (; i < n; ++i) {
    lo[0] = std::min(lo[0], v[i]);
    hi[0] = std::max(hi[0], v[i]);
  }
  min_ = *std::min_element(lo, lo + 8);
  max_ = *std::max_element(hi, hi + 8);
  const float min_value = min_, scale = BinScale(min_, max_, kBins);
  bins_.resize(n);
  uint8_t* bins = bins_.data();
  for (i = 0; i < n; ++i) bins[i] = static_cast<uint8_t>(BinOf(v[i], min_value, scale, kBins));
}

void LogSampleSet::Consolidate(const std::vector<float>& weights,
                               std::vector<HistogramSample>* histogram_out) const {
  AccumulateBins(
      values_, weights, kBins, [&](size_t i) { return bins_[i]; }, histogram_out);
}

void LogSampleSet::Consolidate(const LogSampleSet& a, const LogSampleSet& b,
                               const std::vector<float>& weights,
                               std::vector<HistogramSample>* a_out,
                               std::vector<HistogramSample>* b_out) {
  a_out->assign(kBins, HistogramSample{});
  b_out->assign(kBins, HistogramSample{});
  HistogramSample* a_bins = a_out->data();
  HistogramSample* b_bins = b_out->data();
  for (size_t i = 0; i < weights.size(); ++i) {
    HistogramSample& p = a_bins[a.bins_[i]];
    p.log_value += a.values_[i] * weights[i];
    p.weight += weights[i];
    HistogramSample& q = b_bins[b.bins_[i]];
    q.log_value += b.values_[i] * weights[i];
    q.weight += weights[i];
  }
  FinishBins(a_out);
  FinishBins(b_out);
}

std::unique_ptr<SplitHdrImage> SplitHdrImage::CreateFromFrame(const RawImageWithPaxelSplit& input,
                                                              const InputMetadata& metadata,
                                                              LogSaver* log_saver) {
  float fraction_clipped = input.fraction_pixels_clipped();
  if (!(fraction_clipped >= 0 && fraction_clipped <= 1)) {
    KELP_ERROR(log_saver,
               "fraction_pixels_clipped was not computed for the shortest metering frame!'  (Did "
               "the client mess with FrameRequest::desired_*?)  As a result, quality of metering "
               "will be compromised.");
    fraction_clipped = 0;
  }
  float rms[3];
  input.RmsAverageValues(rms);
  float gains[3];
  metadata.wb.GetWbGainsRgb(gains);
  float m = 0;
  for (int c = 0; c < 3; ++c) m = std::max(m, rms[c] * gains[c]);
  const float d = m == 0 ? 16.0f : 16.0f * m;
  const float s = kMaxLevel / d;
  const ColorMatrix matrix =
      ApplyAwb(metadata.wb).Multiply(ColorMatrix::GetUniformScale(s, ColorSpaceType::kRgb));
  const float virtual_tet = input.white_level() * metadata.current_tet / d;

  auto image = std::make_unique<SplitHdrImage>(input.width(), input.height(), virtual_tet,
                                               metadata.has_faces, fraction_clipped);
  image->awb_ = metadata.wb;
  image->frame_tet_ = metadata.current_tet;
  BuildHdrMapRaw(input.below(), nullptr, s, matrix, &image->raw_below_, &image->linear_below_,
                 nullptr);
  BuildHdrMapRaw(input.above(), &input.frac_above(), s, matrix, &image->raw_above_,
                 &image->linear_above_, &image->frac_above_);
  return image;
}

SplitHdrImage::SplitHdrImage(int w, int h, float virtual_tet, bool has_faces,
                             float fraction_pixels_clipped)
    : raw_above_(w, h, 3),
      raw_below_(w, h, 3),
      linear_above_(w, h, 3),
      linear_below_(w, h, 3),
      frac_above_(w, h),
      virtual_tet_(virtual_tet),
      has_faces_(has_faces),
      fraction_pixels_clipped_(fraction_pixels_clipped) {}

InterleavedImageU16 SplitHdrImage::GenerateMergedImage(bool apply_awb) const {
  const InterleavedImageU16& above = apply_awb ? linear_above_ : raw_above_;
  const InterleavedImageU16& below = apply_awb ? linear_below_ : raw_below_;
  InterleavedImageU16 merged(width(), height(), 3);
  for (int y = 0; y < height(); ++y) {
    const uint16_t* a = above.row(y);
    const uint16_t* b = below.row(y);
    const uint8_t* frac = frac_above_.row(y);
    uint16_t* out = merged.row(y);
    for (int x = 0; x < width(); ++x) {
      const uint32_t f = frac[x];
      for (int c = 0; c < 3; ++c) {
        out[3 * x + c] =
            static_cast<uint16_t>((a[3 * x + c] * f + (256 - f) * b[3 * x + c] + 128) >> 8);
      }
    }
  }
  return merged;
}

void SplitHdrImage::BuildLogSamples() const {
  const int w = width(), h = height();
  std::vector<float> max_logs(size_t{2} * w * h), luma_logs(size_t{2} * w * h);
  size_t i = 0;
  for (int y = 0; y < h; ++y) {
    const uint16_t* halves[2] = {linear_above_.row(y), linear_below_.row(y)};
    for (int x = 0; x < w; ++x) {
      for (const uint16_t* half : halves) {
        const int r = half[3 * x], g = half[3 * x + 1], b = half[3 * x + 2];
        max_logs[i] = FastLog(static_cast<float>(std::max({r, g, b}) + kLogSampleOffset));
        luma_logs[i] =
            FastLog(static_cast<float>(((77 * r + 150 * g + 29 * b) >> 8) + kLogSampleOffset));
        ++i;
      }
    }
  }
  max_samples_.Set(std::move(max_logs));
  luma_samples_.Set(std::move(luma_logs));

  InterleavedImageU16 merged = GenerateMergedImage(true);
  if (w >= 3 && h >= 3) Blur_XY(merged, kMergedBlurRadius);
  std::vector<float> merged_logs(size_t{1} * w * h);
  for (int y = 0; y < h; ++y) {
    const uint16_t* rgb = merged.row(y);
    for (int x = 0; x < w; ++x, rgb += 3) {
      merged_logs[size_t{1} * y * w + x] =
          FastLog(static_cast<float>(std::max({rgb[0], rgb[1], rgb[2]}) + kLogSampleOffset));
    }
  }
  merged_samples_.Set(std::move(merged_logs));
}

void SplitHdrImage::ToHistogramSamples(MeteringMapReadView metering_map,
                                       std::vector<HistogramSample>* samples_max_out,
                                       std::vector<HistogramSample>* samples_luma_out) const {
  absl::call_once(log_samples_once_, &SplitHdrImage::BuildLogSamples, this);
  std::vector<float> weights(max_samples_.size());
  float* weight = weights.data();
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      const float w = metering_map(x, y, kMeteringMapWeightChannel);
      const int f = frac_above_(x, y);
      *weight++ = w * static_cast<float>(f);
      *weight++ = w * static_cast<float>(255 - f);
    }
  }
  LogSampleSet::Consolidate(max_samples_, luma_samples_, weights, samples_max_out,
                            samples_luma_out);
}

void SplitHdrImage::ToMergedHistogramSamples(MeteringMapReadView metering_map,
                                             std::vector<HistogramSample>* samples_out) const {
  absl::call_once(log_samples_once_, &SplitHdrImage::BuildLogSamples, this);
  std::vector<float> weights(merged_samples_.size());
  float* weight = weights.data();
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) *weight++ = metering_map(x, y, kMeteringMapWeightChannel);
  }
  merged_samples_.Consolidate(weights, samples_out);
}

std::shared_ptr<const SplitHdrImage::Rendering> SplitHdrImage::Render(
    float gain, const ColorSatParams& color_sat) const {
  auto matches = [&](const std::shared_ptr<const Rendering>& r) {
    return r != nullptr && r->gain == gain && r->color_sat == color_sat;
  };
  {
    absl::MutexLock lock(&renderings_mutex_);
    for (const auto& kept : renderings_) {
      if (matches(kept)) return kept;
    }
  }
  auto rendering = std::make_shared<Rendering>();
  rendering->gain = gain;
  rendering->color_sat = color_sat;
  rendering->above = InterleavedImageU8(width(), height(), 3);
  rendering->below = InterleavedImageU8(width(), height(), 3);
  if (!ExposeHq(raw_above_, kMaxLevel, gain, awb_, color_sat, rendering->above) ||
      !ExposeHq(raw_below_, kMaxLevel, gain, awb_, color_sat, rendering->below)) {
    rendering_failed_ = true;
    return rendering;  // Not kept: the failure is reported once, by the caller of the search.
  }
  absl::MutexLock lock(&renderings_mutex_);
  renderings_[next_rendering_] = rendering;
  next_rendering_ = (next_rendering_ + 1) % kKeptRenderings;
  return rendering;
}

float SplitHdrImage::LongestTetClipping(float share, float light_source_share) const {
  // A block's mean comes within a tenth of the statistics' white level only with many of its
  // pixels at that level, so a half whose level comes that near a block's at the white level is
  // brighter than measured, by an amount the statistics cannot tell...
  constexpr float kNearWhiteLevel = 0.9f;
  // ...which the limit takes as half a stop. A whole stop moved more short exposures below their
  // ideal than it kept out of clipping on held-out scenes.
  constexpr float kNearWhiteHeadroom = 1.5f;
  float gains[3];
  awb_.GetWbGainsRgb(gains);
  const int w = width(), h = height(), n = 2 * w * h;
  // The level of a block at the white level: kMaxLevel / d times the white level (virtual_tet_ is
  // the white level x frame TET / d), clamped to 15 bits as the halves are, white-balanced.
  const float near_white = frame_tet_ > 0 ? kNearWhiteLevel *
                                                std::min(kMaxLevel * virtual_tet_ / frame_tet_,
                                                         static_cast<float>(kMaxLevel)) *
                                                std::max({gains[0], gains[1], gains[2]})
                                          : std::numeric_limits<float>::infinity();
  // Every half's level (its brightest white-balanced channel), the above half of paxel i at 2i, the
  // below half at 2i + 1. A half clips from the gain kMaxLevel / level on, where ExposeHq's input
  // reaches its full scale.
  std::vector<float> levels(n);
  // Each row's brightest level and at least +0, as bits: a finite float from +0 up orders by its
  // bits as a signed integer, below which every negative one lies, and the integer maximum
  // vectorises. A row without a level as bright as the darkest bin looked at holds no half of it.
  std::vector<int32_t> row_brightest(h, 0);
  for (int y = 0; y < h; ++y) {
    float* const row = &levels[size_t{2} * w * y];
    const uint16_t* above = raw_above_.row(y);
    const uint16_t* below = raw_below_.row(y);
    auto level_of = [&](const uint16_t* rgb) {
      const float v = std::max(std::max(rgb[0] * gains[0], rgb[1] * gains[1]), rgb[2] * gains[2]);
      return v >= near_white ? v * kNearWhiteHeadroom : v;
    };
    for (int x = 0; x < w; ++x) {
      row[2 * x] = level_of(above + 3 * x);
      row[2 * x + 1] = level_of(below + 3 * x);
    }
    int32_t bits = 0;
    for (int i = 0; i < 2 * w; ++i) bits = std::max(bits, absl::bit_cast<int32_t>(row[i]));
    row_brightest[y] = bits;
  }
  const float brightest =
      absl::bit_cast<float>(*std::max_element(row_brightest.begin(), row_brightest.end()));
  if (brightest == 0) return std::numeric_limits<float>::infinity();
  // The halves within kStops of the brightest, by level in bins of at most 1/32 of an octave (the
  // float's exponent and top mantissa bits: no logarithm, no comparison sort). Darker halves only
  // matter when the brighter ones clip less than `share`: a scene of a few small lights that many
  // stops above everything else, whose short no highlight limits.
  constexpr int kStops = 8;
  constexpr int kMantissaBits = 5;
  constexpr int kShift = 23 - kMantissaBits;
  const float dimmest = std::ldexp(brightest, -kStops);
  const uint32_t top = absl::bit_cast<uint32_t>(brightest) >> kShift;
  const uint32_t bottom = absl::bit_cast<uint32_t>(dimmest) >> kShift;
  const int bins = static_cast<int>(top - bottom) + 1;
  // The halves of bins [lo, hi) (0 the brightest's) in bin order, by counting sort: bin b's from
  // order[first[b - lo]] to order[first[b - lo + 1]]. Only levels from the lower edge of bin
  // hi - 1 up (`dimmest` up for the last bin) can lie there, which for the first stop of most
  // frames leaves few halves to bin. A half's bin is `top` less its level's top bits; it wraps
  // out of [lo, hi) for a level above bin lo and for one under +0 (a negative white-balance gain).
  struct BinnedHalf {
    uint32_t bin;
    int half;
  };
  std::vector<BinnedHalf> binned;
  std::vector<int> first, order;
  auto sort_bins = [&](int lo, int hi) {
    const float lowest = hi == bins ? dimmest : absl::bit_cast<float>((top - (hi - 1)) << kShift);
    binned.clear();
    for (int y = 0; y < h; ++y) {
      if (!(absl::bit_cast<float>(row_brightest[y]) >= lowest)) continue;
      for (int i = 2 * w * y; i < 2 * w * (y + 1); ++i) {
        if (levels[i] >= lowest) {
          const uint32_t bin = top - (absl::bit_cast<uint32_t>(levels[i]) >> kShift);
          if (bin - lo < static_cast<uint32_t>(hi - lo)) binned.push_back({bin, i});
        }
      }
    }
    first.assign(hi - lo + 1, 0);
    for (const BinnedHalf& entry : binned) ++first[entry.bin - lo + 1];
    for (int b = lo; b < hi; ++b) first[b - lo + 1] += first[b - lo];
    order.resize(binned.size());
    std::vector<int> next(first.begin(), first.end() - 1);
    for (const BinnedHalf& entry : binned) order[next[entry.bin - lo]++] = entry.half;
  };

  // From the brightest bin down, the clipped halves grow into regions of 8-connected paxels. A
  // region smaller than `light_source_share` of the frame is a light source (a lamp, the sun, a
  // glint), which no short keeping the scene around it can hold: it is not counted. The limit is
  // the bin at which the counted area first exceeds `share`; a bin's lower edge errs towards the
  // longer TET.
  const float frame = 256.0f * (n / 2);
  const float limit = share * frame;
  const float smallest_counted = light_source_share * frame;
  std::vector<int> parent(n / 2, -1);  // -1: no clipped half yet.
  std::vector<float> region_area(n / 2, 0.0f);
  auto find = [&](int p) {
    while (parent[p] != p) p = parent[p] = parent[parent[p]];
    return p;
  };
  // The area counted so far, kept as regions grow: areas are whole 1/256 paxels, exact in a float.
  auto counted_of = [&](float area) { return area >= smallest_counted ? area : 0.0f; };
  float counted = 0;
  auto grow = [&](int root, float area) {
    counted += counted_of(region_area[root] + area) - counted_of(region_area[root]);
    region_area[root] += area;
  };
  // Joins paxel p, just clipped, to the clipped paxel q when they lie in different regions.
  auto join = [&](int p, int q) {
    const int a = find(p), c = find(q);
    if (a == c) return;
    counted -= counted_of(region_area[c]);
    grow(a, region_area[c]);
    parent[c] = a;
  };
  // The bins within a stop of the brightest half are sorted first, the rest only when the limit
  // lies deeper: a frame with a large highlight needs no more.
  constexpr int kFirstBins = 1 << kMantissaBits;
  const int split = std::min(kFirstBins, bins);
  for (const auto& [lo, hi] : {std::pair{0, split}, std::pair{split, bins}}) {
    if (lo == hi) break;  // Every bin lay within the first stop: no half is left to look at.
    sort_bins(lo, hi);
    for (int b = lo; b < hi; ++b) {
      for (int k = first[b - lo]; k < first[b - lo + 1]; ++k) {
        const int p = order[k] / 2;
        const int x = p % w, y = p / w;
        if (parent[p] < 0) {
          parent[p] = p;
          const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1);
          const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1);
          for (int ny = y0; ny <= y1; ++ny) {
            for (int nx = x0; nx <= x1; ++nx) {
              if (parent[ny * w + nx] >= 0) join(p, ny * w + nx);
            }
          }
        }
        // The half's area in 1/256 of a paxel.
        const int above = frac_above_.row(y)[x];
        grow(find(p), static_cast<float>(order[k] % 2 == 0 ? above : 256 - above));
      }
      if (counted > limit) {
        const uint32_t edge = top - static_cast<uint32_t>(b);
        return virtual_tet_ * kMaxLevel / absl::bit_cast<float>(edge << kShift);
      }
    }
  }
  return std::numeric_limits<float>::infinity();
}

float SplitHdrImage::GetFractionOfPixelsFromLongExposure(MeteringMapReadView metering_map_short,
                                                         const ColorSatParams& color_sat_adj,
                                                         float long_tet) const {
  float fraction;
  GetFractionsOfPixelsFromLongExposure({&metering_map_short, 1}, color_sat_adj, long_tet,
                                       &fraction);
  return fraction;
}

void SplitHdrImage::GetFractionsOfPixelsFromLongExposure(
    absl::Span<const MeteringMapReadView> metering_maps, const ColorSatParams& color_sat_adj,
    float long_tet, float* fractions_out) const {
  const uint8_t* table = HdrWeightTable();
  const std::shared_ptr<const Rendering> rendering = Render(long_tet / virtual_tet_, color_sat_adj);
  const int w = width();
  const size_t maps = metering_maps.size();
  std::vector<float> u_sum(maps, 0.0f), v_sum(maps, 0.0f);
  // Per row: each half's share r or 1 - r, its long-exposure weight, and for every map the terms,
  // then the sums in the order (column, half).
  std::vector<float> r(w), weight_above(w), weight_below(w), u_above(w), u_below(w), v_above(w),
      v_below(w);
  auto long_weights = [&](const uint8_t* rgb, float* out) {
    for (int x = 0; x < w; ++x, rgb += 3) {
      out[x] = table[std::max({rgb[0], rgb[1], rgb[2]})];
    }
  };
  for (int y = 0; y < height(); ++y) {
    const uint8_t* frac = frac_above_.row(y);
    for (int x = 0; x < w; ++x) r[x] = frac[x] / 255.0f;
    long_weights(rendering->above.row(y), weight_above.data());
    long_weights(rendering->below.row(y), weight_below.data());
    for (size_t i = 0; i < maps; ++i) {
      const MeteringMapReadView& map = metering_maps[i];
      const float* q = map.empty() ? nullptr : map.ptr(0, y, kMeteringMapWeightChannel);
      const int step = map.empty() ? 0 : map.x_stride();
      for (int x = 0; x < w; ++x) {
        const float weight = q == nullptr ? 1.0f : q[x * step];
        u_above[x] = weight * r[x];
        u_below[x] = weight * (1.0f - r[x]);
        v_above[x] = u_above[x] * weight_above[x];
        v_below[x] = u_below[x] * weight_below[x];
      }
      float u = u_sum[i], v = v_sum[i];
      for (int x = 0; x < w; ++x) {
        u += u_above[x];
        v += v_above[x];
        u += u_below[x];
        v += v_below[x];
      }
      u_sum[i] = u;
      v_sum[i] = v;
    }
  }
  for (size_t i = 0; i < maps; ++i) {
    fractions_out[i] = std::clamp(v_sum[i] / (std::max(u_sum[i], 1.0f) * 255.0f), 0.0f, 1.0f);
  }
}

}  // namespace kelp
