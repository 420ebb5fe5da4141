/*
 * Counts clipped pixels per 16x16 tile and quad position with a Halide kernel chosen by the raw
 * layout, then looks for the smallest total gain among the tiles that clip. The kernel's counts
 * are indexed by position in the quad while the gains are indexed by colour channel, so
 * QuadPositions links the two.
 */
#include "ae/safe_underexposure.h"

#include <algorithm>
#include <limits>

#include "CountClippedPixelsRaw10Halide.h"
#include "CountClippedPixelsRaw16Halide.h"
#include "base/messages.h"
#include "base/trace.h"
#include "image_raw/halide_utils.h"

namespace kelp {
namespace {

// For each channel in R, Gr, Gb, B order, its position in the 2x2 quad.
void QuadPositions(BayerPattern pattern, int positions[4]) {
  // In GRBG, for example, red sits at position 1 and the green of its row at 0, hence {1, 0, 3,
  // 2}.
  static constexpr int kRggb[4] = {0, 1, 2, 3}, kBggr[4] = {3, 2, 1, 0}, kGrbg[4] = {1, 0, 3, 2},
                       kGbrg[4] = {2, 3, 0, 1};
  const int* p = pattern == BayerPattern::kBGGR   ? kBggr
                 : pattern == BayerPattern::kGRBG ? kGrbg
                 : pattern == BayerPattern::kGBRG ? kGbrg
                                                  : kRggb;
  std::copy(p, p + 4, positions);
}

}  // namespace

bool ComputeSafeUnderexposure(const RawReadView& raw, const SpatialGainMap& sgm,
                              BayerPattern bayer_pattern, const float wb_gains[4], int white_level,
                              const Context& context, float* safe_underexposure) {
  ScopedTrace trace("ComputeSafeUnderexposure");
  // Rounding up keeps a partial last tile: a width of 100 gives 7 tiles.
  const int tiles_x = (raw.width() + 15) / 16;
  const int tiles_y = (raw.height() + 15) / 16;
  Halide::Runtime::Buffer<int16_t> counts(tiles_x, tiles_y, 4);
  auto input = RawImageToHalideBuffer(raw);
  // Without the clamp the cast would wrap, turning 65536 into 0.
  const uint16_t level = static_cast<uint16_t>(std::clamp(white_level, 0, 65535));
  const int status = raw.layout() == RawBufferLayout::kRaw10
                         ? CountClippedPixelsRaw10Halide(&context, input, level, counts)
                         : CountClippedPixelsRaw16Halide(&context, input, level, counts);
  // The output is left unwritten on this path.
  if (status != 0) {
    KELP_ERROR(nullptr, "clipped-pixel counting failed");
    return false;
  }

  int positions[4];
  QuadPositions(bayer_pattern, positions);
  float minimum = std::numeric_limits<float>::infinity();
  for (int channel = 0; channel < 4; ++channel) {
    for (int ty = 0; ty < tiles_y; ++ty) {
      for (int tx = 0; tx < tiles_x; ++tx) {
        // One clipped pixel is enough for a tile to count.
        if (counts(tx, ty, positions[channel]) == 0) continue;
        const float x0 = std::min(1.0f, static_cast<float>(tx) / tiles_x);
        const float x1 = std::min(1.0f, static_cast<float>(tx + 1) / tiles_x);
        const float y0 = std::min(1.0f, static_cast<float>(ty) / tiles_y);
        const float y1 = std::min(1.0f, static_cast<float>(ty + 1) / tiles_y);
        // The lowest corner reading stands for the whole tile, which errs towards less darkening.
        const float gain = std::min(
            {sgm.InterpolatedReadRggb(x0, y0, channel), sgm.InterpolatedReadRggb(x1, y0, channel),
             sgm.InterpolatedReadRggb(x0, y1, channel), sgm.InterpolatedReadRggb(x1, y1, channel)});
        // A shading gain of 1.5 and a white balance gain of 2 give 3.
        minimum = std::min(minimum, gain * wb_gains[channel]);
      }
    }
  }
  *safe_underexposure = std::max(minimum, 1.0f);
  return true;
}

}  // namespace kelp
