// The exposure engine's scene estimate: a paxel grid whose cells keep the mean colours of their
// brighter and darker halves, normalised so that the brightest channel's RMS sits 4 stops below
// the top of a 15-bit range, with the virtual TET that normalisation corresponds to. Rendering at
// another TET scales the planes by TET / virtual_tet().
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/types/span.h"
#include "ae/ae_types.h"
#include "ae/raw_image_with_paxel_split.h"
#include "base/log_saver.h"
#include "image/image.h"
#include "image_metadata/awb_info.h"

namespace kelp {

// The scene estimate's levels are 15-bit: 0 to kMaxSplitHdrLevel.
inline constexpr int kMaxSplitHdrLevel = 32767;
// Histogram samples are the natural log of a level plus this offset, which keeps black finite.
inline constexpr int kLogSampleOffset = 10;

struct HistogramSample {
  float log_value = 0.0f;
  float weight = 0.0f;
};

// Natural logarithm of a positive float, approximated from its exponent and mantissa bits.
// Inline: it runs for every sample of every histogram.
inline float FastLog(float y) {
  uint32_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  const float e = static_cast<float>((bits >> 23) & 0xff);
  const uint32_t mantissa_bits = (bits & 0x007fffffu) | 0x3f800000u;
  float m;
  std::memcpy(&m, &mantissa_bits, sizeof m);
  return 0.6931472f *
         (-1.5466553f + m * (4.147838f + m * (-2.1817007f + m * (0.66381276f - 0.08329503f * m))) +
          e - 128.0f);
}

// Bins weighted values into at most `max_bins_desired` bins over [min_value, max_value] and
// returns the occupied bins as weighted means, sorted by value.
void ConsolidateWeightedSamples(const std::vector<float>& values, const std::vector<float>& weights,
                                float min_value, float max_value, int max_bins_desired,
                                std::vector<HistogramSample>* histogram_out);

// The log-domain samples of one histogram, each with its bin among 256 over the samples' range.
// Values and bins depend only on the image; a metering map only weighs them, so they are computed
// once per image and shared by every map. The range is tracked from the ends of the possible range
// inwards (about ln 32777 for the minimum, ln 10 for the maximum).
class LogSampleSet {
 public:
  static constexpr int kBins = 256;

  // Takes the samples' log values and fixes their range and bins.
  void Set(std::vector<float> log_values);
  size_t size() const { return values_.size(); }

  // ConsolidateWeightedSamples(values, weights, min, max, kBins), with weights[i] for sample i.
  void Consolidate(const std::vector<float>& weights,
                   std::vector<HistogramSample>* histogram_out) const;
  // The same for two sets of as many samples as there are weights, in one pass: the two sets'
  // sums do not wait for each other.
  static void Consolidate(const LogSampleSet& a, const LogSampleSet& b,
                          const std::vector<float>& weights, std::vector<HistogramSample>* a_out,
                          std::vector<HistogramSample>* b_out);

 private:
  std::vector<float> values_;
  std::vector<uint8_t> bins_;
  float min_ = 10.397482f;
  float max_ = 2.3029034f;
};

class SplitHdrImage {
 public:
  struct InputMetadata {
    float current_tet = 0.0f;  // TET of the frame.
    AwbInfo wb = {};
    bool has_faces = false;
  };

  // White-balances, colour-corrects and normalises `input`. Reports an error (and uses 0) when
  // the input's clipped fraction was never computed.
  static std::unique_ptr<SplitHdrImage> CreateFromFrame(const RawImageWithPaxelSplit& input,
                                                        const InputMetadata& metadata,
                                                        LogSaver* log_saver);

  SplitHdrImage(int w, int h, float virtual_tet, bool has_faces, float fraction_pixels_clipped);

  int width() const { return frac_above_.width(); }
  int height() const { return frac_above_.height(); }
  float virtual_tet() const { return virtual_tet_; }
  // The TET of the frame the image was built from; 0 for an image built directly.
  float frame_tet() const { return frame_tet_; }
  float fraction_pixels_clipped() const { return fraction_pixels_clipped_; }
  bool has_faces() const { return has_faces_; }
  const AwbInfo& awb() const { return awb_; }
  const InterleavedImageU16& raw_above() const { return raw_above_; }
  const InterleavedImageU16& raw_below() const { return raw_below_; }
  const InterleavedImageU16& linear_above() const { return linear_above_; }
  const InterleavedImageU16& linear_below() const { return linear_below_; }
  const GrayImageU8& frac_above() const { return frac_above_; }

  // Blends the halves per channel as (above f + below (256 - f) + 128) >> 8; the linear planes
  // with `apply_awb`, the camera-RGB ones otherwise.
  InterleavedImageU16 GenerateMergedImage(bool apply_awb) const;

  // Log-domain samples of the max channel and of luma of both halves of every paxel, weighted by
  // the metering weight (channel 0 of `metering_map`) and the half's fraction, binned into 256.
  void ToHistogramSamples(MeteringMapReadView metering_map,
                          std::vector<HistogramSample>* samples_max_out,
                          std::vector<HistogramSample>* samples_luma_out) const;
  // Log-domain samples of the max channel of the white-balanced merged image, blurred with
  // radius 1 when it is at least 3x3, weighted by the metering weight and binned into 256.
  void ToMergedHistogramSamples(MeteringMapReadView metering_map,
                                std::vector<HistogramSample>* samples_out) const;

  // Both halves rendered by ExposeHq at one gain (TET / virtual TET) and colour saturation.
  struct Rendering {
    float gain = 0.0f;
    ColorSatParams color_sat;
    InterleavedImageU8 above;
    InterleavedImageU8 below;
  };
  // The rendering at `gain`. The last few are kept: a search ends on the TET it returns, and the
  // long-exposure fractions and the predicted brightness then render that same long TET.
  std::shared_ptr<const Rendering> Render(float gain, const ColorSatParams& color_sat) const;
  // Whether a rendering kernel has failed on this image (after its error line). Every value
  // measured on a rendering since is meaningless, so the computation that used them must fail.
  bool RenderingFailed() const { return rendering_failed_; }

  // The T value (0 to 255) of this scene rendered at `tet`: for kForAe an RMS of per-pixel
  // brightness (on inverted brightness for the long type, faces counted darker), raised for dark
  // scenes; for kForFlashDecision the weighted mean brightness with clipped pixels nearly ignored.
  float TetToAvgLdrValue(TValuePurpose purpose, AeType type, MeteringMapReadView metering_map,
                         const ColorSatParams& color_sat, float tet, float log_scene_brightness,
                         float high_frequency_str, bool relighting_expected) const;

  // The longest TET at which at most `share` of the frame (paxel halves by their area) has a
  // white-balanced camera channel at the renderer's full scale, not counting light sources:
  // regions of 8-connected clipped paxels smaller than `light_source_share` of the frame (0 counts
  // every region). The halves' values are at most the scene's (saturated statistics are clamped,
  // and a paxel's mean never exceeds its brightest pixel), so at least that much of the frame
  // clips at this TET: a longer short exposure would lose highlights the statistics measured.
  // Halves within a tenth of a block at the statistics' white level count half a stop brighter
  // than measured, as their blocks hold clipped pixels. Positive infinity when less than `share`
  // of the frame, so counted, lies within 8 stops of its brightest half (or holds any light).
  float LongestTetClipping(float share, float light_source_share) const;

  // The share of the metered scene that a long exposure at `long_tet` would contribute to an
  // HDR merge, in [0, 1]. An empty map meters every paxel alike.
  float GetFractionOfPixelsFromLongExposure(MeteringMapReadView metering_map_short,
                                            const ColorSatParams& color_sat_adj,
                                            float long_tet) const;
  // The same for several maps from one rendering: fractions_out[i] belongs to metering_maps[i].
  void GetFractionsOfPixelsFromLongExposure(absl::Span<const MeteringMapReadView> metering_maps,
                                            const ColorSatParams& color_sat_adj, float long_tet,
                                            float* fractions_out) const;

 private:
  InterleavedImageU16 raw_above_;
  InterleavedImageU16 raw_below_;
  InterleavedImageU16 linear_above_;
  InterleavedImageU16 linear_below_;
  GrayImageU8 frac_above_;
  float virtual_tet_;
  float frame_tet_ = 0.0f;
  bool has_faces_;
  float fraction_pixels_clipped_;
  AwbInfo awb_ = {};
  // Built on first use, once for every metering map (the two exposure types may ask from two
  // threads): samples are (paxel, half) pairs for the first two, paxels for the merged one, both
  // in row order.
  mutable absl::once_flag log_samples_once_;
  mutable LogSampleSet max_samples_;
  mutable LogSampleSet luma_samples_;
  mutable LogSampleSet merged_samples_;

  // One slot per exposure type searching at once; the oldest is replaced.
  static constexpr int kKeptRenderings = 2;
  mutable absl::Mutex renderings_mutex_;
  mutable std::shared_ptr<const Rendering> renderings_[kKeptRenderings] ABSL_GUARDED_BY(
      renderings_mutex_);
  mutable int next_rendering_ ABSL_GUARDED_BY(renderings_mutex_) = 0;
  mutable std::atomic<bool> rendering_failed_{false};

  void BuildLogSamples() const;
};

}  // namespace kelp
