/*
 * Derives the TET limits for the exposure computation and checks whether an image has a usable
 * shape. The shot range starts from the base frame's exposure time and gain; temporal binning,
 * flags and gain limits shape its top, and a last step lifts the maximum to the minimum where
 * needed. Limits that contradict each other by up to 1 % are reconciled silently, larger gaps with
 * a warning. Apart from flags and the log, results depend on the arguments alone.
 */
#include "ae/ae_helper_utils.h"

#include <algorithm>
#include <cmath>

#include "absl/flags/flag.h"
#include "ae/ae_flags.h"
#include "base/messages.h"

namespace kelp {

// A geometric mean that weights the time before binning twice: 10 and 80 ms give cbrt(10 x 10 x
// 80) = 20. If the second time is the shorter one the mean would drop below the first, so the
// first is returned.
float ComputeAeExposureTimeForTemporalBinning(float pre_binning_exposure_time_ms,
                                              float post_binning_exposure_time_ms) {
  const float pre = pre_binning_exposure_time_ms;
  return std::max(std::cbrt(pre * pre * post_binning_exposure_time_ms), pre);
}

namespace ae_helper {
namespace {

// Steps that keep the shot range usable: its maximum is raised to its minimum and to the device
// minimum, with a warning when the raise is more than 1 %.
void AdjustShotTetRange(float device_min_tet, float shot_min_tet, float* shot_max_tet,
                        LogSaver* log_saver) {
  if (shot_min_tet > *shot_max_tet) {
    // Decided before the assignment; afterwards the two values are equal and the test could not
    // succeed.
    const bool large = shot_min_tet > 1.01f * *shot_max_tet;
    *shot_max_tet = shot_min_tet;
    if (large) {
      KELP_WARNING(log_saver, "Raising shot_max_tet to %.7f; can't be below shot_min_tet (%.7f).",
                   *shot_max_tet, *shot_max_tet);
    }
  }
  if (*shot_max_tet < device_min_tet) {
    const bool large = device_min_tet > 1.01f * *shot_max_tet;
    *shot_max_tet = device_min_tet;
    if (large) {
      KELP_WARNING(log_saver, "Raising shot_max_tet to %.7f; can't be below device_min_tet (%.7f).",
                   device_min_tet, device_min_tet);
    }
  }
}

}  // namespace

// Both limits are inclusive: 128 x 32 passes and 132 x 32 does not. The side checks come first, so
// a zero side is rejected before a ratio is computed.
bool CheckDimensionsForAe(Size size) {
  return size.width >= 32 && size.height >= 32 && size.AspectRatio() <= 4.0f &&
         size.InverseAspectRatio() <= 4.0f;
}

// One stop is a factor of two: -1 halves the TET and 0 leaves it as it is.
float ApplyExposureCompensation(float exposure_compensation_stops, float tet) {
  return std::pow(2.0f, exposure_compensation_stops) * tet;
}

// Returns the larger maximum, so the search can reach every TET the shot range allows. With a
// device maximum of 100, a shot maximum of 100.5 is taken over silently and 102 with a warning.
float ComputeMaxTetForAeSearch(float shot_max_tet, float device_max_tet, LogSaver* log_saver) {
  if (shot_max_tet <= device_max_tet) return device_max_tet;
  if (shot_max_tet > 1.01f * device_max_tet) {
    KELP_WARNING(log_saver,
                 "Raising device_max_tet from %.7f to %.7f; can't be below shot_max_tet (%.7f) for "
                 "AE TET search.",
                 device_max_tet, shot_max_tet, shot_max_tet);
  }
  return shot_max_tet;
}

TetRange ComputeShotTetRange(const AeRawFrameMetadata& metadata, const TetRange& device_tet_range,
                             float max_post_capture_gain, float max_overall_gain,
                             bool unlimited_unsafe_underexposure, LogSaver* log_saver) {
  const float base_tet = metadata.exposure_time_ms * metadata.applied_gain;
  float shot_min_tet;
  if (device_tet_range.min_tet > base_tet || unlimited_unsafe_underexposure) {
    shot_min_tet = device_tet_range.min_tet;
    KELP_SAVE(log_saver, "  shot_min_tet:  %.3f (from device)", shot_min_tet);
  } else {
    shot_min_tet = base_tet;
    KELP_SAVE(log_saver, "  shot_min_tet:  %.3f (from base frame)", shot_min_tet);
  }

  const TemporalBinning& binning = metadata.temporal_binning;
  float exposure_time = metadata.exposure_time_ms;
  // The time per binned part is the total divided by the factor. Without a positive AE time the
  // total stands in for it: 40 ms at factor 4 gives cbrt(10 x 10 x 40), about 15.9 ms.
  if (binning.IsActive()) {
    exposure_time = ComputeAeExposureTimeForTemporalBinning(
        metadata.exposure_time_ms / binning.factor,
        binning.ae_exposure_time_ms > 0 ? binning.ae_exposure_time_ms : metadata.exposure_time_ms);
  }
  const float limit = absl::GetFlag(FLAGS_shot_range_max_exposure_time_ms);
  // Caps only the time used for the maximum; the minimum above keeps the uncapped base TET. A
  // limit of 0 or less means no cap.
  if (limit > 0) exposure_time = std::min(exposure_time, limit);

  float shot_max_tet;
  if (absl::GetFlag(FLAGS_unlimited_max_tet)) {
    shot_max_tet = 10000000.0f;
    KELP_SAVE(log_saver, "  shot_max_tet:  %.3f (from --unlimited_max_tet)", shot_max_tet);
  } else {
    // The post-capture gain multiplies the gain already applied, while the overall gain includes
    // it. At 10 ms with limits 4 and 16, an applied gain of 2 gives 80 against 160, and a gain of
    // 8 gives 320 against 160.
    const float post_capture = exposure_time * metadata.applied_gain * max_post_capture_gain;
    const float overall = exposure_time * max_overall_gain;
    shot_max_tet = std::min(post_capture, overall);
    KELP_SAVE(log_saver, "  shot_max_tet:  %.3f (from %s)", shot_max_tet,
              shot_max_tet == overall ? "max_overall_gain" : "max_post_capture_gain");
  }
  // A capped time can put the maximum below the minimum, for example 16 against a base TET of 20;
  // it is then raised to 20.
  AdjustShotTetRange(device_tet_range.min_tet, shot_min_tet, &shot_max_tet, log_saver);
  return {shot_min_tet, shot_max_tet};
}

void ApplyLiveHdrOverrides(float short_tet_override, float long_tet_override,
                           const TetRange& shot_tet_range, LogSaver* log_saver, float* short_tet,
                           float* long_tet) {
  *short_tet = short_tet_override;
  *long_tet = long_tet_override;
  KELP_SAVE(log_saver, "AE: Overriding short and long TETs (new values: short %.5g, long %.5g)",
            *short_tet, *long_tet);
  if (*short_tet > *long_tet) {
    KELP_WARNING(log_saver,
                 "AE: short_tet (%.5f) can not be > long_tet (%.5f); clamping short TET.",
                 *short_tet, *long_tet);
    *short_tet = *long_tet;
  }
  // The short is no longer above the long here, so testing the short also catches a long below the
  // minimum. With a minimum of 1, the pair 0.5 and 0.7 becomes 1 and 1, and 0.5 and 8 becomes 1
  // and 8.
  if (*short_tet < shot_tet_range.min_tet) {
    KELP_WARNING(log_saver, "AE: short TET override is below the minimum %.5f; clamping!",
                 shot_tet_range.min_tet);
    *short_tet = std::max(*short_tet, shot_tet_range.min_tet);
    *long_tet = std::max(*long_tet, shot_tet_range.min_tet);
  }
  // Unlike the minimum, the maximum is only reported: the overrides keep their values above it.
  if (*short_tet > shot_tet_range.max_tet) {
    KELP_WARNING(log_saver, "AE: short TET override is above the maximum %.5f!",
                 shot_tet_range.max_tet);
  }
  if (*long_tet > shot_tet_range.max_tet) {
    KELP_WARNING(log_saver, "AE: long TET override is above the maximum %.5f!",
                 shot_tet_range.max_tet);
  }
}

}  // namespace ae_helper
}  // namespace kelp
