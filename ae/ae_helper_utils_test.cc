/*
 * Checks the TET helpers against numbers worked out by hand, where a frame's TET is its exposure
 * time in ms times its gain. Results that floats hold exactly are compared exactly, and the cube
 * roots of temporal binning get a tolerance. Helpers that warn report twice, to stderr and to the
 * LogSaver passed in, so their tests start a capture before the calls and then look at both.
 */
#include "ae/ae_helper_utils.h"

#include <cmath>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "ae/ae_flags.h"
#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kelp {
namespace ae_helper {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The product of the two arguments is the base TET, so Metadata(10, 2) stands for 20. The binning
// factor keeps its default of 1, which leaves temporal binning inactive unless a test sets it.
AeRawFrameMetadata Metadata(float exposure_time_ms, float applied_gain) {
  AeRawFrameMetadata m;
  m.exposure_time_ms = exposure_time_ms;
  m.applied_gain = applied_gain;
  return m;
}

TEST(AeHelperUtilsTest, DimensionsAndCompensation) {
  EXPECT_TRUE(CheckDimensionsForAe({32, 32}));
  // 128 / 32 is exactly 4, which still passes; 129 to 32 is just over the limit in either
  // direction.
  EXPECT_TRUE(CheckDimensionsForAe({128, 32}));
  EXPECT_FALSE(CheckDimensionsForAe({31, 32}));
  EXPECT_FALSE(CheckDimensionsForAe({129, 32}));
  EXPECT_FALSE(CheckDimensionsForAe({32, 129}));
  EXPECT_EQ(ApplyExposureCompensation(-1, 40), 20);
  EXPECT_EQ(ApplyExposureCompensation(0, 13.5f), 13.5f);
  // 10 * 10 * 40 = 4000, whose cube root of about 15.9 exceeds the 10 ms before binning. With 1 ms
  // after binning the root is only about 4.6, so the 10 wins.
  EXPECT_NEAR(ComputeAeExposureTimeForTemporalBinning(10, 40), std::cbrt(4000.0f), 1e-4f);
  EXPECT_EQ(ComputeAeExposureTimeForTemporalBinning(10, 1), 10);
}

TEST(AeHelperUtilsTest, SearchMaximumWarnsOnlyBeyondOnePercent) {
  LogSaver saver;
  kelp::CaptureStderr();
  // The device maximum is the higher one here and is returned silently. The next call raises it by
  // exactly 1 %, still without a warning; the 2 % of the third call produces the one line expected
  // below.
  EXPECT_EQ(ComputeMaxTetForAeSearch(1000, 1005, &saver), 1005);
  EXPECT_EQ(ComputeMaxTetForAeSearch(1010, 1000, &saver), 1010);
  EXPECT_EQ(ComputeMaxTetForAeSearch(1020, 1000, &saver), 1020);
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "WARNING: ComputeMaxTetForAeSearch: Raising device_max_tet from 1000.0000000 to "
            "1020.0000000; can't be below shot_max_tet (1020.0000000) for AE TET search.\n");
  EXPECT_EQ(saver.lines().size(), 1u);
}

TEST(AeHelperUtilsTest, ShotRangeFromBaseFrameAndGains) {
  LogSaver saver;
  // The base TET is 10 * 2 = 20 and becomes the minimum. The maximum is the smaller of 20 * 4 = 80
  // and 10 * 16 = 160, so the post-capture gain decides.
  const TetRange r = ComputeShotTetRange(Metadata(10, 2), {0.1f, 1000}, 4, 16, false, &saver);
  EXPECT_EQ(r, (TetRange{20, 80}));
  EXPECT_THAT(saver.lines(), ElementsAre("  shot_min_tet:  20.000 (from base frame)",
                                         "  shot_max_tet:  80.000 (from max_post_capture_gain)"));

  // Without this the lines of the first call would still be in the saver and ElementsAre would
  // fail.
  saver.Clear();
  // Unlimited underexposure lowers the minimum to the device's 0.1. The overall gain now limits
  // the maximum: 10 * 4 = 40 against 20 * 100 = 2000.
  const TetRange overall = ComputeShotTetRange(Metadata(10, 2), {0.1f, 1000}, 100, 4, true, &saver);
  EXPECT_EQ(overall, (TetRange{0.1f, 40}));
  EXPECT_THAT(saver.lines(), ElementsAre("  shot_min_tet:  0.100 (from device)",
                                         "  shot_max_tet:  40.000 (from max_overall_gain)"));
}

TEST(AeHelperUtilsTest, ShotRangeWithBinningAndFlags) {
  AeRawFrameMetadata m = Metadata(40, 1);
  // A 40 ms frame binned by 4 has 10 ms before binning, so it meters like cbrt(10 * 10 * 40),
  // about 15.9 ms, and not like 40.
  m.temporal_binning.factor = 4;
  const TetRange binned = ComputeShotTetRange(m, {0.1f, 1000}, 1, 100, true, nullptr);
  EXPECT_NEAR(binned.max_tet, std::cbrt(4000.0f), 1e-4f);

  // Puts the flags back when the test ends, so the values set below do not reach other tests.
  absl::FlagSaver restore;
  // The 10 ms exposure is cut to 5 ms before the gains apply, which gives 5 * 1 * 1 = 5.
  absl::SetFlag(&FLAGS_shot_range_max_exposure_time_ms, 5.0f);
  EXPECT_EQ(ComputeShotTetRange(Metadata(10, 1), {0.1f, 1000}, 1, 100, true, nullptr).max_tet, 5);
  // The 5 ms cap is still set, yet the unlimited maximum overrides it, the gains and the device's
  // 1000.
  absl::SetFlag(&FLAGS_unlimited_max_tet, true);
  EXPECT_EQ(ComputeShotTetRange(Metadata(10, 1), {0.1f, 1000}, 1, 1, false, nullptr).max_tet,
            10000000.0f);
}

TEST(AeHelperUtilsTest, ShotMaximumIsRaisedToTheMinimums) {
  LogSaver saver;
  kelp::CaptureStderr();
  // Base 20, maximum 10 * 2 * 0.5 = 10: raised to 20 with a warning.
  EXPECT_EQ(ComputeShotTetRange(Metadata(10, 2), {0.1f, 1000}, 0.5f, 100, false, &saver),
            (TetRange{20, 20}));
  // Device minimum 50 above everything.
  EXPECT_EQ(ComputeShotTetRange(Metadata(10, 1), {50, 1000}, 1, 1, false, &saver),
            (TetRange{50, 50}));
  // Both calls above wrote into this capture, so the first call's warning is searched for instead
  // of comparing the whole text.
  const std::string err = kelp::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("WARNING: AdjustShotTetRange: Raising shot_max_tet to 20.0000000; "
                             "can't be below shot_min_tet (20.0000000).\n"));
}

TEST(AeHelperUtilsTest, LiveHdrOverrides) {
  LogSaver saver;
  float short_tet = 0, long_tet = 0;
  kelp::CaptureStderr();
  // A short override above the long one comes down to it; the long one does not move.
  ApplyLiveHdrOverrides(30, 20, {1, 100}, &saver, &short_tet, &long_tet);
  EXPECT_EQ(short_tet, 20);
  EXPECT_EQ(long_tet, 20);
  // Both overrides lie under the minimum of 1. The short TET is raised to 1, and the long one must
  // follow from 0.7 to stay at or above it.
  ApplyLiveHdrOverrides(0.5f, 0.7f, {1, 100}, &saver, &short_tet, &long_tet);
  EXPECT_EQ(short_tet, 1);
  EXPECT_EQ(long_tet, 1);
  ApplyLiveHdrOverrides(200, 300, {1, 100}, &saver, &short_tet, &long_tet);
  EXPECT_EQ(short_tet, 200);  // Only warned about.
  const std::string err = kelp::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("WARNING: ApplyLiveHdrOverrides: AE: short_tet (30.00000) can not be "
                             "> long_tet (20.00000); clamping short TET.\n"));
  EXPECT_THAT(err, HasSubstr("AE: long TET override is above the maximum 100.00000!"));
  // Logged before any clamping, so it shows the 30 that was asked for and not the 20 that results.
  EXPECT_EQ(saver.lines()[0], "AE: Overriding short and long TETs (new values: short 30, long 20)");
  EXPECT_EQ(saver.lines()[1],
            "WARNING: AE: short_tet (30.00000) can not be > long_tet (20.00000); clamping short "
            "TET.");
}

}  // namespace
}  // namespace ae_helper
}  // namespace kelp
