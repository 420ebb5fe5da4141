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

TEST(ClosedLoopTest, StartedDarkUnderLampsItClimbs) {
  // A dim street under three small lamps. Started eight times too dark, the statistics see the
  // lamps alone: the long's T value there is the dark-scene terms' and judges nothing, and the
  // loop must still climb to where it ends when started eight times too bright.
  InterleavedImageF scene(96, 72, 3);
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 96; ++x) {
      const bool lamp = (x % 32 == 16 || x % 32 == 17) && (y == 20 || y == 21);
      const float v = lamp ? 500.0f : 0.002f * (1 + 0.5f * y / 72);
      for (int c = 0; c < 3; ++c) scene(x, y, c) = v;
    }
  }
  const sim::CameraModel camera;
  const float plain = PlainMeanTet(scene, camera);
  const Context context;
  std::vector<ExposurePair> ends;
  for (const float start : {plain / 8, plain * 8}) {
    const std::vector<ExposurePair> run =
        RunClosedLoop(scene, camera, {}, start, 8, 16, nullptr, context);
    ASSERT_EQ(run.size(), 8u) << start;
    EXPECT_LT(std::fabs(std::log2(run[7].short_tet / run[6].short_tet)), 0.1) << start;
    ends.push_back(run.back());
  }
  EXPECT_LT(std::fabs(std::log2(ends[0].short_tet / ends[1].short_tet)), 0.5)
      << ends[0].short_tet << " " << ends[1].short_tet;
  EXPECT_LT(std::fabs(std::log2(ends[0].long_tet / ends[1].long_tet)), 0.5)
      << ends[0].long_tet << " " << ends[1].long_tet;
}

TEST(ClosedLoopTest, SettleFrameIsWhereTheLastLargeStepLanded) {
  const std::vector<ExposurePair> steady = {{1, 8}, {1.01f, 8}, {1, 8.2f}};
  EXPECT_EQ(SettleFrame(steady, 0.1), 1);
  const std::vector<ExposurePair> late = {{1, 8}, {2, 8}, {2, 8}, {2, 16}, {2, 16}};
  EXPECT_EQ(SettleFrame(late, 0.1), 4);
}

}  // namespace
}  // namespace kelp::training
