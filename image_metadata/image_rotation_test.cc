/*
 * Pins the rectangle mapping for each rotation and for the invalid value, then the conversion of
 * faces to rectangles in landscape and portrait images. Expected values are worked out by hand,
 * and the face cases reuse the mapping checked by the first test.
 */
#include "image_metadata/image_rotation.h"

#include "base/testing/captured_stderr.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

TEST(ImageRotationTest, RectanglesFollowEveryRotation) {
  // Unequal margins on all sides keep any two rotations from giving the same rectangle.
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
  // The capture starts just before the call, since the comparison below is with the entire
  // captured text.
  kelp::CaptureStderr();
  EXPECT_TRUE(RotateNormalizedRect(r, ImageRotation::kInvalid).Equals(r));
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "WARNING: RotateNormalizedRect: Unknown image rotation, assuming no rotation "
            "necessary.\n");
}

TEST(ImageRotationTest, FacesBecomeSquaresOfTheLongerSide) {
  FaceInfo face;
  face.pos_x = 0.5f;
  face.pos_y = 0.5f;
  face.size = 0.2f;
  // Width is the longer side here, so half of size applies to x unchanged, while y gets 0.1 * 400
  // / 300 = 0.1333.
  const NormalizedRect r = FaceInfoToNormalizedRect(face, 400, 300, false, ImageRotation::kNone);
  EXPECT_FLOAT_EQ(r.x0, 0.4f);
  EXPECT_FLOAT_EQ(r.x1, 0.6f);
  EXPECT_NEAR(r.y0, 0.3667f, 1e-4f);
  EXPECT_NEAR(r.y1, 0.6333f, 1e-4f);

  face.pos_x = 0.95f;
  // In portrait the correction moves to x: the edges are 0.8167 and 1.0833, the second clamps to
  // 1, and the flip gives 0 and 0.1833.
  const NormalizedRect clamped =
      FaceInfoToNormalizedRect(face, 300, 400, true, ImageRotation::kFlipHorizontal);
  EXPECT_FLOAT_EQ(clamped.x0, 0.0f);  // 1 - clamp(0.95 + 0.1333)
  EXPECT_NEAR(clamped.x1, 1.0f - (0.95f - 0.2f * 400 / 300 / 2), 1e-6f);
}

}  // namespace
}  // namespace kelp
