// Lens-shading gain maps: a coarse grid of per-cell gains for the Bayer colours R, Gr, Gb, B.
#pragma once

#include "base/size.h"
#include "image/image.h"

namespace kelp {

struct RawVignetteParams {
  float scale_at_corner = 1.0f;  // The gain at the image corners.
  float falloff_exponent = 1.0f;
  bool IsIdentity() const { return scale_at_corner == 1.0f; }
};

class SpatialGainMap {
 public:
  static constexpr int kNumChannels = 4;

  SpatialGainMap() = default;
  // Uninitialised gains for size.width x size.height cells.
  SpatialGainMap(Size size, bool has_extra_vignetting_applied,
                 ImageSampleAllocator* allocator = nullptr);
  SpatialGainMap(const SpatialGainMap& other);
  SpatialGainMap& operator=(const SpatialGainMap& other);
  SpatialGainMap(SpatialGainMap&&) = default;
  SpatialGainMap& operator=(SpatialGainMap&&) = default;

  bool empty() const { return gain_map_.num_samples() <= 0; }
  Size size() const { return {width(), height()}; }
  int width() const { return gain_map_.width(); }
  int height() const { return gain_map_.height(); }
  int channels() const { return gain_map_.channels(); }
  const InterleavedImageF& gain_map() const { return gain_map_; }
  InterleavedImageF& gain_map() { return gain_map_; }
  bool has_extra_vignetting_applied() const { return has_extra_vignetting_applied_; }

  // Bilinear read of Bayer channel `ch` at (fx, fy): 0 is the centre of the first cell, 1 the
  // centre of the last; positions beyond read the edge cells.
  float InterpolatedReadRggb(float fx, float fy, int ch) const;
  // ch 0: R, 1: mean of Gr and Gb, 2: B; 0 for anything else.
  float InterpolatedReadRgb(float fx, float fy, int ch) const;

  // Multiplies every gain by `other`'s gain at the same cell (same size) and marks the map.
  void ForceScaleBy(const SpatialGainMap& other);

 private:
  InterleavedImageF gain_map_;
  bool has_extra_vignetting_applied_ = false;
};

// A radial falloff: each gain is f * gain_at_corner + (1 - f) with f = r2^(exponent / 2), r2 the
// squared cell-centre radius normalised to 1 at the corners.
SpatialGainMap ParameterizedSpatialGainMap(Size size, float gain_at_corner, float falloff_exponent);

// A 5 x 3 map of unit gains, shared by the process.
const SpatialGainMap& GetFlatSpatialGainMap();

// Multiplies the radial falloff of `raw_vignette_params` into `sgm`.
void AdjustRawVignetting(const RawVignetteParams& raw_vignette_params, SpatialGainMap* sgm);

}  // namespace kelp
