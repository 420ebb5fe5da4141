/*
 * Decides whether a raw frame's capture metadata is fit for metering, giving the first failing
 * field its own error message.
 */
#include "ae/ae_metadata.h"

#include "base/messages.h"

namespace kelp {

bool AeRawFrameMetadata::IsValid() const {
  // Negated so that NaN fails too: it would get past a test for exposure_time_ms <= 0.
  if (!(exposure_time_ms > 0)) {
    KELP_ERROR(nullptr, "AeMetadata: invalid exposure time: %f", exposure_time_ms);
    return false;
  }
  if (!(applied_gain >= 1.0f)) {
    KELP_ERROR(nullptr, "AeMetadata: invalid applied gain: %f", applied_gain);
    return false;
  }
  if (!(temporal_binning.factor > 0)) {
    KELP_ERROR(nullptr, "AeMetadata: invalid temporal binning factor: %d", temporal_binning.factor);
    return false;
  }
  if (!wb.IsValid()) {
    KELP_ERROR(nullptr, "AeMetadata: invalid white balance");
    return false;
  }
  return true;
}

}  // namespace kelp
