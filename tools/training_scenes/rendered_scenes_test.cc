#include "tools/training_scenes/rendered_scenes.h"

#include "gtest/gtest.h"

namespace kelp::training {
namespace {

TEST(ProjectedFaceRectTest, FollowsThePinholeCamera) {
  // Looking down +z with a 90 degree horizontal field of view on a 4:3 image: a head 2 m ahead
  // of radius 0.2 spans 0.05 of the width either side of the centre, 0.0667 of the height.
  NormalizedRect rect;
  ASSERT_TRUE(ProjectedFaceRect({0, 0, 0}, {0, 0, 1}, 90, 4.0 / 3, {0, 0, 2}, 0.2, &rect));
  EXPECT_NEAR(rect.x0, 0.45, 1e-6);
  EXPECT_NEAR(rect.x1, 0.55, 1e-6);
  EXPECT_NEAR(rect.y0, 0.5 - 0.2 / 3, 1e-6);
  EXPECT_NEAR(rect.y1, 0.5 + 0.2 / 3, 1e-6);
  // 1 m to the right and 0.5 m up: right of centre and above it (image y grows downwards).
  ASSERT_TRUE(ProjectedFaceRect({0, 0, 0}, {0, 0, 1}, 90, 4.0 / 3, {1, 0.5, 2}, 0.2, &rect));
  EXPECT_NEAR(0.5 * (rect.x0 + rect.x1), 0.75, 1e-6);
  EXPECT_NEAR(0.5 * (rect.y0 + rect.y1), 0.5 - 0.5 * 0.25 * 4.0 / 3, 1e-6);
  // Turning the camera towards +x moves the same head to the image's left.
  ASSERT_TRUE(ProjectedFaceRect({0, 0, 0}, {0.3, 0, 1}, 90, 4.0 / 3, {0, 0, 2}, 0.2, &rect));
  EXPECT_LT(rect.x1, 0.5);
  // Behind the camera, or partly outside the image: no face.
  EXPECT_FALSE(ProjectedFaceRect({0, 0, 0}, {0, 0, 1}, 90, 4.0 / 3, {0, 0, -2}, 0.2, &rect));
  EXPECT_FALSE(ProjectedFaceRect({0, 0, 0}, {0, 0, 1}, 90, 4.0 / 3, {1.95, 0, 2}, 0.2, &rect));
}

}  // namespace
}  // namespace kelp::training
