/*
 * Stores a coarse grid of gains for four channels and reads it at fractional positions, either per
 * raw channel or reduced to RGB. ParameterizedSpatialGainMap fills such a grid from a radial
 * falloff; AdjustRawVignetting multiplies one into an existing map through ForceScaleBy, which
 * also marks the map as adjusted.
 */
#include "image_metadata/spatial_gain_map.h"

#include <algorithm>
#include <cmath>

namespace kelp {

SpatialGainMap::SpatialGainMap(Size size, bool has_extra_vignetting_applied,
                               ImageSampleAllocator* allocator)
    : gain_map_(size.width, size.height, kNumChannels, allocator),
      has_extra_vignetting_applied_(has_extra_vignetting_applied) {}

SpatialGainMap::SpatialGainMap(const SpatialGainMap& other) { *this = other; }

SpatialGainMap& SpatialGainMap::operator=(const SpatialGainMap& other) {
  // Without this test, self-assignment would replace the gains before they are read.
  if (this == &other) return *this;
  // The copy gets new storage and is not given the source's allocator.
  gain_map_ = InterleavedImageF(other.width(), other.height(), kNumChannels);
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      for (int c = 0; c < kNumChannels; ++c) gain_map_(x, y, c) = other.gain_map_(x, y, c);
    }
  }
  has_extra_vignetting_applied_ = other.has_extra_vignetting_applied_;
  return *this;
}

// Positions 0 and 1 fall on the first and last cells. With 5 columns, fx = 0.4 gives u = 1.6,
// which mixes 0.4 of column 1 with 0.6 of column 2.
float SpatialGainMap::InterpolatedReadRggb(float fx, float fy, int ch) const {
  const float u = static_cast<float>(width() - 1) * fx;
  const float v = static_cast<float>(height() - 1) * fy;
  // The cell at or before the position, so that a position before the first cell reads that cell
  // alone: truncated towards 0, the index paired the first cell with the second and extrapolated.
  const int ux = static_cast<int>(std::floor(u));
  const int vy = static_cast<int>(std::floor(v));
  const float dx = u - static_cast<float>(ux);
  const float dy = v - static_cast<float>(vy);
  // Both indices are clamped while the weights keep summing to 1, so positions outside the grid
  // read the edge cell. For u = -0.4, ux is -1 and dx 0.6, but x0 and x1 are both 0. The map needs
  // at least one cell, as std::clamp requires an upper bound not below the lower.
  const int x0 = std::clamp(ux, 0, width() - 1);
  const int x1 = std::clamp(ux + 1, 0, width() - 1);
  const int y0 = std::clamp(vy, 0, height() - 1);
  const int y1 = std::clamp(vy + 1, 0, height() - 1);
  const InterleavedImageF& g = gain_map_;
  return (1 - dy) * ((1 - dx) * g(x0, y0, ch) + dx * g(x1, y0, ch)) +
         dy * ((1 - dx) * g(x0, y1, ch) + dx * g(x1, y1, ch));
}

float SpatialGainMap::InterpolatedReadRgb(float fx, float fy, int ch) const {
  switch (ch) {
    case 0:
      return InterpolatedReadRggb(fx, fy, 0);
    case 1:
      // Channels 1 and 2 are the two greens, averaged into one.
      return (InterpolatedReadRggb(fx, fy, 1) + InterpolatedReadRggb(fx, fy, 2)) / 2.0f;
    case 2:
      return InterpolatedReadRggb(fx, fy, 3);
  }
  return 0.0f;
}

// Walks this map's own size, so `other` must have at least as many rows and columns.
void SpatialGainMap::ForceScaleBy(const SpatialGainMap& other) {
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      for (int c = 0; c < kNumChannels; ++c) gain_map_(x, y, c) *= other.gain_map_(x, y, c);
    }
  }
  has_extra_vignetting_applied_ = true;
}

SpatialGainMap ParameterizedSpatialGainMap(Size size, float gain_at_corner,
                                           float falloff_exponent) {
  SpatialGainMap map(size, false);
  const float a = size.width / 2.0f;
  const float b = size.height / 2.0f;
  for (int sy = 0; sy < size.height; ++sy) {
    for (int sx = 0; sx < size.width; ++sx) {
      const float px = sx + 0.5f - a;
      const float py = sy + 0.5f - b;
      // Squared distance from the centre, scaled to reach 1 at the outer corner of the grid. For a
      // 4 x 2 map, cell (0, 0) gives (2.25 + 0.25) / (4 + 1) = 0.5.
      const float r2 = (px * px + py * py) / (a * a + b * b);
      // The exponent applies to the distance, so it is halved for the squared value. With r2 =
      // 0.5, exponent 2 and a corner gain of 3, f is 0.5 and the cell's gain is 2.
      const float f = std::pow(r2, falloff_exponent / 2.0f);
      for (int c = 0; c < SpatialGainMap::kNumChannels; ++c) {
        map.gain_map()(sx, sy, c) = f * gain_at_corner + (1.0f - f);
      }
    }
  }
  return map;
}

const SpatialGainMap& GetFlatSpatialGainMap() {
  // A corner gain of 1 makes the falloff cancel out, leaving a gain of 1 everywhere. The map is
  // never deleted, so the returned reference stays valid through program shutdown.
  static const SpatialGainMap* const flat =
      new SpatialGainMap(ParameterizedSpatialGainMap(Size{5, 3}, 1.0f, 1.0f));
  return *flat;
}

void AdjustRawVignetting(const RawVignetteParams& raw_vignette_params, SpatialGainMap* sgm) {
  // Building the falloff at the map's own size meets ForceScaleBy's size requirement. The gains
  // are multiplied in place, so a second call applies the falloff again.
  sgm->ForceScaleBy(ParameterizedSpatialGainMap(sgm->size(), raw_vignette_params.scale_at_corner,
                                                raw_vignette_params.falloff_exponent));
}

}  // namespace kelp
