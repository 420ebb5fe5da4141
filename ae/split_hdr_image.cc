#include "ae/split_hdr_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ae/expose_hq.h"
#include "ae/smooth_values.h"
#include "base/messages.h"
#include "image/color_matrix.h"
#include "image_metadata/awb_info_utils.h"

namespace kelp {
namespace {

constexpr int kMaxLevel = 32767;

// lroundf clamped to 15 bits. Negative values clamp to 0 either way, and for positive ones
// truncating v + 0.5 (exact in double) rounds half away from zero, without a library call.
uint16_t ToLevel(float v) {
  if (!(v > 0)) return 0;
  const double shifted = static_cast<double>(v) + 0.5;
  return shifted >= kMaxLevel ? kMaxLevel : static_cast<uint16_t>(shifted);
}

// Per paxel of `src`: the camera-RGB plane scaled by `norm_factor` and the linear plane through
// `m`, both rounded and clamped to 15 bits, and the fraction copied when there is one.
void BuildHdrMapRaw(const InterleavedImageF& src, const GrayImageU8* src_frac_above,
                    float norm_factor, const ColorMatrix& m, InterleavedImageU16* raw,
                    InterleavedImageU16* linear, GrayImageU8* frac_above) {
  const float* mm = m.data();
  for (int y = 0; y < src.height(); ++y) {
    const float* in = src.row(y);
    uint16_t* raw_row = raw->row(y);
    uint16_t* linear_row = linear->row(y);
    for (int x = 0; x < src.width(); ++x, in += 3, raw_row += 3, linear_row += 3) {
      for (int c = 0; c < 3; ++c) {
        raw_row[c] = ToLevel(in[c] * norm_factor);
        linear_row[c] = ToLevel(mm[3 * c] * in[0] + mm[3 * c + 1] * in[1] + mm[3 * c + 2] * in[2]);
      }
    }
    if (src_frac_above != nullptr) {
      std::copy(src_frac_above->row(y), src_frac_above->row(y) + src.width(), frac_above->row(y));
    }
  }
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

void ConsolidateWeightedSamples(const std::vector<float>& values, const std::vector<float>& weights,
                                float min_value, float max_value, int max_bins_desired,
                                std::vector<HistogramSample>* histogram_out) {
  std::vector<HistogramSample>& bins = *histogram_out;
  bins.assign(max_bins_desired, HistogramSample{});
  const float scale = max_value == min_value ? 0.0f : max_bins_desired / (max_value - min_value);
  for (size_t i = 0; i < values.size(); ++i) {
    const int bin =
        std::clamp(static_cast<int>(scale * (values[i] - min_value)), 0, max_bins_desired - 1);
    bins[bin].log_value += values[i] * weights[i];
    bins[bin].weight += weights[i];
  }
  size_t kept = 0;
  for (const HistogramSample& bin : bins) {
    if (bin.weight > 0) bins[kept++] = {bin.log_value / bin.weight, bin.weight};
  }
  bins.resize(kept);
  std::stable_sort(
      bins.begin(), bins.end(),
      [](const HistogramSample& a, const HistogramSample& b) { return a.log_value < b.log_value; });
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
    for (int x = 0; x < width(); ++x) {
      const uint32_t f = frac_above_(x, y);
      for (int c = 0; c < 3; ++c) {
        merged(x, y, c) =
            static_cast<uint16_t>((above(x, y, c) * f + (256 - f) * below(x, y, c) + 128) >> 8);
      }
    }
  }
  return merged;
}

void SplitHdrImage::ToHistogramSamples(MeteringMapReadView metering_map,
                                       std::vector<HistogramSample>* samples_max_out,
                                       std::vector<HistogramSample>* samples_luma_out) const {
  const size_t samples = size_t{2} * width() * height();
  LogSampleCollector max_samples(samples), luma_samples(samples);
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      const float w = metering_map(x, y, kMeteringMapWeightChannel);
      const int f = frac_above_(x, y);
      for (int half = 0; half < 2; ++half) {
        const InterleavedImageU16& plane = half == 0 ? linear_above_ : linear_below_;
        const int r = plane(x, y, 0), g = plane(x, y, 1), b = plane(x, y, 2);
        const float weight = w * static_cast<float>(half == 0 ? f : 255 - f);
        max_samples.Add(FastLog(static_cast<float>(std::max({r, g, b}) + 10)), weight);
        luma_samples.Add(FastLog(static_cast<float>(((77 * r + 150 * g + 29 * b) >> 8) + 10)),
                         weight);
      }
    }
  }
  max_samples.Consolidate(samples_max_out);
  luma_samples.Consolidate(samples_luma_out);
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
  const float gain = long_tet / virtual_tet_;
  InterleavedImageU8 rendered_above(width(), height(), 3);
  InterleavedImageU8 rendered_below(width(), height(), 3);
  ExposeHq(raw_above_, kMaxLevel, gain, awb_, color_sat_adj, rendered_above);
  ExposeHq(raw_below_, kMaxLevel, gain, awb_, color_sat_adj, rendered_below);
  const size_t maps = metering_maps.size();
  std::vector<float> u_sum(maps, 0.0f), v_sum(maps, 0.0f);
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      const float r = frac_above_(x, y) / 255.0f;
      for (int half = 0; half < 2; ++half) {
        const InterleavedImageU8& rendered = half == 0 ? rendered_above : rendered_below;
        const uint8_t level = std::max({rendered(x, y, 0), rendered(x, y, 1), rendered(x, y, 2)});
        for (size_t i = 0; i < maps; ++i) {
          const MeteringMapReadView& map = metering_maps[i];
          const float q = map.empty() ? 1.0f : map(x, y, kMeteringMapWeightChannel);
          const float u = half == 0 ? q * r : q * (1.0f - r);
          u_sum[i] += u;
          v_sum[i] += u * table[level];
        }
      }
    }
  }
  for (size_t i = 0; i < maps; ++i) {
    fractions_out[i] = std::clamp(v_sum[i] / (std::max(u_sum[i], 1.0f) * 255.0f), 0.0f, 1.0f);
  }
}

}  // namespace kelp
