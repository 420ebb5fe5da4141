// The exposure engine on an ordinary processed YUV frame: the frame is resized to 80 pixels on its
// longest edge (a smaller frame is enlarged), converted to RGB, taken back to approximately linear
// values through the inverse of the camera tone curve, packed as an RGGB mosaic with white level
// 4095 and metered like a raw frame with unit white balance, no black level and a flat lens-shading
// map.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/log_saver.h"
#include "base/pixel_rect.h"
#include "image/image.h"
#include "image/yuv.h"
#include "image_metadata/face_info.h"
#include "tonemap/tonecurves.h"

namespace kelp::pocket {

struct ToneMapContrastCurve {
  std::vector<float> r, g, b;
};

struct AeFrameMetadata {
  float actual_analog_gain = 1;
  float applied_digital_gain = 1;
  float actual_exposure_time_ms = 0;
  float sensor_sensitivity = 0;
  NormalizedRect crop{0, 1, 0, 1};  // Faces and metering areas are cropped to this region.
  std::vector<NormalizedRect> faces;
  std::vector<NormalizedRect> metering_areas;
  ToneMapContrastCurve tone_map_contrast_curve;  // Carried, not read.

  float GetCaptureTet() const {
    return actual_exposure_time_ms * actual_analog_gain * applied_digital_gain;
  }
};

struct AeResult {
  float short_tet = 0;
  float long_tet = 0;

  bool IsValid() const { return short_tet > 0 && long_tet > 0; }
};

// {0, 0} after an error line when the frame cannot be metered.
AeResult ComputeLinearizedKelpAe(const Context& context, const AeFrameMetadata& metadata,
                                 YuvReadView yuv_input, float max_hdr_ratio,
                                 TimingSaver* timing_saver);

// 256 entries: the inverse punch curve of each 8-bit level, scaled to 0..4095.
const LookupTable1D<uint16_t, 8>* RawPipelinePunchCurveInverse8ToWhiteLevel();

namespace internal {

struct PreparedInputs {
  InterleavedImageU16 linear_image;
  std::vector<WeightedNormalizedRect> weighted_metering_areas;
  std::vector<FaceInfo> faces;
};

// Shrinks, converts and linearises the frame (as an RGGB mosaic with `pack_rggb`) and brings the
// faces and metering areas into the metered image.
bool PrepareInputs(const Context& context, bool pack_rggb, int downsample_longest_edge,
                   YuvReadView yuv_input, const AeFrameMetadata& metadata, PreparedInputs* result);

}  // namespace internal
}  // namespace kelp::pocket
