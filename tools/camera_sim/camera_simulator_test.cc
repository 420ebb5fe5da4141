#include "tools/camera_sim/camera_simulator.h"

#include "gtest/gtest.h"

namespace kelp::sim {
namespace {

CameraModel Camera() {
  CameraModel camera;
  camera.awb.gains[0] = 2.0f;
  camera.awb.gains[1] = camera.awb.gains[2] = 1.0f;
  camera.awb.gains[3] = 1.6f;
  camera.exposure_scale = 0.1f;
  return camera;
}

InterleavedImageF Flat(int w, int h, float radiance) {
  InterleavedImageF scene(w, h, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) scene(x, y, c) = radiance;
    }
  }
  return scene;
}

TEST(CameraSimulatorTest, FlatGreyGridMatchesTheHandComputation) {
  // Radiance 0.5 at 10 ms: levels 0.5 x 10 x 0.1 / gain = 0.25 (R), 0.5 (G), 0.3125 (B), so
  // 8-bit means of round(63.75) = 64, round(127.5) = 128 and round(79.6875) = 80, unclipped.
  const auto stats = SimulateStatistics(Flat(40, 30, 0.5f), Camera(), 10, 8, 6);
  EXPECT_EQ(stats->white_level, 255);
  EXPECT_EQ(stats->grid_width, 8);
  EXPECT_EQ(stats->grid_height, 6);
  for (int i = 0; i < 48; ++i) {
    const AeStatsGridBlockIntelIpu6& b = stats->grid_blocks[i];
    ASSERT_EQ(b.avg_r, 64);
    ASSERT_EQ(b.avg_gr, 128);
    ASSERT_EQ(b.avg_gb, 128);
    ASSERT_EQ(b.avg_b, 80);
    ASSERT_EQ(b.sat, 0);
  }
  // Four times the radiance clips green (level 2) and blue (1.25) but not red (1.0 clips too:
  // the white level itself counts as clipped).
  const auto bright = SimulateStatistics(Flat(40, 30, 2.0f), Camera(), 10, 8, 6);
  EXPECT_EQ(bright->grid_blocks[0].avg_gr, 255);
  EXPECT_EQ(bright->grid_blocks[0].avg_r, 255);
  EXPECT_EQ(bright->grid_blocks[0].sat, 255);
}

TEST(CameraSimulatorTest, BlocksAverageTheirOwnPixelsAndFlagOnlyTheirClips) {
  // Left half dark, one bright pixel in the top-right block.
  InterleavedImageF scene = Flat(8, 4, 0.2f);
  for (int y = 0; y < 4; ++y) {
    for (int x = 4; x < 8; ++x) {
      for (int c = 0; c < 3; ++c) scene(x, y, c) = 0.4f;
    }
  }
  for (int c = 0; c < 3; ++c) scene(7, 0, c) = 100.0f;
  const auto stats = SimulateStatistics(scene, Camera(), 10, 2, 2);
  // Green levels: 0.2 on the left; on the right 0.4, and in the top-right block one of eight
  // pixels at the clip (1): (7 x 0.4 + 1) / 8 = 0.475.
  EXPECT_EQ(stats->grid_blocks[0].avg_gr, 51);
  EXPECT_EQ(stats->grid_blocks[2].avg_gr, 51);
  EXPECT_EQ(stats->grid_blocks[1].avg_gr, 121);
  EXPECT_EQ(stats->grid_blocks[3].avg_gr, 102);
  EXPECT_EQ(stats->grid_blocks[1].sat, 255);
  EXPECT_EQ(stats->grid_blocks[0].sat + stats->grid_blocks[2].sat + stats->grid_blocks[3].sat, 0);
}

TEST(CameraSimulatorTest, Nv12OfGreyIsNeutral) {
  // White-balanced level 0.5 everywhere: Y = 255 x 0.5^(1/2.2) = 186.0, chroma 128.
  const YuvImage yuv = SimulateNv12(Flat(8, 6, 0.5f), Camera(), 10);
  EXPECT_EQ(yuv.luma_write_view()(3, 2), 186);
  EXPECT_EQ(yuv.chroma_write_view()(1, 1, 0), 128);
  EXPECT_EQ(yuv.chroma_write_view()(1, 1, 1), 128);
}

}  // namespace
}  // namespace kelp::sim
