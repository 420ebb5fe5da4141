/*
 * Turns linear radiance into what a camera would report at a given exposure time. SensorLevels
 * applies exposure and divides by the white-balance gains without clipping, leaving that to its
 * callers. SimulateNv12 builds its frame on those levels, while SimulateStatistics repeats the
 * same formula pixel by pixel, so a change to one formula must be made in both.
 */
#include "tools/camera_sim/camera_simulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelp::sim {
namespace {

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(255 * std::clamp(v, 0.0f, 1.0f))); }

}  // namespace

InterleavedImageF SensorLevels(InterleavedReadViewF scene, const CameraModel& camera,
                               float tet_ms) {
  float gains[3];
  camera.awb.GetWbGainsRgb(gains);
  InterleavedImageF levels(scene.width(), scene.height(), 3);
  for (int y = 0; y < scene.height(); ++y) {
    for (int x = 0; x < scene.width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        levels(x, y, c) = scene(x, y, c) * tet_ms * camera.exposure_scale / gains[c];
      }
    }
  }
  return levels;
}

std::unique_ptr<AeStatsIntelIpu6> SimulateStatistics(InterleavedReadViewF scene,
                                                     const CameraModel& camera, float tet_ms,
                                                     int grid_width, int grid_height) {
  auto stats = std::make_unique<AeStatsIntelIpu6>();
  // Blocks past the requested grid, and fields not set below, stay zero. grid_width x grid_height
  // must fit in grid_blocks.
  std::memset(stats.get(), 0, sizeof(*stats));
  stats->white_level = 255;
  stats->grid_width = grid_width;
  stats->grid_height = grid_height;
  // The sensor levels of SensorLevels, computed in place: a full-size copy of a large frame
  // would cost more than the sums.
  float gains[3];
  camera.awb.GetWbGainsRgb(gains);
  const int w = scene.width(), h = scene.height();
  for (int by = 0; by < grid_height; ++by) {
    for (int bx = 0; bx < grid_width; ++bx) {
      // Each block starts where the previous one ends: 10 pixels in 4 blocks split at 0, 2, 5, 7
      // and 10. With more blocks than pixels, the x0 + 1 floor keeps a block one pixel wide, so
      // neighbours share pixels and n below is not zero.
      const int x0 = bx * w / grid_width, x1 = std::max((bx + 1) * w / grid_width, x0 + 1);
      const int y0 = by * h / grid_height, y1 = std::max((by + 1) * h / grid_height, y0 + 1);
      double sum[3] = {0, 0, 0};
      bool clipped = false;
      for (int y = y0; y < std::min(y1, h); ++y) {
        for (int x = x0; x < std::min(x1, w); ++x) {
          for (int c = 0; c < 3; ++c) {
            const float level = scene(x, y, c) * tet_ms * camera.exposure_scale / gains[c];
            clipped |= level >= 1.0f;
            // Clips before averaging, as a sensor does: levels 3 and 0.2 average to 0.6, not 1.6.
            sum[c] += std::min(level, 1.0f);
          }
        }
      }
      const double n = double(std::min(x1, w) - x0) * (std::min(y1, h) - y0);
      const uint8_t g = Byte(static_cast<float>(sum[1] / n));
      // Positional initialiser in the order green, red, blue, green, sat; it must follow the field
      // order of the block struct.
      stats->grid_blocks[by * grid_width + bx] = {g, Byte(static_cast<float>(sum[0] / n)),
                                                  Byte(static_cast<float>(sum[2] / n)), g,
                                                  static_cast<uint8_t>(clipped ? 255 : 0)};
    }
  }
  return stats;
}

YuvImage SimulateNv12(InterleavedReadViewF scene, const CameraModel& camera, float tet_ms) {
  float gains[3];
  camera.awb.GetWbGainsRgb(gains);
  const InterleavedImageF levels = SensorLevels(scene, camera, tet_ms);
  const int w = scene.width(), h = scene.height();
  InterleavedImageF display(w, h, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The gain cancels the division in SensorLevels. For gains of at least 1, clamping only
        // here matches clipping at the sensor first, since a level past 1 stays past 1 once
        // multiplied.
        const float balanced = std::clamp(levels(x, y, c) * gains[c], 0.0f, 1.0f);
        display(x, y, c) = std::pow(balanced, 1 / 2.2f);
      }
    }
  }
  YuvImage yuv(w, h, YuvFormat::kNv12);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      yuv.luma_write_view()(x, y) =
          Byte(0.299f * display(x, y, 0) + 0.587f * display(x, y, 1) + 0.114f * display(x, y, 2));
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      float rgb[3] = {0, 0, 0};
      for (int c = 0; c < 3; ++c) {
        // k walks the 2 x 2 block row by row. The average is over tone-curved values, not linear
        // ones.
        for (int k = 0; k < 4; ++k) rgb[c] += 0.25f * display(2 * x + k % 2, 2 * y + k / 2, c);
      }
      const float cb = -0.168736f * rgb[0] - 0.331264f * rgb[1] + 0.5f * rgb[2];
      const float cr = 0.5f * rgb[0] - 0.418688f * rgb[1] - 0.081312f * rgb[2];
      // Each chroma row's weights sum to zero, so grey lands on 128 exactly. Pure blue reaches
      // 255.5, which Byte's clamp brings to 255.
      yuv.chroma_write_view()(x, y, 0) = Byte(cb + 128.0f / 255);
      yuv.chroma_write_view()(x, y, 1) = Byte(cr + 128.0f / 255);
    }
  }
  return yuv;
}

}  // namespace kelp::sim
