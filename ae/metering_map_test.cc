/*
 * Checks the metering map stages against values worked out separately: the centre-weighted
 * profile, the reuse of plain maps, area and face weighting, and the move into crop coordinates,
 * with short checks of value smoothing and of the records built from host rectangles. Results of
 * ComputeMeteringMap are compared after normalisation, while the single stages run on maps
 * prepared with InitMeteringMap. Kept plain maps outlive a test, so tests in one process share
 * them.
 */
#include "ae/metering_map.h"

#include <cmath>
#include <vector>

#include "ae/smooth_values.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

// The short centre-weighted profile before normalisation, straight from its definition.
float ShortProfile(int x, int y, int w, int h) {
  const float cx = w / 2.0f - 0.5f, cy = h / 2.0f - 0.5f;
  const float dx = 1.0f / (w / 2.0f), dy = 1.0f / (h / 2.0f);
  const float max_dist = std::sqrt(cx * dx * cx * dx + cy * dy * cy * dy);
  const float r =
      std::sqrt(((x - cx) * dx) * ((x - cx) * dx) + ((y - cy) * dy) * ((y - cy) * dy)) / max_dist;
  // The radii and strengths are written out again instead of shared, so a change to the short
  // profile's constants has to be repeated here.
  if (r < 0.1f) return 0.8f;
  if (r > 0.8f) return 0.288f;
  return 0.8f + (r - 0.1f) / 0.7f * (0.288f - 0.8f);
}

TEST(MeteringMapTest, CentreWeightedProfileNormalisedToOne) {
  const MeteringMap map = ComputeMeteringMap(40, 30, kHdrShort, {}, {});
  float max_weight = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The peak before normalising is 0.8, since pixel (19, 14) has r of about 0.03, within the
      // inner radius.
      EXPECT_NEAR(map(x, y, 0), ShortProfile(x, y, 40, 30) / 0.8f, 1e-5f) << x << "," << y;
      EXPECT_EQ(map(x, y, 1), 0.0f);
      max_weight = std::max(max_weight, map(x, y, 0));
    }
  }
  EXPECT_FLOAT_EQ(max_weight, 1.0f);
  EXPECT_NEAR(map(0, 0, 0), 0.288f / 0.8f, 1e-6f);  // Corners are beyond the outer radius.

  // A single paxel (a statistics grid of 2 x 2 to 3 x 3 blocks) is all centre.
  const MeteringMap one = ComputeMeteringMap(1, 1, kHdrLong, {}, {});
  EXPECT_EQ(one(0, 0, 0), 1.0f);

  MeteringMap flat(4, 3);
  // Strengths 0.005 apart fall under the limit of 0.01, so the profile is flat.
  InitMeteringMap(flat, {0.1f, 0.5f, 0.5f, 0.505f, 1, 1});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(flat(x, y, 0), 1.0f);
  }
}

TEST(MeteringMapTest, RepeatedSizesGiveTheSameMaps) {
  // Plain maps are kept per type and size; a map with faces or a new size is computed afresh and
  // leaves the kept one as it was.
  auto same = [](const MeteringMap& a, const MeteringMap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        for (int c = 0; c < kMeteringMapChannelCount; ++c) {
          if (a(x, y, c) != b(x, y, c)) return false;
        }
      }
    }
    return true;
  };
  // Repeats the profiles and the normalisation without the kept maps. The cap of 250 can be left
  // out because the peak of a plain profile is below 1.
  auto fresh = [](int w, int h, AeType mode) {
    MeteringMap map(w, h);
    InitMeteringMap(map, mode == kHdrShort
                             ? CenterWeightedAverageOptions{0.1f, 0.8f, 0.8f, 0.288f}
                             : CenterWeightedAverageOptions{0.1f, 0.55f, 0.75f, 0.288f});
    float max_weight = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) max_weight = std::max(max_weight, map(x, y, 0));
    }
    ScaleAndClipWeights(map, 1.0f / max_weight);
    return map;
  };
  FaceInfo face;
  face.pos_x = face.pos_y = 0.5f;
  face.size = 0.3f;
  // The 47 x 35 call replaces the kept 48 x 36 map, so the second round has to compute that size
  // again. The third call in each pass shows that the map with a face did not replace the kept
  // one.
  for (int round = 0; round < 2; ++round) {
    for (const AeType mode : {kHdrShort, kHdrLong}) {
      EXPECT_TRUE(same(ComputeMeteringMap(48, 36, mode, {}, {}), fresh(48, 36, mode)));
      EXPECT_FALSE(same(ComputeMeteringMap(48, 36, mode, {face}, {}), fresh(48, 36, mode)));
      EXPECT_TRUE(same(ComputeMeteringMap(48, 36, mode, {}, {}), fresh(48, 36, mode)));
      EXPECT_TRUE(same(ComputeMeteringMap(47, 35, mode, {}, {}), fresh(47, 35, mode)));
    }
  }
}

TEST(MeteringMapTest, MeteringAreaAndFullFrame) {
  const std::vector<WeightedNormalizedRect> areas = {{{0, 1, 0, 1}, 1.0f},
                                                     {{0.25f, 0.5f, 0.25f, 0.5f}, 25.0f}};
  const MeteringMap map = ComputeMeteringMap(40, 32, kHdrLong, {}, areas);
  // Inside the area (columns 10..20, rows 8..16, ends included) the weight is 26 times the
  // profile and outside 1 times; the largest is then normalised to 1.
  MeteringMap raw(40, 32);
  InitMeteringMap(raw, {0.1f, 0.55f, 0.75f, 0.288f, 1, 1});
  const float p_in = raw(15, 12, 0), p_out = raw(30, 28, 0);
  ApplyMeteringAreas(raw, areas, 1.0f);
  EXPECT_FLOAT_EQ(raw(15, 12, 0), 26 * p_in);
  EXPECT_FLOAT_EQ(raw(30, 28, 0), p_out);
  // The area holds pixels next to the centre, so its peak of 26 x 0.75 = 19.5 is the peak of the
  // whole map, and it stays under the cap of 250.
  float inside_max = 0;
  for (int y = 8; y <= 16; ++y) {
    for (int x = 10; x <= 20; ++x) inside_max = std::max(inside_max, raw(x, y, 0));
  }
  EXPECT_NEAR(map(15, 12, 0), raw(15, 12, 0) / inside_max, 1e-6f);
  EXPECT_NEAR(map(30, 28, 0), p_out / inside_max, 1e-6f);

  // Without the full-frame area, pixels outside every area weigh nothing.
  MeteringMap only(40, 32);
  InitMeteringMap(only, {0.1f, 0.55f, 0.75f, 0.288f, 1, 1});
  ApplyMeteringAreas(only, {{{0.25f, 0.5f, 0.25f, 0.5f}, 25.0f}}, 1.0f);
  EXPECT_EQ(only(30, 28, 0), 0.0f);
}

TEST(MeteringMapTest, FacesBoostAndMask) {
  FaceInfo face;
  face.pos_x = 0.5f;
  face.pos_y = 0.5f;
  face.size = 0.04f;
  MeteringMap map(50, 50);
  InitMeteringMap(map, {0.1f, 0.5f, 1, 1, 1, 1});  // Flat 1.
  // At size 0.04 the face is 2 pixels wide on 50, so pixel 24 lies half a pixel from its centre
  // each way. A squared distance of 0.5 over a squared half diagonal of 2 is 0.25, the square of
  // the inner radius, hence mask 1.
  ApplyFaceWeights(map, {face}, 47.0f, 0, 1, 0.75f, 0.5f);
  // Boost 47 x (0.75 + 0.25 x 0.0064 / 0.0016) = 47 x 1.75 at the face centre, mask 1.
  EXPECT_NEAR(map(24, 24, 0), 47.0f * 1.75f, 1e-3f);
  EXPECT_NEAR(map(24, 24, 1), 1.0f, 1e-5f);
  EXPECT_EQ(map(5, 5, 0), 1.0f);
  EXPECT_EQ(map(5, 5, 1), 0.0f);
}

TEST(MeteringMapTest, CropsMapIntoTheCrop) {
  FaceInfo face;
  face.pos_x = 0.5f;
  face.pos_y = 0.25f;
  face.size = 0.1f;
  // Half the frame each way, so lengths double; in y the crop starts at 0 and positions are only
  // scaled.
  const NormalizedRect crop{0.25f, 0.75f, 0.0f, 0.5f};
  const std::vector<FaceInfo> wide = CropFaces({face}, crop, true);
  EXPECT_FLOAT_EQ(wide[0].pos_x, 0.5f);
  EXPECT_FLOAT_EQ(wide[0].pos_y, 0.5f);
  EXPECT_FLOAT_EQ(wide[0].size, 0.2f);
  const std::vector<WeightedNormalizedRect> areas =
      CropMeteringAreas({{{0.0f, 0.5f, 0.25f, 1.0f}, 3.0f}}, crop);
  EXPECT_FLOAT_EQ(areas[0].rect.x0, -0.5f);  // Kept, not clamped.
  EXPECT_FLOAT_EQ(areas[0].rect.x1, 0.5f);
  EXPECT_FLOAT_EQ(areas[0].rect.y1, 2.0f);
  EXPECT_EQ(areas[0].weight, 3.0f);
}

// Near an end the window shrinks on both sides alike: index 0 stays 0, where a lopsided window of
// 0 and 10 would give 5.
TEST(SmoothValuesTest, CentredWindowsShrinkAtTheEnds) {
  uint16_t values[5] = {0, 10, 20, 30, 100};
  SmoothValues(values, 5, 65535, 1, 1.0f, false);
  EXPECT_EQ(values[0], 0);   // Window of 1.
  EXPECT_EQ(values[1], 10);  // (0 + 10 + 20) / 3
  EXPECT_EQ(values[3], 50);  // (20 + 30 + 100) / 3
  EXPECT_EQ(values[4], 100);
  uint16_t scaled[3] = {7, 7, 7};
  SmoothValues(scaled, 3, 10, 0, 2.0f, true);
  for (uint16_t v : scaled) EXPECT_EQ(v, 10);  // 14 clamped.
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

TEST(HostRecordsTest, FacesAndMeteringAreas) {
  const FaceInfo face = FaceFromRect({0.4f, 0.6f, 0.3f, 0.5f}, 640, 480);
  EXPECT_FLOAT_EQ(face.pos_x, 0.5f);
  EXPECT_FLOAT_EQ(face.pos_y, 0.4f);
  // Sides of 128 and 96 pixels average 112, taken relative to the longer side of 640.
  EXPECT_FLOAT_EQ(face.size, 112.0f / 640);
  EXPECT_EQ(face.confidence, 1);
  EXPECT_EQ(face.familiarity, -1);
  EXPECT_EQ(face.nis_type, -1);

  // No areas must give no full-frame entry either, or ComputeMeteringMap would stop treating such
  // maps as plain.
  EXPECT_TRUE(WeightedMeteringAreas({}).empty());
  const std::vector<WeightedNormalizedRect> areas =
      WeightedMeteringAreas({{0.1f, 0.2f, 0.3f, 0.4f}});
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_TRUE(areas[0].Equals({{0, 1, 0, 1}, 1.0f}));
  EXPECT_TRUE(areas[1].Equals({{0.1f, 0.2f, 0.3f, 0.4f}, 25.0f}));
}

}  // namespace
}  // namespace kelp
