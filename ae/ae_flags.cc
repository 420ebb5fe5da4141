/*
 * Defines the flags that ae_flags.h declares, with their defaults; the engine reads them through
 * absl::GetFlag. For the numeric overrides and the exposure time limit, 0 means that the flag is
 * off.
 */
#include "ae/ae_flags.h"

#include "absl/flags/flag.h"

// Finalisation of the TETs.
ABSL_FLAG(bool, clean_live_hdr, false,
          "When reprocessing shots, ignore all Live HDR overrides, including manual short/long "
          "TETs, max_hdr_ratio, and touch_weight_scale.");
// AeHelper::Run reads this for re-exposure and hands it to the computation of the shot range.
ABSL_FLAG(bool, unlimited_unsafe_underexposure, false,
          "Allow unlimited (unsafe) underexposure.  This allows AE to expose the final image "
          "arbitrarily less than the safe amount (based on the base frame TET and "
          "safe_underexposure).  This will give more visibility into what AE would ideally do to "
          "the shot, but it sometimes causes highlights to turn pink.");
// Wins over the ratio in AeHelperParams, but --clean_live_hdr switches off both.
ABSL_FLAG(float, max_hdr_ratio_override, 0,
          "If positive, overrides the max HDR ratio. Note that setting this flag also overrides "
          "LiveHdrMetadata::max_hdr_ratio_override.");
// Applied as the last step of finalisation, after clamping, so the value may lie outside the shot
// range.
ABSL_FLAG(float, short_tet_override, 0,
          "If positive, overrides the computed AE short TET. Note that setting this flag also "
          "overrides LiveHdrMetadata::manual_short_tet_override.");
// Applied after the short override. With a short of 50 and a long of 20, both end at 20, even if
// the 50 came from its flag.
ABSL_FLAG(float, long_tet_override, 0,
          "If positive, overrides the computed AE long TET. It's invalid for the long TET to be "
          "smaller than the short TET, so the short TET will be set to the long TET if necessary. "
          "Note that setting this flag also overrides LiveHdrMetadata::manual_long_tet_override.");

// Shot range for re-exposure.
ABSL_FLAG(bool, unlimited_max_tet, false,
          "Allow an unlimited max_tet in kelp AE.  This disregards max_overall_gain and "
          "max_post_capture_gain, but note that max_hdr_ratio is still enforced.");
// In milliseconds of exposure time, not a TET, which also contains the gain.
ABSL_FLAG(float, shot_range_max_exposure_time_ms, 0,
          "If > 0, limits the exposure time used for AE max TET computation to this value, in ms.");

// Exemplar scoring.
ABSL_FLAG(float, ae_smoothness, 1.0,
          "Adjusts smoothness of AE scoring (and as a result, temporal smoothness of AE).  A value "
          "> 1 will make AE more smooth but less accurate.  A value < 1 is not recommended.");

// Underexposure allowed on top of the safe amount.
ABSL_FLAG(float, unsafe_underexposure, 1.1,
          "Additional underexposure allowed, beyond what's known to be safe. This introduces the "
          "possibility of making clipped highlights become dimmed or tinted. However, the default "
          "is tuned conservatively to not produce noticeable artifacts.");
