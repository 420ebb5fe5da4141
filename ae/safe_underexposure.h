// How far a re-exposure may darken a raw frame without clipped highlights turning into visible
// grey or tinted areas.
#pragma once

#include "base/context.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw.h"

namespace kelp {

// The smallest gain (lens shading times white balance) that any 16x16 tile with clipped pixels
// of a Bayer channel receives, at least 1; +infinity when nothing clips. `raw` is a
// single-channel RAW16 or packed RAW10 mosaic. False, after an error line, when the counting
// kernel refused the mosaic.
bool ComputeSafeUnderexposure(const RawReadView& raw, const SpatialGainMap& sgm,
                              BayerPattern bayer_pattern, const float wb_gains[4], int white_level,
                              const Context& context, float* safe_underexposure);

}  // namespace kelp
