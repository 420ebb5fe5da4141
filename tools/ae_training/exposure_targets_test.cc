#include "tools/ae_training/exposure_targets.h"

#include <cmath>

#include "ae/ae_input.h"
#include "ae/dual_ae.h"
#include "ae/expose_hq.h"
#include "ae/metering_map.h"
#include "ae/testing/fixtures.h"
#include "base/context.h"
#include "gtest/gtest.h"

namespace kelp::training {
namespace {

sim::CameraModel Camera() {
  sim::CameraModel camera;
  camera.awb = {{1.8f, 1, 1, 1.5f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, WhiteBalanceMethod::kVendor};
  return camera;
}

// A grey w x h scene: every channel of pixel (x, y) is radiance(x, y).
template <typename Radiance>
InterleavedImageF GreyScene(int w, int h, Radiance radiance) {
  InterleavedImageF scene(w, h, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float v = radiance(x, y);
      for (int c = 0; c < 3; ++c) scene(x, y, c) = v;
    }
  }
  return scene;
}

// A window of radiance `window` over a room whose brightness falls off from 0.5 to `far`.
InterleavedImageF Room(int w, int h, float window_radiance = 40, float far = 0.005f) {
  return GreyScene(w, h, [&](int x, int y) {
    const bool window = x > w / 2 && x < 3 * w / 4 && y < h / 2;
    return window ? window_radiance : 0.5f * std::pow(far / 0.5f, float(x) / w);
  });
}

int Brightest(InterleavedReadViewF scene, const sim::CameraModel& camera, float tet, int x, int y) {
  const InterleavedImageF levels = sim::SensorLevels(scene, camera, tet);
  InterleavedImageU16 raw(1, 1, 3);
  for (int c = 0; c < 3; ++c) {
    raw(0, 0, c) = static_cast<uint16_t>(std::lround(32767 * std::min(levels(x, y, c), 1.0f)));
  }
  InterleavedImageU8 out(1, 1, 3);
  ExposeHq(raw, 32767, 1.0f, camera.awb, ColorSatParams{}, out);
  return std::max({out(0, 0, 0), out(0, 0, 1), out(0, 0, 2)});
}

TEST(ExposureTargetsTest, FlatSceneTargetsFollowTheirDefinitions) {
  const InterleavedImageF flat = GreyScene(32, 24, [](int, int) { return 0.3f; });
  const IdealTets tets = ComputeIdealTets(flat, Camera());
  // Short: the last TET before the grey clips. Long: the grey at the stated mid-tone.
  EXPECT_LT(Brightest(flat, Camera(), tets.short_tet, 5, 5), 255);
  EXPECT_EQ(Brightest(flat, Camera(), tets.short_tet * 1.01f, 5, 5), 255);
  EXPECT_NEAR(Brightest(flat, Camera(), tets.long_tet, 5, 5), kLongDarkHalfLevel, 1);
  EXPECT_LT(tets.long_tet, tets.short_tet);
  // Plain mean exposure: green level 0.3 x t x 0.1 = 0.18 at t = 6 ms.
  EXPECT_NEAR(PlainMeanTet(flat, Camera()), 6.0f, 1e-3f);
}

TEST(ExposureTargetsTest, HdrSceneNeedsALongerLongExposure) {
  const InterleavedImageF room = Room(64, 48);
  const IdealTets tets = ComputeIdealTets(room, Camera());
  EXPECT_GT(tets.long_tet, 8 * tets.short_tet);
}

TEST(ExposureTargetsTest, SmallClippedRegionsAreLightSources) {
  // 100 x 100: a light source is a clipped region of fewer than 20 pixels.
  InterleavedImageU8 ldr(100, 100, 3);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const bool lamp = x >= 10 && x < 14 && y >= 10 && y < 14;            // 16 pixels
      const bool diagonal_lamp = x == y + 50 && x >= 60 && x < 79;         // 19 pixels, 8-connected
      const bool sky = y >= 90;                                            // 1,000 pixels
      const bool glint = x == 5 && y == 50;                                // 1 pixel
      const bool single_channel = x >= 30 && x < 37 && y >= 30 && y < 33;  // 21 pixels, red only
      for (int c = 0; c < 3; ++c) {
        ldr(x, y, c) =
            lamp || diagonal_lamp || sky || glint || (single_channel && c == 0) ? 255 : 100;
      }
    }
  }
  EXPECT_FLOAT_EQ(ClippedShare(ldr, true), (16 + 19 + 1000 + 1 + 21) / 1e4f);
  EXPECT_FLOAT_EQ(ClippedShare(ldr, false), (1000 + 21) / 1e4f);
}

TEST(ExposureTargetsTest, ShortExposureLetsLampsClip) {
  // A grey wall with a lamp 1,000 times as bright on 4 of its 3,072 pixels (0.13 %).
  const InterleavedImageF scene = GreyScene(64, 48, [](int x, int y) {
    const bool lamp = x >= 30 && x < 32 && y >= 20 && y < 22;
    return lamp ? 300.0f : 0.3f;
  });
  const IdealTets with_lamp = ComputeIdealTets(scene, Camera());
  // The lamp clips at the short TET; the wall just does not.
  EXPECT_EQ(Brightest(scene, Camera(), with_lamp.short_tet, 30, 20), 255);
  EXPECT_LT(Brightest(scene, Camera(), with_lamp.short_tet, 5, 5), 255);
  EXPECT_EQ(Brightest(scene, Camera(), with_lamp.short_tet * 1.01f, 5, 5), 255);
}

TEST(ExposureTargetsTest, BaselineBringsTheMeanGreenToGrey) {
  const InterleavedImageF flat = GreyScene(32, 24, [](int, int) { return 0.09f; });
  // At 10 ms the green level is 0.09: the baseline doubles the TET (up to 8-bit rounding).
  const auto stats = sim::SimulateStatistics(flat, Camera(), 10, 16, 12);
  EXPECT_NEAR(BaselineTet(*stats, 10), 10 * 0.18f / (23.0f / 255), 1e-3f);
}

// A long exemplar is kept only where its statistics judge its ideal TET. A window in a black
// frame, its statistics taken with the window at half of full scale: an ideal at the statistics'
// own TET lies on the rising T value; six stops longer, everything the statistics see is white
// and every longer TET predicts the same image (a plateau); nine stops longer lies beyond the
// engine's reach. The short exemplar does not depend on it.
TEST(ExposureTargetsTest, LongExemplarsOnlyWhereTheStatisticsJudgeTheirIdeal) {
  const InterleavedImageF scene = GreyScene(96, 72, [](int x, int y) {
    const bool window = x >= 24 && x < 72 && y >= 18 && y < 54;
    return window ? 1.0f : 0.0f;
  });
  const float current = 5;  // Green level 1 x 5 x 0.1 = 0.5.
  const auto stats = sim::SimulateStatistics(scene, Camera(), current, 96, 72);
  const struct {
    float stops;
    bool kept;
  } cases[] = {{0, true}, {6, false}, {9, false}};
  for (const auto& c : cases) {
    const float ideal = current * std::exp2(c.stops);
    AeExemplar e;
    EXPECT_EQ(MakeExemplar(kHdrLong, *stats, Camera().awb, current, ideal, &e), c.kept)
        << c.stops << " stops";
    EXPECT_TRUE(MakeExemplar(kHdrShort, *stats, Camera().awb, current, ideal, &e))
        << c.stops << " stops";
  }
}

// A database holding only a scene's own exemplars leads the engine back to the scene's ideal
// TETs: the T values mean what the search does with them. (The statistics must see the shadows:
// where they quantise to 0 the T value stops rising and the search cannot tell TETs apart.)
TEST(ExposureTargetsTest, ExemplarsLeadTheSearchToTheIdealTet) {
  const InterleavedImageF room = Room(96, 72, 8.0f, 0.05f);
  const sim::CameraModel camera = Camera();
  const IdealTets tets = ComputeIdealTets(room, camera);
  const float current = PlainMeanTet(room, camera);
  const auto stats = sim::SimulateStatistics(room, camera, current, 96, 72);
  AeTrainingData data;
  for (AeType type : {kHdrShort, kHdrLong}) {
    AeExemplar e;
    ASSERT_TRUE(MakeExemplar(type, *stats, camera.awb, current,
                             type == kHdrShort ? tets.short_tet : tets.long_tet, &e));
    data.exemplars[type].push_back(e);
  }
  const testing::FixtureDatabase db(std::move(data));
  AeStatsMetadata metadata;
  metadata.wb = camera.awb;
  metadata.current_tet = current;
  const AeInput input(*stats, metadata);
  ASSERT_TRUE(input.IsValid());
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const Context context;
  RunAeParams params;
  params.search_range = {kMinTet, kMaxTet};
  params.ae_training_db = db.get();
  params.device_sensitivity = kDeviceSensitivity;
  params.context = &context;
  params.high_quality_tet_search = true;
  for (AeType type : {kHdrShort, kHdrLong}) {
    const MeteringMap map = ComputeMeteringMap(hdr.width(), hdr.height(), type, {}, {});
    AeModeResult result;
    RunAe(type, hdr, map, params, &result);
    // The short ends early where the highlights the statistics measured would clip.
    const float ideal =
        type == kHdrShort ? std::min(tets.short_tet, result.highlight_limit_tet) : tets.long_tet;
    EXPECT_NEAR(std::log2(result.ideal_tet / ideal), 0, 0.05) << ToText(type);
  }
}

}  // namespace
}  // namespace kelp::training
