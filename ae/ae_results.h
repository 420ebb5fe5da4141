// Results of one exposure run.
#pragma once

#include <limits>

#include "ae/ae_types.h"

namespace kelp {

struct AeModeResult {
  float ideal_tet = 0;                // TET that reaches the target T value.
  float final_tet = 0;                // TET after finalising.
  float target_avg_ldr = -1;          // Target T value from the exemplars.
  float confidence = -1;              // Best exemplar score.
  float log_scene_brightness = -999;  // Of the frame.
  float high_frequency_str = -1;      // Long type only.
  // ideal_tet is the smallest TET of a plateau of the T value: longer TETs change nothing the
  // statistics can measure, so it is a lower bound rather than a measured answer.
  bool on_plateau = false;
  // ideal_tet is the frame's own TET, kept because the target lies under a T value that nothing
  // the statistics measure lowers enough to meet it (AvgLdrValueToTet): no measured answer either.
  bool frame_kept = false;
  // Short type: the longest TET at which the highlights the statistics measured stay unclipped,
  // which limits ideal_tet and the HDR-ratio rule; positive infinity for the long type.
  float highlight_limit_tet = std::numeric_limits<float>::infinity();
};

struct AeResults {
  AeModeResult mode_result[kAeTypeCount];
  AeModeResult portrait_result;  // Never computed by this library.
  float predicted_image_brightness = -1;
  float pure_fraction_of_pixels_from_long_exposure = -1;
  float weighted_fraction_of_pixels_from_long_exposure = -1;
  float safe_underexposure = 1;

  float IdealTet(AeType type) const { return mode_result[type].ideal_tet; }
  float FinalTet(AeType type) const { return mode_result[type].final_tet; }
  // safe_underexposure times --unsafe_underexposure (read once per process).
  float UnderexposureAllowed() const;
};

}  // namespace kelp
