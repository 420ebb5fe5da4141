#include "tools/ae_training/closed_loop.h"

#include <cmath>

#include "gtest/gtest.h"
#include "tools/ae_training/exposure_targets.h"

namespace kelp::training {
namespace {

// A room whose brightness falls off away from a window fifty times as bright, with a lamp in a
// corner; 96 x 72 pixels, one per statistics block.
InterleavedImageF RoomWithWindow() {
  InterleavedImageF scene(96, 72, 3);
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 96; ++x) {
      const bool window = x > 50 && x < 75 && y > 10 && y < 35;
      const bool lamp = x >= 8 && x < 10 && y >= 8 && y < 10;
      const float room = 0.5f * std::pow(0.02f, x / 96.0f) * (1 - 0.5f * y / 72);
      const float v = lamp ? 2000.0f : window ? 25.0f : room;
      scene(x, y, 0) = v;
      scene(x, y, 1) = 0.9f * v;
      scene(x, y, 2) = 0.8f * v;
    }
  }
  return scene;
}

TEST(ClosedLoopTest, SettlesFromAboveAndBelow) {
  const InterleavedImageF scene = RoomWithWindow();
  sim::CameraModel camera;
  camera.awb = {{1.9f, 1, 1, 1.5f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, WhiteBalanceMethod::kVendor};
  const float plain = PlainMeanTet(scene, camera);
  const Context context;
  for (const float start : {plain / 8, plain * 8}) {
    const std::vector<ExposurePair> run =
        RunClosedLoop(scene, camera, {}, start, 8, 16, nullptr, context);
    ASSERT_EQ(run.size(), 8u) << start;
    EXPECT_LE(SettleFrame(run, 0.1), 6) << start;
    float taken_at = start;
    for (const ExposurePair& pair : run) {
      EXPECT_LE(pair.short_tet, pair.long_tet) << start;
      EXPECT_LE(pair.long_tet / pair.short_tet, 16 * 1.0001f) << start;
      EXPECT_LE(std::fabs(std::log2(pair.long_tet / taken_at)), 8.0001f) << start;
      taken_at = pair.short_tet;
    }
  }
}

TEST(ClosedLoopTest, UnderLampsAtNightBothStartsSettleTogether) {
  // A dim street under small lamps, 2 x 2 pixels each (0.06 % of the frame). Started eight times
  // too dark, the statistics see the lamps alone, and the long's T value there, the dark-scene
  // terms', judges nothing; started eight times too bright, the lamps saturate and the long's
  // target lies under those terms, which no TET lowers. Neither may hold the loop at its first TET
  // or send it 8 stops away and back. Four lamps cover more of the frame than one light source
  // may, but each is one: the short may not darken frame after frame to keep them from clipping.
  // From both starts the loop settles on one pair.
  struct Case {
    float lamp, street;
    int spacing;  // Pixels from one lamp to the next: 32 for three lamps, 24 for four.
  };
  for (const Case& c : {Case{500, 0.002f, 32}, Case{50, 0.0002f, 32}, Case{500, 0.002f, 24},
                        Case{50, 0.0002f, 24}}) {
    InterleavedImageF scene(96, 72, 3);
    for (int y = 0; y < 72; ++y) {
      for (int x = 0; x < 96; ++x) {
        const int across = x % c.spacing;
        const bool lamp =
            (across == c.spacing / 2 || across == c.spacing / 2 + 1) && (y == 20 || y == 21);
        const float v = lamp ? c.lamp : c.street * (1 + 0.5f * y / 72);
        for (int ch = 0; ch < 3; ++ch) scene(x, y, ch) = v;
      }
    }
    const sim::CameraModel camera;
    const float plain = PlainMeanTet(scene, camera);
    const Context context;
    std::vector<ExposurePair> ends;
    for (const float start : {plain / 8, plain * 8}) {
      SCOPED_TRACE(testing::Message()
                   << "lamps " << c.lamp << " every " << c.spacing << ", from " << start << " ms");
      const std::vector<ExposurePair> run =
          RunClosedLoop(scene, camera, {}, start, 8, 16, nullptr, context);
      ASSERT_EQ(run.size(), 8u);
      EXPECT_LE(SettleFrame(run, 0.1), 7);
      ends.push_back(run.back());
    }
    SCOPED_TRACE(testing::Message() << "lamps " << c.lamp << " every " << c.spacing);
    EXPECT_LT(std::fabs(std::log2(ends[0].short_tet / ends[1].short_tet)), 0.5);
    EXPECT_LT(std::fabs(std::log2(ends[0].long_tet / ends[1].long_tet)), 0.5);
  }
}

TEST(ClosedLoopTest, SettleFrameIsWhereTheLastLargeStepLanded) {
  const std::vector<ExposurePair> steady = {{1, 8}, {1.01f, 8}, {1, 8.2f}};
  EXPECT_EQ(SettleFrame(steady, 0.1), 1);
  const std::vector<ExposurePair> late = {{1, 8}, {2, 8}, {2, 8}, {2, 16}, {2, 16}};
  EXPECT_EQ(SettleFrame(late, 0.1), 4);
}

}  // namespace
}  // namespace kelp::training
