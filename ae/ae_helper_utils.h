// Helpers that derive and police the TET intervals of the engine: the shot range for
// re-exposure, the search range, exposure compensation and manual overrides.
#pragma once

#include "ae/ae_metadata.h"
#include "ae/tet_range.h"
#include "base/log_saver.h"
#include "base/size.h"

namespace kelp {

// max(cbrt(pre^2 * post), pre): the exposure time a temporally binned frame meters like.
float ComputeAeExposureTimeForTemporalBinning(float pre_binning_exposure_time_ms,
                                              float post_binning_exposure_time_ms);

namespace ae_helper {

// At least 32 x 32 and an aspect ratio of at most 4 either way.
bool CheckDimensionsForAe(Size size);

// 2^stops * tet.
float ApplyExposureCompensation(float exposure_compensation_stops, float tet);

// The upper bound of the TET search: the device maximum, raised to the shot maximum when that is
// higher (with a warning when it is more than 1 % higher).
float ComputeMaxTetForAeSearch(float shot_max_tet, float device_max_tet, LogSaver* log_saver);

// The TETs a re-exposure of the raw frame may use.
TetRange ComputeShotTetRange(const AeRawFrameMetadata& metadata, const TetRange& device_tet_range,
                             float max_post_capture_gain, float max_overall_gain,
                             bool unlimited_unsafe_underexposure, LogSaver* log_saver);

// Replaces both TETs by the host's overrides, keeping short <= long and short above the shot
// range's minimum; overrides above the maximum are only warned about.
void ApplyLiveHdrOverrides(float short_tet_override, float long_tet_override,
                           const TetRange& shot_tet_range, LogSaver* log_saver, float* short_tet,
                           float* long_tet);

}  // namespace ae_helper
}  // namespace kelp
