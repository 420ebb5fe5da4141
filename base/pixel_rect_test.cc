/*
 * Checks rectangle conversion, containment and cropping on values small enough to work out by
 * hand. Most comparisons are exact, which works because the chosen fractions are quarters and
 * halves that float holds exactly; the crop with tenths uses a tolerant comparison instead.
 */
#include "base/pixel_rect.h"

#include "gtest/gtest.h"

namespace kelp {
namespace {

TEST(PixelRectTest, FromNormalizedRectRoundsHalvesAwayFromZero) {
  const PixelRect r = PixelRect::FromNormalizedRect({0.25f, 0.75f, 0.0f, 1.0f}, Size{10, 10});
  // 0.25 * 10 = 2.5 rounds to 3 and 7.5 rounds to 8.
  EXPECT_TRUE(r.Equals({3, 8, 0, 10}));
  // No clamping: bounds outside the image stay outside.
  const PixelRect outside = PixelRect::FromNormalizedRect({-0.25f, 1.25f, 0.5f, 0.5f}, 10, 4);
  // -2.5 and 12.5 round outwards to -3 and 13. Both y bounds are 0.5 * 4 = 2, so the height is 0
  // and the rectangle is empty.
  EXPECT_TRUE(outside.Equals({-3, 13, 2, 2}));
  EXPECT_TRUE(outside.IsEmpty());
}

TEST(PixelRectTest, HalfOpenExtents) {
  const PixelRect r{2, 6, 1, 4};
  EXPECT_EQ(r.width(), 4);
  EXPECT_EQ(r.height(), 3);
  EXPECT_EQ(r.Area(), 12);
  EXPECT_TRUE(r.Contains(2, 1));
  // Column 6 is the exclusive bound and lies outside, yet a contained rectangle may share that
  // bound, as the next check shows.
  EXPECT_FALSE(r.Contains(6, 1));
  EXPECT_TRUE(r.Contains(PixelRect{3, 6, 1, 2}));
  EXPECT_FALSE(r.Contains(PixelRect{1, 6, 1, 2}));
  EXPECT_TRUE(r.Inflated(1).Equals({1, 7, 0, 5}));
  // From 4x3 to 2x1 both differences are 2, so each lower bound moves by 1.
  EXPECT_TRUE(r.CenterCropped(2, 1).Equals({3, 5, 2, 3}));
  EXPECT_TRUE(r.ShiftedBy(-2, 1).Equals({0, 4, 2, 5}));
}

TEST(NormalizedRectTest, MakeInvalidIsEmptyWithNegativeExtent) {
  const NormalizedRect r = NormalizedRect::MakeInvalid();
  EXPECT_EQ(r.width(), -1.0f);
  EXPECT_EQ(r.height(), -1.0f);
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_FALSE(r.Check());
}

TEST(NormalizedRectTest, CenterCropKeepsCentreWithoutClamping) {
  NormalizedRect full{0.0f, 1.0f, 0.0f, 1.0f};
  full.CenterCrop(0.5f, 0.5f);
  EXPECT_TRUE(full.Equals({0.25f, 0.75f, 0.25f, 0.75f}));

  NormalizedRect edge{0.8f, 1.0f, 0.0f, 1.0f};
  edge.CenterCrop(0.4f, 1.0f);
  // Growing the width from 0.2 to 0.4 moves the left bound by -0.1, which puts the right one at
  // 1.1, beyond the image.
  EXPECT_FLOAT_EQ(edge.x0, 0.7f);
  EXPECT_FLOAT_EQ(edge.x1, 1.1f);
  EXPECT_FLOAT_EQ(edge.y0, 0.0f);
  EXPECT_FLOAT_EQ(edge.y1, 1.0f);

  // A larger size grows the rectangle about its centre.
  const NormalizedRect grown =
      NormalizedRect({0.25f, 0.75f, 0.25f, 0.75f}).CenterCropped(1.0f, 1.0f);
  EXPECT_TRUE(grown.Equals({0.0f, 1.0f, 0.0f, 1.0f}));
}

TEST(NormalizedRectTest, PixelRoundTrip) {
  const NormalizedRect n = NormalizedRect::FromPixelRect(PixelRect{16, 48, 8, 24}, Size{64, 32});
  EXPECT_TRUE(n.Equals({0.25f, 0.75f, 0.25f, 0.75f}));
  EXPECT_TRUE(PixelRect::FromNormalizedRect(n, Size{64, 32}).Equals({16, 48, 8, 24}));
}

}  // namespace
}  // namespace kelp
