// Command-line flags of the exposure engine. They are registered when the library is loaded and
// read where they are used; a host that never parses flags gets the defaults.
#pragma once

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, clean_live_hdr);
ABSL_DECLARE_FLAG(bool, unlimited_unsafe_underexposure);
ABSL_DECLARE_FLAG(float, max_hdr_ratio_override);
ABSL_DECLARE_FLAG(float, short_tet_override);
ABSL_DECLARE_FLAG(float, long_tet_override);
ABSL_DECLARE_FLAG(bool, unlimited_max_tet);
ABSL_DECLARE_FLAG(float, shot_range_max_exposure_time_ms);
ABSL_DECLARE_FLAG(float, ae_smoothness);
ABSL_DECLARE_FLAG(float, unsafe_underexposure);
