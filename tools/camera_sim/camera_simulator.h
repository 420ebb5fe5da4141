// A simple camera for training and evaluating the exposure engine on linear HDR scenes.
//
// A scene is linear RGB radiance per pixel, each pixel one Bayer quad. At a total exposure time
// of t ms the sensor's level of channel c is
//   level_c = radiance_c x t x exposure_scale / wb_gain_c, clipped at 1 (the white level),
// so that the camera's white-balance gains make a grey scene neutral again; the green gain is
// the mean of the two greens. From these levels come:
// - the IPU6 statistics grid: the view cut into grid_width x grid_height blocks (integer bounds),
//   each block's mean level of every Bayer channel quantised to 8 bits (round(255 x mean), both
//   greens the same), white level 255, and sat = 255 when any pixel of the block clips in any
//   channel, else 0;
// - an NV12 frame: the white-balanced levels (level_c x wb_gain_c, clipped at 1) through the
//   camera tone curve v^(1 / 2.2), then full-range BT.601 YCbCr (Y = 0.299 R + 0.587 G +
//   0.114 B; Cb, Cr around 128), chroma averaged over each 2 x 2 block.
#pragma once

#include <memory>

#include "image/image.h"
#include "image/yuv.h"
#include "image_metadata/ae_stats_intel_ipu6.h"
#include "image_metadata/awb_info.h"

namespace kelp::sim {

struct CameraModel {
  AwbInfo awb = {{1, 1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, WhiteBalanceMethod::kVendor};
  // Level per unit radiance and millisecond before the white-balance response.
  float exposure_scale = 0.1f;
};

// Sensor level of every channel of every pixel at `tet_ms`, unclipped.
InterleavedImageF SensorLevels(InterleavedReadViewF scene, const CameraModel& camera, float tet_ms);

std::unique_ptr<AeStatsIntelIpu6> SimulateStatistics(InterleavedReadViewF scene,
                                                     const CameraModel& camera, float tet_ms,
                                                     int grid_width, int grid_height);

// Width and height even.
YuvImage SimulateNv12(InterleavedReadViewF scene, const CameraModel& camera, float tet_ms);

}  // namespace kelp::sim
