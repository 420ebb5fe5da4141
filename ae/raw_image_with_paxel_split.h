// The first step from a camera frame or a statistics grid to the engine's scene estimate: a
// coarse grid of paxels, each split into the mean colour of its pixels brighter than the paxel
// mean (above) and of the others (below), in camera RGB, as floats.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "image/image.h"
#include "image_metadata/ae_stats_intel_ipu6.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw.h"

namespace kelp {

class RawImageWithPaxelSplit {
 public:
  struct RawImageMetadata {
    int white_level = 0;
    BayerPattern bayer_pattern = BayerPattern::kRGGB;
    float wb_gains_rggb[4] = {};
    // Top-left, top-right, bottom-left, bottom-right of a 2x2 Bayer quad.
    float black_levels_bayer[4] = {};
  };

  // A camera frame (RAW10, RAW16 or RGB16), black levels and gain map applied. `sgm` must not
  // be empty.
  RawImageWithPaxelSplit(const RawReadView& frame, const RawImageMetadata& metadata,
                         const SpatialGainMap& sgm, const Context& context);
  // A statistics grid, halved in each direction; no black level or gain map. The grid must have
  // been checked: 1 to 6912 blocks, at least 2 in each direction.
  explicit RawImageWithPaxelSplit(const AeStatsIntelIpu6& stats_intel_ipu6);

  // Splits each paxel of a dw x dh grid over the planar RGB image `src`.
  void RoughDownsampleWithPaxelSplit(PlanarReadViewF src, int dw, int dh);
  // Subtracts the RGB black levels and applies the gain map at each paxel centre.
  void ApplyBlsAndSgm(const float black_levels_rgb[3], const SpatialGainMap& sgm);
  // Per channel, the RMS over paxels of the fraction-weighted blend of the two halves.
  void RmsAverageValues(float* raw_rgb_out) const;

  int width() const { return above_.width(); }
  int height() const { return above_.height(); }
  float fraction_pixels_clipped() const { return fraction_pixels_clipped_; }
  const InterleavedImageF& above() const { return above_; }
  const InterleavedImageF& below() const { return below_; }
  const GrayImageU8& frac_above() const { return frac_above_; }
  int white_level() const { return white_level_; }

 private:
  float fraction_pixels_clipped_ = -1.0f;
  InterleavedImageF above_;
  InterleavedImageF below_;
  GrayImageU8 frac_above_;
  int white_level_ = 0;
};

// Averages the quads of a Bayer frame into a planar RGB image of dst_rgb's size, sampling at most
// two quad rows per output row; also returns the fraction of sampled quads that clip.
void ResampleBayerToRgb(const RawReadView& src_map, const BayerPattern& bayer_pattern,
                        uint16_t white_level, const Context& context, PlanarWriteViewF dst_rgb,
                        float* fraction_pixels_clipped_out);

// The RGB reading of the four black levels of a quad: the red and blue positions, and the mean of
// the two green ones.
void BayerToRgb(BayerPattern pattern, const float quad[4], float rgb[3]);

}  // namespace kelp
