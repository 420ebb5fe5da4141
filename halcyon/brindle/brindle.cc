/*
 * Brightens a short/long TET pair for dark scenes and, separately, decides from UX mode and flags
 * whether TET hacking applies. A brightness table gives the gain of the long TET, and the incoming
 * HDR ratio decides how far the short TET follows. The two functions do not call each other and
 * keep no state between calls.
 */
#include "halcyon/brindle/brindle.h"

#include <algorithm>
#include <cmath>

#include "absl/flags/flag.h"
#include "halcyon/brindle/brindle_flags.h"
#include "halcyon/brindle/smooth_key_value_map.h"

namespace kelp {
namespace {

// Scales the caller's max HDR ratio: a limit of 4 becomes 6.24.
constexpr float kHdrRatioBoostFactor = 1.56f;
// The short TET reaches the ratio limit fully at an HDR ratio of 10.3.
constexpr float kFullShortReductionRatioSpan = 9.3f;

struct BrindleTuningOptions {
  // Extra stops for the long TET by log scene brightness, flat beyond -9 and 0.
  SmoothKeyValueMap<float> additional_brightness_stops_from_log_sb{{
      {-9.0f, 2.0f},
      {-8.0f, 1.6f},
      {-7.5f, 1.2f},
      {-7.0f, 1.14f},
      {-6.0f, 1.1f},
      {-5.0f, 0.86f},
      {-4.0f, 0.62f},
      {-3.0f, 0.42f},
      {-2.0f, 0.26f},
      {-1.0f, 0.1f},
      {0.0f, 0.0f},
  }};
};

}  // namespace

void AdjustAeForBrindle(float log_scene_brightness, float max_hdr_ratio, TetRange tet_range,
                        float night_factor, float* long_desired_tet, float* short_desired_tet) {
  const BrindleTuningOptions tuning;
  // Must precede the copies below: it keeps the ratio at 1 or more, and the night blend then
  // starts from the lowered short TET. Both TETs must be positive, since the ratio divides by the
  // short one.
  if (*short_desired_tet > *long_desired_tet) *short_desired_tet = *long_desired_tet;
  const float unadjusted_short = *short_desired_tet;
  const float unadjusted_long = *long_desired_tet;

  const float ratio = unadjusted_long / unadjusted_short;
  const float max_hdr_ratio_adjusted = std::max(ratio, max_hdr_ratio * kHdrRatioBoostFactor);

  // Stops become a gain: -8.5 interpolates to 1.8 stops, about 3.5x.
  const float factor_for_long_tet =
      std::pow(2.0f, tuning.additional_brightness_stops_from_log_sb.Get(log_scene_brightness));
  float long_tet = tet_range.Clamp(unadjusted_long * factor_for_long_tet);

  const float min_allowable_short_tet = long_tet / max_hdr_ratio_adjusted;
  // Ratio 1 gives t = 0 and keeps the short TET; ratio 5.65 gives 0.5.
  const float t = std::clamp((ratio - 1.0f) / kFullShortReductionRatioSpan, 0.0f, 1.0f);
  float short_tet = t * min_allowable_short_tet + (1.0f - t) * unadjusted_short;

  // Zero or a negative night factor, such as the -1 the host adapter passes, means full strength,
  // not no adjustment.
  const float e = night_factor > 0 ? night_factor : 1.0f;
  // The table never lowers the long TET, but the range clamp can, so min keeps short from passing
  // it.
  short_tet = (1.0f - e) * unadjusted_short + e * std::min(long_tet, short_tet);
  long_tet = (1.0f - e) * unadjusted_long + e * long_tet;

  *long_desired_tet = tet_range.Clamp(long_tet);
  *short_desired_tet = tet_range.Clamp(short_tet);
}

bool ShouldUseNocturneTetHacking(UxMode ux_mode) {
  if (ux_mode == UxMode::kSeeInTheDark && !absl::GetFlag(FLAGS_disable_nocturne_tet_hacking)) {
    return true;
  }
  // Also reached in see-in-the-dark mode when the disable flag is set, so force wins if both are
  // set.
  return absl::GetFlag(FLAGS_force_nocturne_tet_hacking);
}

}  // namespace kelp
