// What the exposure engine is told about a frame: faces and metering areas, the statistics'
// white balance and exposure, or a raw frame with its capture metadata.
#pragma once

#include <cstdint>
#include <vector>

#include "base/pixel_rect.h"
#include "image_metadata/awb_info.h"
#include "image_metadata/face_info.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw.h"

namespace kelp {

// Faces and metering areas, normalised to the metered image.
struct AeInputMetadata {
  std::vector<WeightedNormalizedRect> weighted_metering_areas;
  std::vector<FaceInfo> faces;
};

// Metadata accompanying a statistics grid.
struct AeStatsMetadata {
  AwbInfo wb = {};
  float current_tet = 0.0f;  // TET of the frame the statistics came from, in ms.
  AeInputMetadata input_metadata;
};

struct TemporalBinning {
  float ae_exposure_time_ms = 0.0f;
  int32_t factor = 1;

  bool IsActive() const { return ae_exposure_time_ms > 0 || factor >= 2; }
};

struct AeRawFrameMetadata {
  int32_t white_level = 0;
  float black_levels_bayer[4] = {};
  BayerPattern bayer_pattern = BayerPattern::kRGGB;
  AwbInfo wb = {};
  float exposure_time_ms = 0.0f;
  float applied_gain = 0.0f;
  TemporalBinning temporal_binning;

  float GetCurrentTet() const { return exposure_time_ms * applied_gain; }
  // Checks exposure time, gain, binning factor and white balance in that order; the first
  // failure prints its message and returns false.
  bool IsValid() const;
};

// A raw (or linearised) frame and everything needed to meter it. The views and gain maps are the
// caller's and must outlive the AeInput built from it.
struct AeRawFrame {
  RawReadView raw;
  SpatialGainMap sgm_with_raw_vignetting;
  SpatialGainMap sgm_without_raw_vignetting;
  AeInputMetadata input_metadata;
  AeRawFrameMetadata raw_metadata;
};

}  // namespace kelp
