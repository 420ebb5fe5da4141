#include "image_metadata/spatial_gain_map.h"

#include "gtest/gtest.h"

namespace kelp {
namespace {

// Each cell and channel gets its own value, for example 1 + 1 + 10 = 12 at (1, 1, 0), so reads
// from a wrong place show up.
SpatialGainMap Ramp(int w, int h) {
  SpatialGainMap map(Size{w, h}, false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) map.gain_map()(x, y, c) = 1.0f + x + 10.0f * y + 100.0f * c;
    }
  }
  return map;
}

TEST(SpatialGainMapTest, InterpolatedReadsHitCellCentresAndClampAtEdges) {
  const SpatialGainMap map = Ramp(5, 3);
  EXPECT_EQ(map.InterpolatedReadRggb(0, 0, 2), 201.0f);
  EXPECT_EQ(map.InterpolatedReadRggb(1, 1, 0), 1.0f + 4 + 20);
  EXPECT_EQ(map.InterpolatedReadRggb(1.5f, 2.0f, 0), 1.0f + 4 + 20);
  // Half a step in x adds 0.5 and half a step in y adds 5, because the ramp is linear along both
  // axes.
  EXPECT_FLOAT_EQ(map.InterpolatedReadRggb(0.125f, 0.25f, 0), 1.0f + 0.5f + 5.0f);
  EXPECT_FLOAT_EQ(map.InterpolatedReadRgb(0, 0, 1), 151.0f);  // Mean of Gr and Gb.
  EXPECT_EQ(map.InterpolatedReadRgb(0, 0, 2), 301.0f);
  EXPECT_EQ(map.InterpolatedReadRgb(0, 0, 3), 0.0f);

  const SpatialGainMap single = Ramp(1, 1);
  EXPECT_EQ(single.InterpolatedReadRggb(0.7f, 0.3f, 1), 101.0f);
}

// Reads before the first cell centre, on either axis, are the edge cells' gains; the cell index
// used to be truncated towards 0 there, and the read extrapolated past the edge.
TEST(SpatialGainMapTest, PositionsBeforeTheFirstCellReadTheEdgeCells) {
  const SpatialGainMap map = Ramp(5, 3);
  struct Case {
    float fx, fy;
    float want;
  };
  const Case cases[] = {
      {-0.125f, 0, 1.0f},   // Half a cell to the left: used to read 0.5.
      {0, -0.25f, 1.0f},    // Half a cell above: used to read -4.
      {-0.125f, 1, 21.0f},  // Left of the last row's first cell.
      {1, -0.25f, 5.0f},    // Above the first row's last cell.
      {-2, -3, 1.0f},       // Far before both.
      {-0.125f, 0.25f, 6.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(map.InterpolatedReadRggb(c.fx, c.fy, 0), c.want) << c.fx << ", " << c.fy;
  }
}

TEST(SpatialGainMapTest, RadialMapsAndScaling) {
  // With exponent 2, f equals r2, which is 0.25 at each of the four centres.
  const SpatialGainMap radial = ParameterizedSpatialGainMap(Size{2, 2}, 2.0f, 2.0f);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_FLOAT_EQ(radial.gain_map()(x, y, 3), 1.25f);
  }
  const SpatialGainMap& flat = GetFlatSpatialGainMap();
  EXPECT_EQ(flat.width(), 5);
  EXPECT_EQ(flat.height(), 3);
  EXPECT_EQ(flat.gain_map()(4, 2, 0), 1.0f);

  SpatialGainMap map = Ramp(2, 2);
  // Taken before the scaling, so shared storage or a shared flag would show in the last two
  // checks.
  SpatialGainMap copy = map;
  AdjustRawVignetting({2.0f, 2.0f}, &map);
  EXPECT_TRUE(map.has_extra_vignetting_applied());
  EXPECT_FLOAT_EQ(map.gain_map()(1, 1, 0), 1.25f * 12.0f);
  EXPECT_EQ(copy.gain_map()(1, 1, 0), 12.0f);  // Copies own their gains.
  EXPECT_FALSE(copy.has_extra_vignetting_applied());
}

}  // namespace
}  // namespace kelp
