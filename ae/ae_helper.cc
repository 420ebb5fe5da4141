#include "ae/ae_helper.h"

#include <algorithm>
#include <cmath>

#include "absl/flags/flag.h"
#include "ae/ae_flags.h"
#include "ae/ae_helper_utils.h"
#include "ae/dual_ae.h"
#include "ae/metering_map.h"
#include "ae/safe_underexposure.h"
#include "base/messages.h"
#include "base/trace.h"
#include "glog/logging.h"
#include "halcyon/brindle/brindle.h"

namespace kelp {
namespace {

// The --short_tet_override and --long_tet_override flags, which --clean_live_hdr leaves alone.
void ApplyCommandLineOverrides(LogSaver* log, float* short_tet, float* long_tet) {
  const float short_override = absl::GetFlag(FLAGS_short_tet_override);
  const float long_override = absl::GetFlag(FLAGS_long_tet_override);
  if (short_override > 0) {
    KELP_SAVE(log, "Overriding short TET with value %.2f (previously %.2f).", short_override,
              *short_tet);
    *short_tet = short_override;
  }
  if (long_override > 0) {
    KELP_SAVE(log, "Overriding long TET with value %.2f (previously %.2f).", long_override,
              *long_tet);
    *long_tet = long_override;
  }
  // Checked only when a flag is set, so a computed pair is left as it is. The long TET wins: a
  // short override of 50 against a computed long of 20 gives 20 for both.
  if ((short_override > 0 || long_override > 0) && *short_tet > *long_tet) {
    KELP_WARNING(log,
                 "After applying overrides, short TET (%.2f) is greater than long TET (%.2f). "
                 "Setting short TET to %.2f.",
                 *short_tet, *long_tet, *long_tet);
    *short_tet = *long_tet;
  }
}

// The search and the finalisation measure every T value on renderings of the HDR image: after a
// rendering kernel failed, the TETs they give mean nothing.
bool EveryRenderingSucceeded(const AeInput& input) {
  // Asked once at the end of Run, as both stages render and either can fail. Results are already
  // written by then, so a caller must go by the return value.
  if (!input.split_hdr_image()->RenderingFailed()) return true;
  KELP_ERROR(nullptr, "the HDR image could not be rendered; no exposure computed");
  return false;
}

}  // namespace

TetRange EntryPointTetRange() { return {0.1f, 12000000.0f}; }

AeHelperConfig EntryPointConfig(float max_hdr_ratio, float device_sensitivity,
                                const Context& context, const std::string& label) {
  AeHelperConfig config;
  config.device_tet_range = EntryPointTetRange();
  config.max_hdr_ratio = max_hdr_ratio;
  config.device_sensitivity = device_sensitivity;
  config.color_sat_params = {1.0f, 1.0f};
  config.high_quality_tet_search = false;
  // The AeHelper constructor replaces null by the embedded database.
  config.ae_training_db = nullptr;
  config.context = context;
  config.label = label;
  config.log_saver = nullptr;
  return config;
}

AeHelper::AeHelper(const AeHelperConfig& config) : config_(config) {
  if (config_.ae_training_db == nullptr) {
    config_.ae_training_db = AeTrainingDatabase::GetStaticInstance();
  }
}

// Returns true only if the search ran and no rendering failed. A null `results` is caught by
// ComputeInitialAeResult, which therefore has to run before anything else touches it.
bool AeHelper::Run(const AeInput& input, const AeHelperParams& params,
                   const TetRangeSpec& range_spec, AeResults* results) {
  if (!input.IsValid()) {
    KELP_ERROR(nullptr, "Invalid input");
    return false;
  }
  LogSaver* log = config_.log_saver;
  if (config_.label.empty()) {
    KELP_SAVE(log, "AE computation:");
  } else {
    KELP_SAVE(log, "AE computation (for %s):", config_.label.c_str());
  }
  KELP_SAVE(log, "  face count:    %zu", input.metadata().faces.size());
  if (const AeRawFrame* raw = input.raw_frame()) {
    const AeRawFrameMetadata& m = raw->raw_metadata;
    // A TET is exposure time in milliseconds times gain: 10 ms at a gain of 4 is 40.
    KELP_SAVE(log, "  current TET:   %.3f", m.exposure_time_ms * m.applied_gain);
    KELP_SAVE(log, "  exposure time: %.3f ms", m.exposure_time_ms);
    KELP_SAVE(log, "  overall gain:  %.3f", m.applied_gain);
  }
  const TetRange& device = config_.device_tet_range;
  KELP_SAVE(log, "  device TET range: [%.7fms, %.3fms]", device.min_tet, device.max_tet);
  KELP_SAVE(log, "  relighting expected: %d", params.relighting_expected ? 1 : 0);

  if (range_spec.mode() == TetRangeSpec::kDeviceRange ||
      range_spec.mode() == TetRangeSpec::kConstantRange) {
    // The search covers the whole device range even for a constant range, which limits just the
    // final TETs. The ideal TETs thus stay the same whatever range the caller asks for.
    if (!ComputeInitialAeResult(input, params, device, results)) return false;
    TetRange shot = device;
    if (range_spec.mode() == TetRangeSpec::kConstantRange) {
      shot = device.Intersect(range_spec.constant_range());
      if (!shot.IsValid()) {
        KELP_ERROR(nullptr, "TET ranges for device %s and shot %s have no overlap!",
                   device.ToString().c_str(), range_spec.constant_range().ToString().c_str());
        return false;
      }
    }
    FinalizeAeImpl(input, params, shot, results);
    return EveryRenderingSucceeded(input);
  }

  const ReExposureOptions& options = range_spec.re_exposure_options();
  if (options.max_overall_gain <= 0 || options.max_post_capture_gain <= 0) {
    KELP_ERROR(nullptr, "Invalid ReExposureOptions");
    return false;
  }
  // The shot range comes from the raw metadata, and ApplyUnderexposure dereferences the raw frame
  // without a check of its own.
  if (input.raw_frame() == nullptr) {
    KELP_ERROR(nullptr, "Cannot compute shot TET range for re-exposure for non-RAW inputs!");
    return false;
  }
  TetRange shot = ae_helper::ComputeShotTetRange(
      input.raw_frame()->raw_metadata, device, options.max_post_capture_gain,
      options.max_overall_gain, absl::GetFlag(FLAGS_unlimited_unsafe_underexposure), log);
  // The search starts at the device minimum, not the shot minimum, so that the ideal short may
  // fall below what the shot can reach. ApplyUnderexposure needs that gap to tell how much
  // underexposure is wanted.
  const TetRange search{device.min_tet,
                        ae_helper::ComputeMaxTetForAeSearch(shot.max_tet, device.max_tet, log)};
  if (!ComputeInitialAeResult(input, params, search, results)) return false;
  // Has to sit between search and finalisation: it reads the ideal TETs and lowers shot.min_tet,
  // to which FinalizeAeImpl then clamps.
  if (!ApplyUnderexposure(input, options.allow_safe_underexposure, &shot.min_tet, results)) {
    return false;
  }
  KELP_SAVE(log, "  Finalizing AE with shot_min_tet = %.7f, shot_max_tet = %.3f", shot.min_tet,
            shot.max_tet);
  FinalizeAeImpl(input, params, shot, results);
  return EveryRenderingSucceeded(input);
}

bool AeHelper::ComputeInitialAeResult(const AeInput& input, const AeHelperParams& params,
                                      const TetRange& search_tet_range, AeResults* results) {
  ScopedTrace trace("AeHelper::ComputeInitialAeResult");
  if (results == nullptr) {
    KELP_ERROR(nullptr, "No place to store results.");
    return false;
  }
  *results = AeResults();
  if (search_tet_range.min_tet > search_tet_range.max_tet) {
    KELP_ERROR(nullptr, "Search TET range [%f..%f] is inverted.", search_tet_range.min_tet,
               search_tet_range.max_tet);
    return false;
  }
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const AeInputMetadata& metadata = input.metadata();
  // Kept as members because finalisation uses them again: the short map to weight the long
  // exposure's share of pixels, the long map to predict the image brightness.
  metering_map_short_ = ComputeMeteringMap(hdr.width(), hdr.height(), kHdrShort, metadata.faces,
                                           metadata.weighted_metering_areas);
  metering_map_long_ = ComputeMeteringMap(hdr.width(), hdr.height(), kHdrLong, metadata.faces,
                                          metadata.weighted_metering_areas);
  RunAeParams run;
  run.search_range = search_tet_range;
  run.ae_training_db = config_.ae_training_db;
  run.color_sat_adj = config_.color_sat_params;
  run.verbose = false;
  run.device_sensitivity = config_.device_sensitivity;
  run.context = &config_.context;
  run.high_quality_tet_search = config_.high_quality_tet_search;
  run.relighting_expected = params.relighting_expected;
  run.cache_previous_result = params.cache_previous_result;
  run.log_saver = config_.log_saver;
  RunDualAe(hdr, metering_map_short_, metering_map_long_, run, &results->mode_result[kHdrShort],
            &results->mode_result[kHdrLong]);
  return true;
}

void EnforceMaxHdrRatio(float max_hdr_ratio, float weighted_fraction_of_pixels_from_long_exposure,
                        float* short_tet, float* long_tet) {
  const float ratio = *long_tet / *short_tet;
  if (max_hdr_ratio >= ratio) return;
  const float adjustment_needed = ratio / max_hdr_ratio;
  // Below the first share of pixels from the long exposure only the long TET moves, above the
  // second only the short one; in between both share the adjustment.
  constexpr float kLongShareShortStays = 0.32f;
  constexpr float kLongShareLongStays = 0.42f;
  const float t =
      std::clamp((weighted_fraction_of_pixels_from_long_exposure - kLongShareShortStays) /
                     (kLongShareLongStays - kLongShareShortStays),
                 0.0f, 1.0f);
  *short_tet *= std::pow(adjustment_needed, t);
  *long_tet /= std::pow(adjustment_needed, 1.0f - t);
  // Each move rounds on its own: at a maximum ratio of 1 the short can end a float step above
  // the long, a pair out of order that no camera can take.
  *short_tet = std::min(*short_tet, *long_tet);
}

bool AeHelper::FinalizeAeImpl(const AeInput& input, const AeHelperParams& params,
                              const TetRange& shot_tet_range, AeResults* results) {
  LogSaver* log = config_.log_saver;
  const SplitHdrImage& hdr = *input.split_hdr_image();
  AeModeResult& short_result = results->mode_result[kHdrShort];
  AeModeResult& long_result = results->mode_result[kHdrLong];
  // A long that kept the frame's TET judged nothing: its target lies under a T value that what the
  // statistics measure cannot lower enough (the dark-scene terms set it). It does not bring the
  // short below the short's own answer, as it would keep a camera started dark in a night scene
  // at its first TET frame after frame; it comes up to the short instead, the least a long can be.
  float answers[kAeTypeCount] = {short_result.ideal_tet,
                                 long_result.frame_kept
                                     ? std::max(long_result.ideal_tet, short_result.ideal_tet)
                                     : long_result.ideal_tet};
  if (params.cache_previous_result) DampLoopReversals(hdr.frame_tet(), answers);
  float short_tet = shot_tet_range.Clamp(ae_helper::ApplyExposureCompensation(
      params.exposure_compensation, std::min(answers[kHdrShort], answers[kHdrLong])));
  float long_tet = shot_tet_range.Clamp(
      ae_helper::ApplyExposureCompensation(params.exposure_compensation, answers[kHdrLong]));

  // The unweighted and the short-metered fraction share one rendering at the long TET the scene
  // wants, before the user's compensation: which exposure gives way to the ratio rule is the
  // scene's choice, and the compensation then moves the pair as a whole. Rendered at the
  // compensated long, +1 stop clipped more of the long, handed the whole move to it, and the pair
  // came out darker than at 0.
  const MeteringMapReadView fraction_maps[] = {MeteringMapReadView(), metering_map_short_};
  float fractions[2];
  hdr.GetFractionsOfPixelsFromLongExposure(fraction_maps, config_.color_sat_params,
                                           shot_tet_range.Clamp(answers[kHdrLong]), fractions);
  results->pure_fraction_of_pixels_from_long_exposure = fractions[0];
  results->weighted_fraction_of_pixels_from_long_exposure = fractions[1];

  float max_hdr_ratio_for_shot = config_.max_hdr_ratio;
  const float flag_ratio = absl::GetFlag(FLAGS_max_hdr_ratio_override);
  const float candidate = flag_ratio > 0 ? flag_ratio : params.max_hdr_ratio_override;
  const bool clean_live_hdr = absl::GetFlag(FLAGS_clean_live_hdr);
  if (candidate > 0) {
    if (clean_live_hdr) {
      KELP_SAVE(log, "AE: Ignoring max_hdr_ratio override due to --clean_live_hdr flag.");
    } else {
      KELP_SAVE(log, "AE: Overriding max_hdr_ratio (%.3f)", candidate);
      max_hdr_ratio_for_shot = candidate;
    }
  }
  // A long TET from a plateau of its T value is a lower bound, not a measurement: when the pair
  // must come together, it gives way (as with no pixels from the long exposure) and the short
  // keeps the highlights, instead of being raised towards a long the statistics cannot judge.
  const float short_before_ratio = short_tet;
  EnforceMaxHdrRatio(
      max_hdr_ratio_for_shot,
      long_result.on_plateau ? 0.0f : results->weighted_fraction_of_pixels_from_long_exposure,
      &short_tet, &long_tet);
  // Each move rounds on its own: a long brought down to a short at the bottom of the range could
  // end a float step under it, a pair the entry refuses, and refuses again every next frame.
  short_tet = shot_tet_range.Clamp(short_tet);
  long_tet = shot_tet_range.Clamp(long_tet);
  // Nor is the short raised past the TET where highlights the statistics measured would clip:
  // the long gives way instead, as a white short frame ruins the merge. The limit moves with the
  // user's compensation like both answers did: held at the uncompensated limit, a pair brought
  // together at -1 stop came out as bright as at 0.
  const float short_limit = std::max(
      short_before_ratio, ae_helper::ApplyExposureCompensation(params.exposure_compensation,
                                                               short_result.highlight_limit_tet));
  if (short_tet > short_limit) {
    short_tet = short_limit;
    long_tet = std::min(long_tet, short_tet * max_hdr_ratio_for_shot);
  }

  bool use_live_hdr_overrides = false;
  if (params.short_tet_override > 0 && params.long_tet_override > 0) {
    if (clean_live_hdr) {
      KELP_SAVE(log, "AE: Ignoring short/long TET overrides due to --clean_live_hdr flag.");
    } else {
      ae_helper::ApplyLiveHdrOverrides(params.short_tet_override, params.long_tet_override,
                                       shot_tet_range, log, &short_tet, &long_tet);
      use_live_hdr_overrides = true;
    }
  }

  results->predicted_image_brightness =
      ComputePredictedImageBrightness(hdr, long_tet, long_result.log_scene_brightness,
                                      long_result.high_frequency_str, params.relighting_expected);

  const bool apply_nocturne_adjustments = ShouldUseNocturneTetHacking(params.ux_mode);
  if (!use_live_hdr_overrides && (params.night_factor > 0 || apply_nocturne_adjustments)) {
    const float old_short = short_tet, old_long = long_tet;
    AdjustAeForBrindle(short_result.log_scene_brightness, max_hdr_ratio_for_shot, shot_tet_range,
                       params.night_factor, &long_tet, &short_tet);
    KELP_SAVE(log,
              "AeHelper::FinalizeAe: AdjustAeForBrindle updated {short, long} TETs from {%g, %g} "
              "to {%g, %g}.",
              old_short, old_long, short_tet, long_tet);
    results->predicted_image_brightness =
        ComputePredictedImageBrightness(hdr, long_tet, long_result.log_scene_brightness,
                                        long_result.high_frequency_str, params.relighting_expected);
  }

  ApplyCommandLineOverrides(log, &short_tet, &long_tet);
  if (params.cache_previous_result) RememberReturnedShort(short_tet);
  short_result.final_tet = short_tet;
  long_result.final_tet = long_tet;
  return true;
}

// Reads metering_map_long_, so the result is meaningful only after ComputeInitialAeResult has run
// for the same image.
float AeHelper::ComputePredictedImageBrightness(const SplitHdrImage& hdr, float long_tet,
                                                float log_scene_brightness_from_long_ae,
                                                float high_frequency_str,
                                                bool relighting_expected) {
  return hdr.TetToAvgLdrValue(TValuePurpose::kForFlashDecision, kHdrLong, metering_map_long_,
                              config_.color_sat_params, long_tet, log_scene_brightness_from_long_ae,
                              high_frequency_str, relighting_expected);
}

// Lowers `shot_min_tet` by the underexposure allowed, but not below the device minimum: a minimum
// of 20 with an allowance of 2 becomes 10. It returns false only if the safe amount cannot be
// computed, and the minimum is then unchanged.
bool AeHelper::ApplyUnderexposure(const AeInput& input, bool safe_underexposure_allowed,
                                  float* shot_min_tet, AeResults* results) {
  const AeRawFrame& raw = *input.raw_frame();
  // An empty map stops the process, even if the caller disallows safe underexposure.
  CHECK(!raw.sgm_without_raw_vignetting.empty()) << "safe underexposure requires a valid SGM";
  LogSaver* log = config_.log_saver;
  const float desired_short = std::min(results->IdealTet(kHdrShort), results->IdealTet(kHdrLong));
  // Above 1 when the search wants a shorter exposure than the shot can reach: a minimum of 20
  // against a desired 10 gives 2. At 1 or below there is no gap to close, and the costly analysis
  // of the raw image is skipped.
  const float desired_underexposure = *shot_min_tet / desired_short;
  float safe = 1.0f;
  if (!safe_underexposure_allowed) {
    KELP_SAVE(log, "  safe underexposure:   (disallowed)");
  } else if (desired_underexposure <= 1) {
    KELP_SAVE(log, "  safe underexposure:   (unneeded)");
  } else if (raw.raw.channels() > 1) {
    // Raw data with more than one channel is not analysed, so the safe factor stays 1 and adds
    // nothing.
    KELP_SAVE(log, "  safe underexposure:   (unimplemented)");
  } else {
    if (!ComputeSafeUnderexposure(raw.raw, raw.sgm_without_raw_vignetting,
                                  raw.raw_metadata.bayer_pattern, raw.raw_metadata.wb.gains,
                                  raw.raw_metadata.white_level, config_.context, &safe)) {
      return false;
    }
    KELP_SAVE(log, "  safe underexposure:   %.3f", safe);
  }
  // Stored before UnderexposureAllowed() is called on the same object, and needed again below,
  // where dividing by it leaves the unsafe part for the log.
  results->safe_underexposure = safe;
  const float overall_underexposure_allowed = results->UnderexposureAllowed();
  // The unsafe part matters only if the safe one falls short: with 2 desired, a safe 1.5 is not
  // enough, while a safe 2.5 is.
  if (safe < std::max(desired_underexposure, 1.0f)) {
    KELP_SAVE(log, "  unsafe underexposure: %.3f", overall_underexposure_allowed / safe);
  } else {
    KELP_SAVE(log, "  unsafe underexposure: (unneeded)");
  }
  *shot_min_tet =
      std::max(*shot_min_tet / overall_underexposure_allowed, config_.device_tet_range.min_tet);
  KELP_SAVE(log, "  shot_min_tet:  %.3f (with underexposure)", *shot_min_tet);
  return true;
}

}  // namespace kelp
