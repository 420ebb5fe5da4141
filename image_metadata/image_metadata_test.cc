/*
 * Exercises gain maps and rectangle rotations with hand-computed values. The gain-map tests fill a
 * grid with a ramp that encodes cell and channel in its digits, so a wrong read shows which cell
 * it came from. The rotation tests send one asymmetric rectangle through the mapping, then build
 * face squares whose normalised sides depend on the aspect ratio.
 */
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image_metadata/image_rotation.h"
#include "image_metadata/spatial_gain_map.h"

namespace kelp {
namespace {

// For small maps the hundreds digit is the channel, the tens digit y and the ones digit x + 1:
// cell (4, 2) of channel 0 holds 25.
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
  // u = 4 * 1.5 = 6 and v = 2 * 2 = 4 lie past the last cell (4, 2), so all four neighbours clamp
  // to it.
  EXPECT_EQ(map.InterpolatedReadRggb(1.5f, 2.0f, 0), 1.0f + 4 + 20);
  // u = 4 * 0.125 and v = 2 * 0.25 are both 0.5, an even blend of cells (0, 0) to (1, 1).
  EXPECT_FLOAT_EQ(map.InterpolatedReadRggb(0.125f, 0.25f, 0), 1.0f + 0.5f + 5.0f);
  EXPECT_FLOAT_EQ(map.InterpolatedReadRgb(0, 0, 1), 151.0f);  // Mean of Gr and Gb.
  EXPECT_EQ(map.InterpolatedReadRgb(0, 0, 2), 301.0f);
  EXPECT_EQ(map.InterpolatedReadRgb(0, 0, 3), 0.0f);

  const SpatialGainMap single = Ramp(1, 1);
  // One cell leaves no distance to interpolate over: width - 1 is 0, so any position reads that
  // cell.
  EXPECT_EQ(single.InterpolatedReadRggb(0.7f, 0.3f, 1), 101.0f);
}

TEST(SpatialGainMapTest, RadialMapsAndScaling) {
  // All four centres are (0.5, 0.5) from the middle: r2 = 0.5 / 2 = 0.25, exponent 2 keeps f =
  // 0.25, and the gain is 0.25 * 2 + 0.75 = 1.25.
  const SpatialGainMap radial = ParameterizedSpatialGainMap(Size{2, 2}, 2.0f, 2.0f);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_FLOAT_EQ(radial.gain_map()(x, y, 3), 1.25f);
  }
  const SpatialGainMap& flat = GetFlatSpatialGainMap();
  EXPECT_EQ(flat.width(), 5);
  EXPECT_EQ(flat.height(), 3);
  EXPECT_EQ(flat.gain_map()(4, 2, 0), 1.0f);

  SpatialGainMap map = Ramp(2, 2);
  SpatialGainMap copy = map;
  AdjustRawVignetting({2.0f, 2.0f}, &map);
  EXPECT_TRUE(map.has_extra_vignetting_applied());
  EXPECT_FLOAT_EQ(map.gain_map()(1, 1, 0), 1.25f * 12.0f);
  EXPECT_EQ(copy.gain_map()(1, 1, 0), 12.0f);  // Copies own their gains.
  EXPECT_FALSE(copy.has_extra_vignetting_applied());
}

TEST(ImageRotationTest, RectanglesFollowEveryRotation) {
  // The four margins differ, so a swapped axis or an unmirrored edge changes the result.
  const NormalizedRect r{0.1f, 0.3f, 0.2f, 0.6f};
  struct Case {
    ImageRotation rotation;
    NormalizedRect want;
  };
  const Case cases[] = {
      {ImageRotation::kNone, {0.1f, 0.3f, 0.2f, 0.6f}},
      {ImageRotation::kFlipHorizontal, {0.7f, 0.9f, 0.2f, 0.6f}},
      {ImageRotation::kRotate180, {0.7f, 0.9f, 0.4f, 0.8f}},
      {ImageRotation::kFlipVertical, {0.1f, 0.3f, 0.4f, 0.8f}},
      {ImageRotation::kTranspose, {0.2f, 0.6f, 0.1f, 0.3f}},
      {ImageRotation::kRotateCw, {0.4f, 0.8f, 0.1f, 0.3f}},
      {ImageRotation::kTranspose180, {0.4f, 0.8f, 0.7f, 0.9f}},
      {ImageRotation::kRotateCcw, {0.2f, 0.6f, 0.7f, 0.9f}},
  };
  for (const Case& c : cases) {
    const NormalizedRect got = RotateNormalizedRect(r, c.rotation);
    EXPECT_FLOAT_EQ(got.x0, c.want.x0) << int(c.rotation);
    EXPECT_FLOAT_EQ(got.x1, c.want.x1) << int(c.rotation);
    EXPECT_FLOAT_EQ(got.y0, c.want.y0) << int(c.rotation);
    EXPECT_FLOAT_EQ(got.y1, c.want.y1) << int(c.rotation);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(RotateNormalizedRect(r, ImageRotation::kInvalid).Equals(r));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: RotateNormalizedRect: Unknown image rotation, assuming no rotation "
            "necessary.\n");
}

TEST(ImageRotationTest, FacesBecomeSquaresOfTheLongerSide) {
  FaceInfo face;
  face.pos_x = 0.5f;
  face.pos_y = 0.5f;
  face.size = 0.2f;
  // The square is 0.2 * 400 = 80 pixels, which is 80 / 300 = 0.267 of the height, or 0.1333 either
  // side of the centre.
  const NormalizedRect r = FaceInfoToNormalizedRect(face, 400, 300, false, ImageRotation::kNone);
  EXPECT_FLOAT_EQ(r.x0, 0.4f);
  EXPECT_FLOAT_EQ(r.x1, 0.6f);
  EXPECT_NEAR(r.y0, 0.3667f, 1e-4f);
  EXPECT_NEAR(r.y1, 0.6333f, 1e-4f);

  // Moves the right edge to 1.0833, outside the image, so that clamping has an effect.
  face.pos_x = 0.95f;
  const NormalizedRect clamped =
      FaceInfoToNormalizedRect(face, 300, 400, true, ImageRotation::kFlipHorizontal);
  EXPECT_FLOAT_EQ(clamped.x0, 0.0f);  // 1 - clamp(0.95 + 0.1333)
  EXPECT_NEAR(clamped.x1, 1.0f - (0.95f - 0.2f * 400 / 300 / 2), 1e-6f);
}

}  // namespace
}  // namespace kelp
