/*
 * Builds AeInput objects from small synthetic raw frames and statistics grids and checks both
 * outcomes: a usable image, or an invalid object with an exact error. The failure tests start from
 * an input that works and break one thing, so the message shows which check refused it. Messages
 * are read from captured stderr, with the capture started just before the constructor runs.
 */
#include "ae/ae_input.h"

#include "ae/testing/fixtures.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

using ::testing::HasSubstr;

using testing::UnitWb;

// Fills the whole block array whatever the grid size, so a test may change grid_width and
// grid_height afterwards and still have defined data.
AeStatsIntelIpu6 FlatGrid(int w, int h) {
  AeStatsIntelIpu6 s = {};
  s.white_level = 255;
  s.grid_width = w;
  s.grid_height = h;
  for (int i = 0; i < AeStatsIntelIpu6::kMaxGridBlocks; ++i) s.grid_blocks[i] = {60, 50, 40, 60, 0};
  return s;
}

// frame.raw is a view into mosaic, and an AeInput keeps a pointer to frame, so the fixture must
// outlive both uses. A copy of the fixture would still view the pixels of the one it was copied
// from.
struct RawFixture {
  explicit RawFixture(int w, int h) : mosaic(w, h, 1) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) mosaic(x, y) = 300;
    }
    frame.raw = RawReadView(mosaic.view());
    // An empty map here would make the constructor refuse the frame.
    frame.sgm_with_raw_vignetting = ParameterizedSpatialGainMap({4, 3}, 1.0f, 1.0f);
    frame.raw_metadata.white_level = 1023;
    frame.raw_metadata.exposure_time_ms = 10;
    // The lowest gain that validation accepts; with 10 ms it gives a TET of 10.
    frame.raw_metadata.applied_gain = 1;
    frame.raw_metadata.wb = UnitWb();
  }
  InterleavedImageU16 mosaic;
  AeRawFrame frame;
};

TEST(AeInputTest, RawFrameBuildsAnImage) {
  RawFixture f(64, 48);
  // A default face survives the check for non-finite values, so has_faces() is expected to be
  // true.
  f.frame.input_metadata.faces.push_back(FaceInfo{});
  const AeInput input(&f.frame, Context());
  ASSERT_TRUE(input.IsValid());
  EXPECT_EQ(input.raw_frame(), &f.frame);
  // The width belongs to the split image and differs from the 64 columns of the raw frame.
  EXPECT_EQ(input.split_hdr_image()->width(), 40);
  EXPECT_TRUE(input.split_hdr_image()->has_faces());
}

TEST(AeInputTest, RawMetadataIsValidatedInOrder) {
  struct Case {
    float exposure, gain;
    int binning;
    float red_gain;
    const char* message;
  };
  // Every row spoils a single field and leaves the others valid. The gain of 0.99 sits just under
  // the limit of 1.
  const Case cases[] = {
      {0, 1, 1, 1, "ERROR: IsValid: AeMetadata: invalid exposure time: 0.000000\n"},
      {10, 0.99f, 1, 1, "ERROR: IsValid: AeMetadata: invalid applied gain: 0.990000\n"},
      {10, 1, 0, 1, "ERROR: IsValid: AeMetadata: invalid temporal binning factor: 0\n"},
      {10, 1, 1, 0, "ERROR: IsValid: AeMetadata: invalid white balance\n"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so a field spoiled by one case does not carry over to the next.
    RawFixture f(64, 48);
    f.frame.raw_metadata.exposure_time_ms = c.exposure;
    f.frame.raw_metadata.applied_gain = c.gain;
    f.frame.raw_metadata.temporal_binning.factor = c.binning;
    f.frame.raw_metadata.wb.gains[0] = c.red_gain;
    kelp::CaptureStderr();
    const AeInput input(&f.frame, Context());
    // Two lines in this order: the cause from the metadata check, then the constructor's own
    // refusal.
    EXPECT_EQ(kelp::GetCapturedStderr(),
              std::string(c.message) + "ERROR: AeInput: Invalid raw frame metadata\n");
    EXPECT_FALSE(input.IsValid());
  }
  RawFixture ok(64, 48);
  // Exactly 1 is still accepted, the other side of the 0.99 case.
  ok.frame.raw_metadata.applied_gain = 1.0f;
  EXPECT_TRUE(AeInput(&ok.frame, Context()).IsValid());
}

TEST(AeInputTest, RawFrameNeedsGainMapAndUsableSize) {
  RawFixture no_sgm(64, 48);
  no_sgm.frame.sgm_with_raw_vignetting = SpatialGainMap();
  kelp::CaptureStderr();
  EXPECT_FALSE(AeInput(&no_sgm.frame, Context()).IsValid());
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "ERROR: AeInput: A non-empty SGM must be provided for raw inputs\n");
  // 31 x 100 has an acceptable ratio of about 3.2 but a side under 32; 400 x 90 is large enough
  // but its ratio is about 4.4.
  for (const auto& size : {std::pair(31, 100), std::pair(400, 90)}) {
    RawFixture f(size.first, size.second);
    kelp::CaptureStderr();
    EXPECT_FALSE(AeInput(&f.frame, Context()).IsValid());
    EXPECT_EQ(kelp::GetCapturedStderr(),
              "ERROR: AeInput: Metering frame too small or has invalid aspect ratio.\n");
  }
}

TEST(AeInputTest, StatisticsBuildAnImage) {
  AeStatsMetadata metadata{UnitWb(), 16.0f, {}};
  // 96 * 72 = 6912 blocks, exactly the most a grid may have, so the limit itself is accepted.
  const AeInput plain(FlatGrid(96, 72), metadata);
  ASSERT_TRUE(plain.IsValid());
  EXPECT_EQ(plain.raw_frame(), nullptr);
  // Half of the 96 grid columns.
  EXPECT_EQ(plain.split_hdr_image()->width(), 48);
  EXPECT_FALSE(plain.split_hdr_image()->has_faces());
  metadata.input_metadata.faces.push_back(FaceInfo{});
  // The grid is the same as before; the face added to the metadata is what changes the flag.
  EXPECT_TRUE(AeInput(FlatGrid(96, 72), metadata).split_hdr_image()->has_faces());
}

TEST(AeInputTest, UnusableStatisticsAreRefusedWithOneLine) {
  struct Case {
    int w, h, white_level;
    float tet;
    const char* message;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 100 * 70 = 7000 is just over the 6912 blocks allowed. The NaN row would pass a plain test for
  // a TET of 0 or less.
  const Case cases[] = {
      {100, 70, 255, 16, "invalid statistics grid size 100x70 (at most 6912 blocks)"},
      {-4, 8, 255, 16, "invalid statistics grid size -4x8"},
      {65536, 65536, 255, 16, "invalid statistics grid size 65536x65536"},  // product overflows
      {1, 8, 255, 16, "statistics grid 1x8 is too small to split into paxels"},
      {8, 8, 0, 16, "invalid statistics white level: 0"},
      {8, 8, 255, 0, "invalid current TET: 0.000000"},
      {8, 8, 255, nan, "invalid current TET: nan"},
  };
  for (const Case& c : cases) {
    // Starts from a usable 8x8 grid, so a refusal comes from the values the row puts in.
    AeStatsIntelIpu6 s = FlatGrid(8, 8);
    s.grid_width = c.w;
    s.grid_height = c.h;
    s.white_level = c.white_level;
    kelp::CaptureStderr();
    const AeInput input(s, {UnitWb(), c.tet, {}});
    const std::string err = kelp::GetCapturedStderr();
    EXPECT_FALSE(input.IsValid()) << c.message;
    // Some rows give only the beginning of the message, hence the substring match; the newline
    // count below makes sure nothing else was printed.
    EXPECT_THAT(err, HasSubstr(std::string("ERROR: AeInput: ") + c.message));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(AeInputTest, NonFiniteFacesAndAreasAreDropped) {
  const float inf = std::numeric_limits<float>::infinity();
  AeStatsMetadata metadata{UnitWb(), 16.0f, {}};
  FaceInfo bad;
  bad.pos_x = std::nanf("");
  FaceInfo good;
  good.pos_x = 0.5f;
  good.pos_y = 0.5f;
  good.size = 0.1f;
  metadata.input_metadata.faces = {bad, good};
  // The first area has an infinite edge and the second is finite. With the NaN face that makes one
  // dropped from each list, the 2 of the warning.
  metadata.input_metadata.weighted_metering_areas = {{{0, inf, 0, 1}, 25}, {{0, 1, 0, 1}, 1}};
  kelp::CaptureStderr();
  const AeInput input(FlatGrid(8, 8), metadata);
  const std::string err = kelp::GetCapturedStderr();
  ASSERT_TRUE(input.IsValid());
  // Asserted, not just expected, because reading element 0 of an empty vector is undefined.
  ASSERT_EQ(input.metadata().faces.size(), 1u);
  EXPECT_EQ(input.metadata().faces[0].pos_x, 0.5f);
  ASSERT_EQ(input.metadata().weighted_metering_areas.size(), 1u);
  // The weight tells the areas apart: 1 belongs to the finite one, 25 to the one dropped.
  EXPECT_EQ(input.metadata().weighted_metering_areas[0].weight, 1.0f);
  EXPECT_EQ(err,
            "WARNING: AeInput: Dropped 2 faces or metering areas with non-finite coordinates\n");
}

}  // namespace
}  // namespace kelp
