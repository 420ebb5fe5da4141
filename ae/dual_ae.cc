#include "ae/dual_ae.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/cpu_features.h"
#include "base/messages.h"

namespace kelp {
namespace {

constexpr float kMaxScoreRelativeThresh[kAeTypeCount] = {0.38f, 0.46f};
// A match weight ramps from 0 at the relative threshold to 1 at the best score:
// (s - thresh) / (1 - thresh) as s * scale + bias.
constexpr float kMaxScoreScale[kAeTypeCount] = {1.0f / (1.0f - kMaxScoreRelativeThresh[kHdrShort]),
                                                1.0f / (1.0f - kMaxScoreRelativeThresh[kHdrLong])};
constexpr float kMaxScoreBias[kAeTypeCount] = {
    -kMaxScoreRelativeThresh[kHdrShort] / (1.0f - kMaxScoreRelativeThresh[kHdrShort]),
    -kMaxScoreRelativeThresh[kHdrLong] / (1.0f - kMaxScoreRelativeThresh[kHdrLong])};
constexpr float kMinLogSbWeight = 0.0001f;
constexpr float kDefaultTValue = 128.0f;
constexpr float kMaxTargetTValue = 254.99f;
constexpr float kRegularBinSize = 1.0f;
constexpr float kSkinnyBinSize = 0.14f;
// A statistics frame sees about 8 stops (an 8-bit grid); an answer further from its exposure is a
// guess, which the next frame, taken nearer, refines. No search leaves this many stops around it.
constexpr float kMaxStopsFromFrameTet = 8.0f;
// Whatever the statistics measure dims as the TET is shortened; below the frame's TET a T value
// that falls by less than this comes from a few blocks alone (lamps, a window's edge), not from
// the frame's own content: about 2 % of the long metering weight going from white to black lowers
// the long T value by 2.5, and the short one falls further for the same content.
constexpr float kMeasuredDimmingTValue = 2.0f;
// How finely the start of a plateau of the T value is located: well below the 0.1 stop that a
// viewfinder's exposure visibly steps by.
constexpr float kPlateauResolutionStops = 1.0f / 16;
// A TET is on the plateau where its T value lies within this share of the search tolerance of
// the plateau's. The tolerance says how closely a target is met, not where the T value stops
// changing: where the curve nears its plateau slowly (blocks reaching white one after another), a
// TET within the tolerance lies up to a third of a stop short of where the curve flattens, and the
// long from a plateau, a lower bound already, came out up to that much shorter.
constexpr float kPlateauShareOfTolerance = 0.1f;
// The short exposure keeps the highlights: it ends where kShortClippedShare of the frame would
// clip on what the statistics measured, light sources aside (clipped regions under
// kLightSourceShare of the frame each, however many lamps there are), or, where its search ends
// on a plateau (everything the statistics measure is white before its T value is met: a sun in a
// black sky), where kLightSourceShare would: the statistics cannot judge that short, so it keeps
// all they measure but light sources. In both cases it ends this much below, a quarter stop, as
// the pixels of a paxel spread around its mean and the brighter ones clip first.
constexpr float kHighlightMargin = 0.84f;

// What the T value adds for the scene as a whole rather than for what the statistics measure,
// which no TET changes: a dark scene raises it (per unit of log scene brightness below 0)...
float DarkSceneTerm(AeType type, float log_scene_brightness) {
  constexpr int kDarkSceneTValueVsLogSbSlope[kAeTypeCount] = {4, 9};
  return std::min(log_scene_brightness, 0.0f) *
         -static_cast<float>(kDarkSceneTValueVsLogSbSlope[type]);
}

// ...and fine detail moves the long one by up to 8.5 either way: down without detail, up from
// kFullDetailStrength on; the short one it leaves alone.
float DetailTerm(AeType type, float high_frequency_str) {
  constexpr float kFullDetailStrength = 0.011f;
  if (type != kHdrLong) return 0.0f;
  return (2 * std::clamp(high_frequency_str * (1.0f / kFullDetailStrength), 0.0f, 1.0f) - 1) * 8.5f;
}

// The last searched TET of each type, -1 when there is none.
std::atomic<float> g_previous_tet[kAeTypeCount] = {{-1.0f}, {-1.0f}};

// What DampLoopReversals remembers of a warm camera's last frame.
struct LoopMemory {
  float answer[kAeTypeCount] = {-1.0f, -1.0f};  // Each type's answer, as damped; -1: none.
  float move[kAeTypeCount] = {0.0f, 0.0f};      // Its last move in stops; 0: none.
  float returned_short = -1.0f;                 // The short TET the engine returned last.
};
ABSL_CONST_INIT absl::Mutex g_loop_mutex(absl::kConstInit);
LoopMemory g_loop ABSL_GUARDED_BY(g_loop_mutex);

// [start, end) of the exemplars whose log scene brightness lies within `window` of `value`.
void GetStartEndIndices(const AeExemplarList& list, float value, float window, int* start,
                        int* end) {
  const AeExemplar* first = list.model();
  const AeExemplar* last = first + list.count();
  *start = static_cast<int>(
      std::lower_bound(first, last, value - window,
                       [](const AeExemplar& e, float v) { return e.log_scene_brightness < v; }) -
      first);
  *end = static_cast<int>(
      std::upper_bound(first, last, value + window,
                       [](float v, const AeExemplar& e) { return v < e.log_scene_brightness; }) -
      first);
}

// The largest of scores that are positive or 0 (0 for none). The maximum is the same in any
// order, so it is taken in eight lanes, which vectorise.
float LargestScore(const std::vector<float>& scores) {
  float lanes[8] = {};
  size_t i = 0;
  for (; i + 8 <= scores.size(); i += 8) {
    for (int l = 0; l < 8; ++l) lanes[l] = std::max(lanes[l], scores[i + l]);
  }
  for (; i < scores.size(); ++i) lanes[0] = std::max(lanes[0], scores[i]);
  return *std::max_element(lanes, lanes + 8);
}

float GetLogSceneBrightnessMatchWeight(float a, float b, float window) {
  return std::clamp((window - std::fabs(a - b)) / (0.2f * window), kMinLogSbWeight, 1.0f);
}

// The weight of each pixel of one rendered row of the upper (or lower) halves: the half's
// fraction of its paxel times the metering weight.
inline __attribute__((always_inline)) float HalfWeight(uint8_t frac_above, bool upper,
                                                       const float* map) {
  const float f = frac_above / 255.0f;
  return (upper ? f : 1.0f - f) * map[kMeteringMapWeightChannel];
}

// Weights and weight x brightness^2 of a row for the exposure T value. Greens count brighter and
// blues darker; faces darker still for the long exposure, whose brightness is inverted.
inline __attribute__((always_inline)) void AeTerms(const uint8_t* rgb, const uint8_t* frac,
                                                   const float* map, int w, bool upper,
                                                   float face_boost, bool invert, float* weights,
                                                   float* terms) {
  // 255 - v and 0 + v are exact, so one expression serves both types.
  const float base = invert ? 255.0f : 0.0f;
  const float sign = invert ? -1.0f : 1.0f;
  for (int x = 0; x < w; ++x, rgb += 3, map += kMeteringMapChannelCount) {
    const float weight = HalfWeight(frac[x], upper, map);
    const int r = rgb[0], g = rgb[1], b = rgb[2];
    const int brightest = std::max(r, std::max(g, b));
    const int tint =
        (120 * std::max(g - std::max(r, b), 0) - 100 * std::max(b - std::max(2 * r, g), 0)) / 256;
    const float value = base + sign * std::clamp(static_cast<float>(brightest + tint) -
                                                     face_boost * map[kMeteringMapFaceChannel],
                                                 0.0f, 255.0f);
    weights[x] = weight;
    terms[x] = weight * value * value;
  }
}

// Weights and weight x brightness of a row for the flash decision; clipped pixels nearly ignored.
inline __attribute__((always_inline)) void FlashTerms(const uint8_t* rgb, const uint8_t* frac,
                                                      const float* map, int w, bool upper,
                                                      float* weights, float* terms) {
  for (int x = 0; x < w; ++x, rgb += 3, map += kMeteringMapChannelCount) {
    float weight = HalfWeight(frac[x], upper, map);
    const int brightest = std::max<int>(rgb[0], std::max(rgb[1], rgb[2]));
    if (brightest == 255) weight *= 0.001f;
    weights[x] = weight;
    terms[x] = weight * brightest;
  }
}

struct TermSums {
  float weighted = 0;
  float weight_sum = 0;
};

// The sums of the T value's weights and terms over both rendered halves. Each row's terms are
// computed apart from their sums, which keep the pixel order (half, row, column) so that the
// result does not depend on how the terms were computed.
inline __attribute__((always_inline)) TermSums SumTermsImpl(
    const SplitHdrImage::Rendering& rendering, const GrayImageU8& frac_above,
    MeteringMapReadView metering_map, TValuePurpose purpose, float face_boost, bool invert) {
  const int w = frac_above.width(), h = frac_above.height();
  std::vector<float> weights(w), terms(w);
  TermSums sums;
  for (int pass = 0; pass < 2; ++pass) {
    const InterleavedImageU8& ldr = pass == 0 ? rendering.above : rendering.below;
    for (int y = 0; y < h; ++y) {
      if (purpose == TValuePurpose::kForAe) {
        AeTerms(ldr.row(y), frac_above.row(y), metering_map.row(y), w, pass == 0, face_boost,
                invert, weights.data(), terms.data());
      } else if (purpose == TValuePurpose::kForFlashDecision) {
        FlashTerms(ldr.row(y), frac_above.row(y), metering_map.row(y), w, pass == 0, weights.data(),
                   terms.data());
      }
      for (int x = 0; x < w; ++x) {
        sums.weighted += terms[x];
        sums.weight_sum += weights[x];
      }
    }
  }
  return sums;
}

// The sums as built for the baseline processor and for AVX2.
TermSums SumTerms(const SplitHdrImage::Rendering& rendering, const GrayImageU8& frac_above,
                  MeteringMapReadView metering_map, TValuePurpose purpose, float face_boost,
                  bool invert) {
  return SumTermsImpl(rendering, frac_above, metering_map, purpose, face_boost, invert);
}

KELP_TARGET_AVX2 TermSums SumTermsAvx2(const SplitHdrImage::Rendering& rendering,
                                       const GrayImageU8& frac_above,
                                       MeteringMapReadView metering_map, TValuePurpose purpose,
                                       float face_boost, bool invert) {
  return SumTermsImpl(rendering, frac_above, metering_map, purpose, face_boost, invert);
}

}  // namespace

TetRange WithinReachOfFrame(const TetRange& range, float frame_tet) {
  if (!(frame_tet > 0)) return range;
  const float reach = std::exp2(kMaxStopsFromFrameTet);
  return {std::clamp(frame_tet / reach, range.min_tet, range.max_tet),
          std::clamp(frame_tet * reach, range.min_tet, range.max_tet)};
}

float ComputeLogSceneBrightness(float mean_max_rgb_value, float device_sensitivity,
                                float input_tet) {
  return std::log(mean_max_rgb_value / ((device_sensitivity / 14.6f) * (input_tet * 0.001f)) +
                  0.0001f);
}

void HdrImageToWeightedAeSamples(const SplitHdrImage& hdr, MeteringMapReadView metering_map,
                                 float device_sensitivity, const Context& /*context*/,
                                 float* histogram_shift_out, float* log_scene_brightness_out,
                                 std::vector<HistogramSample>* samples_out) {
  for (int i = 0; i < kAeHistogramCount; ++i) samples_out[i].clear();
  hdr.ToHistogramSamples(metering_map, &samples_out[0], &samples_out[1]);

  // The image blurs its merged plane once for every map; the warning belongs to each call.
  if (hdr.width() < 3 || hdr.height() < 3) {
    KELP_WARNING(nullptr, "Skipping blur for tiny %dx%d SplitHdrImage.", hdr.width(), hdr.height());
  }
  hdr.ToMergedHistogramSamples(metering_map, &samples_out[2]);

  float weighted = 0, weight_sum = 0;
  for (const HistogramSample& s : samples_out[0]) {
    weighted += s.log_value * s.weight;
    weight_sum += s.weight;
  }
  const float mean = weighted / std::max(weight_sum, 0.1f);
  for (int i = 0; i < kAeHistogramCount; ++i) {
    for (HistogramSample& s : samples_out[i]) s.log_value -= mean;
  }
  *histogram_shift_out = mean;
  // The samples are logs of levels plus kLogSampleOffset: back to a level in [0, 1].
  const float mean_max_rgb =
      std::exp(mean) / kMaxSplitHdrLevel - static_cast<float>(kLogSampleOffset) / kMaxSplitHdrLevel;
  *log_scene_brightness_out =
      ComputeLogSceneBrightness(mean_max_rgb, device_sensitivity, hdr.virtual_tet());
}

void WeightedValuesToAeFeatureVector(const std::vector<HistogramSample>* samples,
                                     AeFeatures* features_out) {
  for (int i = 0; i < kAeHistogramCount; ++i) {
    const int n = kAeHistogramValueCounts[i];
    const int regular = n * 12 / 16;
    const int skinny = n - regular;
    const float scale = 1.0f / (skinny * kSkinnyBinSize + regular * kRegularBinSize);
    float weight_sum = 0;
    for (const HistogramSample& s : samples[i]) weight_sum += s.weight;
    auto capacity = [&](int b) {
      return weight_sum * (b < regular ? scale * kRegularBinSize : scale * kSkinnyBinSize);
    };
    int16_t* out = features_out->vector + kAeHistogramStartIndices[i];
    auto close = [&](int b, float sum) {
      const float c = capacity(b);
      out[b] = c > 0 ? static_cast<int16_t>(std::trunc(1024.0f * sum / c)) : 0;
    };
    for (int b = 0; b < n; ++b) out[b] = 0;
    int bin = 0;
    float sum = 0;
    float room = capacity(0);
    for (const HistogramSample& s : samples[i]) {
      float weight = s.weight;
      while (weight > 0 && bin < n) {
        if (weight <= room) {
          sum += s.log_value * weight;
          room -= weight;
          weight = 0;
        } else {
          sum += s.log_value * room;
          weight -= room;
          close(bin, sum);
          ++bin;
          sum = 0;
          room = bin < n ? capacity(bin) : 0;
        }
      }
      if (bin == n) break;
    }
    if (bin < n) close(bin, sum);
  }
}

float SplitHdrImage::TetToAvgLdrValue(TValuePurpose purpose, AeType type,
                                      MeteringMapReadView metering_map,
                                      const ColorSatParams& color_sat, float tet,
                                      float log_scene_brightness, float high_frequency_str,
                                      bool relighting_expected) const {
  const std::shared_ptr<const Rendering> rendering = Render(tet / virtual_tet_, color_sat);
  const float face_boost = type == kHdrShort ? 0.0f : relighting_expected ? 21.0f : 31.0f;

  if (purpose != TValuePurpose::kForAe && purpose != TValuePurpose::kForFlashDecision) {
    KELP_ERROR(nullptr, "Unknown TValuePurpose.");
  }
  const TermSums sums = (UseAvx2() ? SumTermsAvx2 : SumTerms)(
      *rendering, frac_above_, metering_map, purpose, face_boost, type == kHdrLong);
  float t = sums.weighted / std::max(sums.weight_sum, 1.0f);
  if (purpose == TValuePurpose::kForAe) {
    t = std::sqrt(t);
    if (type == kHdrLong) t = 255.0f - t;
  }
  if (t < -0.05f || t > 255.05f) KELP_WARNING(nullptr, "T value (%f) out of range.", t);
  if (purpose == TValuePurpose::kForAe) {
    t += DarkSceneTerm(type, log_scene_brightness);
    t += DetailTerm(type, high_frequency_str);
    t = std::clamp(t, 0.0f, 255.0f);
  }
  return t;
}

float AvgLdrValueToTet(AeType type, float target, float log_scene_brightness,
                       float high_frequency_str, const SplitHdrImage& hdr,
                       MeteringMapReadView metering_map, const ColorSatParams& color_sat,
                       const TetRange& search_range, bool /*verbose*/, bool high_quality_tet_search,
                       bool relighting_expected, bool cache_previous_result, LogSaver* log_saver,
                       bool* on_plateau, bool* frame_kept) {
  auto t_value = [&](float tet) {
    return hdr.TetToAvgLdrValue(TValuePurpose::kForAe, type, metering_map, color_sat, tet,
                                log_scene_brightness, high_frequency_str, relighting_expected);
  };
  if (on_plateau != nullptr) *on_plateau = false;
  if (frame_kept != nullptr) *frame_kept = false;
  target = std::min(target, kMaxTargetTValue);
  const float tolerance = high_quality_tet_search ? 0.05f : 0.5f;
  const int iterations = high_quality_tet_search ? 36 : 32;
  float low = search_range.min_tet, high = search_range.max_tet;
  float low_ldr, high_ldr;
  const float previous = g_previous_tet[type].load();
  if (cache_previous_result && low < previous && previous < high) {
    const float v = t_value(previous);
    if (std::fabs(v - target) < tolerance) return previous;
    if (target < v) {
      high = previous;
      low_ldr = t_value(low);
      high_ldr = v;
    } else {
      low = previous;
      low_ldr = v;
      high_ldr = t_value(high);
    }
  } else {
    low_ldr = t_value(low);
    high_ldr = t_value(high);
  }
  if (target < low_ldr) {
    // Too bright even at the bottom of the reach? Not when shortening the TET from the frame's own
    // hardly lowers the T value: nothing the statistics measured dims, so the frame is too dark
    // for them (its shadows quantise to 0), and the target lies under the curve through the
    // dark-scene terms alone. Nor when the target lies under what the scene terms alone add (a
    // dark scene's), which no TET lowers: no TET meets it, however bright what the statistics
    // measure (lamps saturated in a long frame of a night scene). The search keeps the frame's
    // TET instead of stepping to the bottom of its reach, where the next frame, darker still,
    // would send it back up: a camera in a loop would swing 8 stops from frame to frame. A frame
    // at the bottom of the range shows no dimming to judge by, but a target under the scene terms
    // is unreachable there too and keeps the frame's TET as judging nothing: else the long of a
    // night frame at the device's shortest TET would hold the pair there frame after frame.
    const float frame = hdr.frame_tet();
    const float scene_terms =
        DarkSceneTerm(type, log_scene_brightness) + DetailTerm(type, high_frequency_str);
    const bool nothing_dims = search_range.min_tet < frame && frame < search_range.max_tet &&
                              t_value(frame) - low_ldr < kMeasuredDimmingTValue;
    const bool unreachable = search_range.min_tet <= frame && frame < search_range.max_tet &&
                             scene_terms > 0 && target < scene_terms;
    if (nothing_dims || unreachable) {
      if (frame_kept != nullptr) *frame_kept = true;
      return frame;
    }
    return low;
  }

  // Where the statistics cannot see the shadows (they quantise to 0), the T value stops rising
  // once everything they do see is white: every longer TET predicts the same image. A target
  // above that plateau, or met on it, gets its smallest TET, not the end of the range.
  const bool top_known = high == search_range.max_tet;
  const float top_ldr = high_ldr;
  const float plateau_ldr = top_ldr - kPlateauShareOfTolerance * tolerance;
  auto plateau_start = [&](float member) {
    // The range's own bottom tells a plateau from a curve that never rises at all (nothing
    // measured), which keeps the specified answer.
    const float bottom_ldr = low == search_range.min_tet ? low_ldr : t_value(search_range.min_tet);
    if (!(bottom_ldr < top_ldr - tolerance)) return member;
    float below = search_range.min_tet, start = member;
    while (std::log2(start / below) > kPlateauResolutionStops) {
      const float mid = std::sqrt(below * start);
      (t_value(mid) >= plateau_ldr ? start : below) = mid;
    }
    if (on_plateau != nullptr) *on_plateau = true;
    return start;
  };
  float result = 0;
  if (target > high_ldr) {
    if (!top_known) return high;
    result = plateau_start(high);
    if (result == high) return high;
    if (cache_previous_result) g_previous_tet[type].exchange(result);
    return result;
  }

  // A flat bracket (the T value no longer changes with the TET) interpolates to its low end.
  auto interpolate = [&] {
    const float f = high_ldr == low_ldr ? 0.0f : (target - low_ldr) / (high_ldr - low_ldr);
    return std::exp(f * std::log(high) + (1 - f) * std::log(low));
  };
  bool converged = false;
  float result_ldr = 0;
  for (int i = 0; i < iterations; ++i) {
    result = interpolate();
    result_ldr = t_value(result);
    if (std::fabs(result_ldr - target) < tolerance) {
      converged = true;
      break;
    }
    if (result_ldr > target) {
      high = result;
      high_ldr = result_ldr;
    } else {
      low = result;
      low_ldr = result_ldr;
    }
  }
  if (!converged) {
    result = interpolate();
    KELP_WARNING(log_saver,
                 "AvgLdrValueToTet[%s] failed to converge. Final TET range [%f,%f] -> %f with LDR "
                 "range [%f,%f], vs. desired LDR value %f.",
                 ToText(type), low, high, result, low_ldr, high_ldr, target);
  } else if (top_known && result_ldr >= plateau_ldr) {
    result = plateau_start(result);
  }
  if (cache_previous_result) g_previous_tet[type].exchange(result);
  return result;
}

AeExemplar SceneExemplar(const SplitHdrImage& hdr, MeteringMapReadView metering_map,
                         float device_sensitivity, const Context& context) {
  AeExemplar pt = {};
  pt.fraction_pixels_clipped = hdr.fraction_pixels_clipped();
  pt.has_faces = hdr.has_faces() ? 1 : 0;
  std::vector<HistogramSample> samples[kAeHistogramCount];
  HdrImageToWeightedAeSamples(hdr, metering_map, device_sensitivity, context, &pt.histogram_shift,
                              &pt.log_scene_brightness, samples);
  WeightedValuesToAeFeatureVector(samples, &pt.features);
  return pt;
}

void RunAe(AeType mode, const SplitHdrImage& hdr, MeteringMapReadView metering_map,
           const RunAeParams& params, AeModeResult* result) {
  *result = AeModeResult();
  const AeExemplar pt =
      SceneExemplar(hdr, metering_map, params.device_sensitivity, *params.context);
  result->log_scene_brightness = pt.log_scene_brightness;

  const AeExemplarList& list = params.ae_training_db->list(mode);
  float target = kDefaultTValue;
  if (list.count() == 0) {
    KELP_ERROR(nullptr, "No AE training examples; using default T value of %f.", kDefaultTValue);
  } else {
    const float window = kLogSceneBrightnessAeMatchThresh[mode];
    int start, end;
    GetStartEndIndices(list, pt.log_scene_brightness, window, &start, &end);
    const int n = end - start;
    std::vector<float> scores(n);
    CompareAeHistograms(pt, list.model() + start, n, mode, scores.data());
    // Scores are positive or 0, so an inactive exemplar scoring 0 neither raises the best score
    // nor reaches the threshold.
    if (list.HasDebug()) {
      for (int k = 0; k < n; ++k) {
        if (list.debug()[start + k].active == 0) scores[k] = 0;
      }
    }
    const float max_score = LargestScore(scores);
    result->confidence = max_score;
    if (max_score == 0) {
      KELP_WARNING(nullptr, "No similar examples during %s AE!", ToText(mode));
    } else {
      // The exemplars scoring at least the threshold of the best one are blended in index order.
      // The terms are computed for all of them and the others add 0, which leaves a sum as it is
      // (no sum is ever -0).
      const float threshold = max_score * kMaxScoreRelativeThresh[mode];
      std::vector<float> weights(n), terms(n);
      const AeExemplar* model = list.model() + start;
      for (int k = 0; k < n; ++k) {
        const float match_weight = std::max(
            0.0f, scores[k] / (max_score + 0.001f) * kMaxScoreScale[mode] + kMaxScoreBias[mode]);
        const float log_sb_weight = GetLogSceneBrightnessMatchWeight(
            pt.log_scene_brightness, model[k].log_scene_brightness, window);
        const float weight = match_weight * match_weight * log_sb_weight;
        const bool kept = scores[k] >= threshold;
        weights[k] = kept ? weight : 0.0f;
        terms[k] = kept ? weight * model[k].avg_ldr_value : 0.0f;
      }
      float weighted = 0, weight_sum = 0;
      for (int k = 0; k < n; ++k) {
        weighted += terms[k];
        weight_sum += weights[k];
      }
      target = weighted / std::max(weight_sum, 0.001f);
    }
  }
  const float high_frequency_str = mode == kHdrLong ? pt.ComputeHighFrequencyStr() : -1.0f;
  result->ideal_tet = AvgLdrValueToTet(
      mode, target, pt.log_scene_brightness, high_frequency_str, hdr, metering_map,
      params.color_sat_adj, WithinReachOfFrame(params.search_range, hdr.frame_tet()),
      params.verbose, params.high_quality_tet_search, params.relighting_expected,
      params.cache_previous_result, params.log_saver, &result->on_plateau, &result->frame_kept);
  if (mode == kHdrShort) {
    const float share = result->on_plateau ? kLightSourceShare : kShortClippedShare;
    result->highlight_limit_tet =
        std::max(kHighlightMargin * hdr.LongestTetClipping(share, kLightSourceShare),
                 params.search_range.min_tet);
    result->ideal_tet = std::min(result->ideal_tet, result->highlight_limit_tet);
  }
  result->target_avg_ldr = target;
  result->high_frequency_str = high_frequency_str;
}

void RunDualAe(const SplitHdrImage& hdr, MeteringMapReadView metering_map_short,
               MeteringMapReadView metering_map_long, const RunAeParams& params,
               AeModeResult* short_result, AeModeResult* long_result) {
  auto run = [&](int task) {
    if (task == kHdrShort) {
      RunAe(kHdrShort, hdr, metering_map_short, params, short_result);
    } else {
      RunAe(kHdrLong, hdr, metering_map_long, params, long_result);
    }
  };
  if (params.verbose) {
    run(kHdrShort);
    run(kHdrLong);
    return;
  }
  ParallelFor(kAeTypeCount, params.context, run);
}

void DampLoopReversals(float frame_tet, float answers[kAeTypeCount]) {
  // A frame within this of the short returned last was taken there (the sensor rounds a TET to
  // whole lines)...
  constexpr float kSameTetStops = 1.0f / 32;
  // ...and a swing is a turn back after a move, both under this: a larger turn follows a changed
  // scene, and a turn after a larger move corrects an overshoot, both at once.
  constexpr float kDampedReversalStops = 1.5f;
  absl::MutexLock lock(&g_loop_mutex);
  const bool in_loop = g_loop.returned_short > 0 && frame_tet > 0 &&
                       std::fabs(std::log2(frame_tet / g_loop.returned_short)) < kSameTetStops;
  for (int type = 0; type < kAeTypeCount; ++type) {
    const float previous = g_loop.answer[type];
    float move = 0;
    if (in_loop && previous > 0 && answers[type] > 0) {
      move = std::log2(answers[type] / previous);
      if (move * g_loop.move[type] < 0 && std::fabs(move) < kDampedReversalStops &&
          std::fabs(g_loop.move[type]) < kDampedReversalStops) {
        move *= 0.5f;
        answers[type] = previous * std::exp2(move);
      }
    }
    g_loop.move[type] = move;
    g_loop.answer[type] = answers[type];
  }
}

void RememberReturnedShort(float short_tet) {
  absl::MutexLock lock(&g_loop_mutex);
  g_loop.returned_short = short_tet;
}

float PreviousTetForTesting(AeType type) { return g_previous_tet[type].load(); }

void ResetPreviousTetsForTesting() {
  for (auto& slot : g_previous_tet) slot.store(-1.0f);
  absl::MutexLock lock(&g_loop_mutex);
  g_loop = LoopMemory();
}

}  // namespace kelp
