#include "ae/ae_helper.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "ae/ae_flags.h"
#include "ae/dual_ae.h"
#include "ae/safe_underexposure.h"
#include "ae/testing/fixtures.h"
#include "base/cpu_features.h"
#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "halcyon/brindle/brindle_flags.h"

namespace kelp {
namespace {

using ::testing::HasSubstr;

// The cases start from 8 and 64, a ratio of 8 against a maximum of 4, so a factor of 2 has to go.
// At a share of 0.32 the long gives up all of it, at 0.42 and 0.9 the short does, and 0.37, half
// way between the first two, splits it into sqrt(2) on each side: about 11.3 and 45.3.
TEST(EnforceMaxHdrRatioTest, MovesShortOrLongByTheLongExposureShare) {
  struct Case {
    float fraction, short_out, long_out;
  };
  for (const Case& c : {Case{0.32f, 8, 32}, Case{0.42f, 16, 64}, Case{0.9f, 16, 64},
                        Case{0.37f, 8 * std::sqrt(2.0f), 64 / std::sqrt(2.0f)}}) {
    float short_tet = 8, long_tet = 64;
    EnforceMaxHdrRatio(4, c.fraction, &short_tet, &long_tet);
    EXPECT_NEAR(short_tet, c.short_out, 1e-3f) << c.fraction;
    EXPECT_NEAR(long_tet, c.long_out, 1e-3f) << c.fraction;
    EXPECT_NEAR(long_tet / short_tet, 4, 1e-4f);
  }
  float short_tet = 8, long_tet = 16;
  EnforceMaxHdrRatio(4, 0.5f, &short_tet, &long_tet);
  EXPECT_EQ(short_tet, 8);  // Within the ratio: untouched.
}

TEST(EnforceMaxHdrRatioTest, OneExposureComesOutInOrder) {
  // Pairs whose two moves, rounded apart, left the short a float step above the long.
  for (const auto& [short_in, long_in] : {std::pair{1.37f, 2.96515322f}, {1.0f, 3.52890825f}}) {
    for (const float fraction : {0.32f, 0.37f, 0.42f}) {
      float short_tet = short_in, long_tet = long_in;
      EnforceMaxHdrRatio(1, fraction, &short_tet, &long_tet);
      EXPECT_LE(short_tet, long_tet) << short_in << " " << long_in << " " << fraction;
      EXPECT_NEAR(short_tet / long_tet, 1, 1e-6f);
    }
  }
}

using testing::UnitWb;

// A grey ramp over 192 blocks, from 10 to 201, so the byte does not wrap and no block reaches the
// white level of 255. The frame's TET is 20 ms.
AeInput StatsInput() {
  AeStatsIntelIpu6 s = {};
  s.white_level = 255;
  s.grid_width = 16;
  s.grid_height = 12;
  for (int i = 0; i < 16 * 12; ++i) {
    const uint8_t v = uint8_t(10 + i);
    s.grid_blocks[i] = {v, v, v, v, 0};
  }
  return AeInput(s, {UnitWb(), 20.0f, {}});
}

// Expected values below rest on the maximum ratio of 16: the ratio rule touches a pair only beyond
// 16:1. With a null saver no log block is collected.
AeHelperConfig Config(LogSaver* saver = nullptr) {
  AeHelperConfig config;
  config.device_tet_range = {0.1f, 12000000.0f};
  config.max_hdr_ratio = 16;
  config.device_sensitivity = 100;
  config.label = "test";
  config.log_saver = saver;
  return config;
}

// Runs the search once, then finalises again from chosen ideal TETs.
class FinalizeTest : public ::testing::Test {
 protected:
  // This run fills the fields that Finalize() leaves alone, such as the long exposure's pixel
  // share, on which the ratio rule depends.
  void SetUp() override {
    kelp::CaptureStderr();
    ASSERT_TRUE(helper_.Run(input_, params_, TetRangeSpec::DeviceRange(), &results_));
    kelp::GetCapturedStderr();
  }
  // Replaces the two ideal TETs only; other result fields, including flags a test has set, carry
  // over from call to call. A failed ASSERT returns from this helper, not from the calling test.
  void Finalize(float ideal_short, float ideal_long, const TetRange& range = {0.1f, 12e6f}) {
    results_.mode_result[kHdrShort].ideal_tet = ideal_short;
    results_.mode_result[kHdrLong].ideal_tet = ideal_long;
    ASSERT_TRUE(helper_.FinalizeAeImpl(input_, params_, range, &results_));
  }
  float Short() const { return results_.FinalTet(kHdrShort); }
  float Long() const { return results_.FinalTet(kHdrLong); }

  // Declared before helper_, whose configuration holds its address, so that it is destroyed after
  // it.
  LogSaver saver_;
  AeInput input_ = StatsInput();
  AeHelper helper_{Config(&saver_)};
  AeHelperParams params_;
  AeResults results_;
};

// Without compensation the long of 20 pulls the short down from 30. One stop doubles 10 and 40 to
// 20 and 80, and the range {30, 50} then gives 30 and 50. Clamping before compensating would have
// given other numbers.
TEST_F(FinalizeTest, ShortStartsAtTheSmallerIdealAndCompensationDoubles) {
  Finalize(30, 20);
  EXPECT_EQ(Short(), 20);
  EXPECT_EQ(Long(), 20);
  params_.exposure_compensation = 1;
  Finalize(10, 40);
  EXPECT_EQ(Short(), 20);
  EXPECT_EQ(Long(), 80);
  Finalize(10, 40, {30, 50});  // Clamped to the shot range.
  EXPECT_EQ(Short(), 30);
  EXPECT_EQ(Long(), 50);
}

TEST_F(FinalizeTest, OverridesAndCleanLiveHdr) {
  // Puts the flags back when the test ends, also after a failed assertion, so that
  // --clean_live_hdr does not leak into later tests.
  absl::FlagSaver restore;
  params_.short_tet_override = 5;
  params_.long_tet_override = 40;
  Finalize(10, 20);
  EXPECT_EQ(Short(), 5);
  EXPECT_EQ(Long(), 40);

  absl::SetFlag(&FLAGS_clean_live_hdr, true);
  params_.night_factor = 1;  // The low-light adjustment still runs without the pair.
  // Empties the log, so the messages looked for below can come only from the second call.
  saver_.Clear();
  Finalize(10, 20);
  EXPECT_NE(Short(), 5);
  EXPECT_THAT(saver_.WriteToString(0),
              HasSubstr("AE: Ignoring short/long TET overrides due to --clean_live_hdr flag."));
  EXPECT_THAT(saver_.WriteToString(0), HasSubstr("AdjustAeForBrindle updated"));
}

// The flag replaces the short alone. The long keeps its computed 50 and acts as the ceiling, which
// cuts the short from 100 to 50.
TEST_F(FinalizeTest, CommandLineOverridesKeepShortBelowLong) {
  absl::FlagSaver restore;
  absl::SetFlag(&FLAGS_short_tet_override, 100.0f);
  kelp::CaptureStderr();
  Finalize(10, 50);
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "WARNING: ApplyCommandLineOverrides: After applying overrides, short TET (100.00) is "
            "greater than long TET (50.00). Setting short TET to 50.00.\n");
  EXPECT_EQ(Short(), 50);
  EXPECT_EQ(Long(), 50);
}

// 10 and 100 are a ratio of 10, within the configured 16, so only the override of 2 can bring them
// closer.
TEST_F(FinalizeTest, MaxHdrRatioOverride) {
  params_.max_hdr_ratio_override = 2;
  Finalize(10, 100);
  EXPECT_NEAR(Long() / Short(), 2, 1e-4f);
  EXPECT_THAT(saver_.WriteToString(0), HasSubstr("AE: Overriding max_hdr_ratio (2.000)"));
}

TEST_F(FinalizeTest, LongFromAPlateauGivesWayToTheShort) {
  // Nearly all of the metered frame comes from the long exposure, so the ratio rule would raise
  // the short; a long from a plateau is lowered instead.
  Finalize(0.1f, 4);
  // A precondition of the numbers below: with a share this high the ratio rule moves only the
  // short. 4 / 0.1 is 40, which is 2.5 times the allowed 16, so the short rises to 0.25. On a
  // plateau the long falls to 0.1 x 16 = 1.6 instead.
  ASSERT_GT(results_.weighted_fraction_of_pixels_from_long_exposure, 0.42f);
  EXPECT_NEAR(Short(), 0.1f * 40 / 16, 1e-4f);
  EXPECT_NEAR(Long(), 4, 1e-4f);
  results_.mode_result[kHdrLong].on_plateau = true;
  Finalize(0.1f, 4);
  EXPECT_NEAR(Short(), 0.1f, 1e-6f);
  EXPECT_NEAR(Long(), 1.6f, 1e-4f);
}

TEST_F(FinalizeTest, ALongThatKeptTheFrameTetRisesToTheShort) {
  // The long kept the frame's TET, judging nothing: the short keeps its own answer and the long
  // comes up to it. A long below the short otherwise brings the short down to it.
  results_.mode_result[kHdrLong].frame_kept = false;
  Finalize(8, 2);
  EXPECT_EQ(Short(), 2);
  EXPECT_EQ(Long(), 2);
  results_.mode_result[kHdrLong].frame_kept = true;
  Finalize(8, 2);
  EXPECT_EQ(Short(), 8);
  EXPECT_EQ(Long(), 8);
  Finalize(2, 8);  // Above the short it stays where it is.
  EXPECT_EQ(Short(), 2);
  EXPECT_EQ(Long(), 8);
}

// Half way is measured in stops: between 200 and 100 it is sqrt(200 x 100), about 141.4. The longs
// stay within 16 times the short of 20, so the ratio rule does not blur the result.
TEST_F(FinalizeTest, AWarmCameraDampsALongThatSwingsBack) {
  // Every frame is taken at 20 ms, the short returned: the long's turn back from 200 to 100 moves
  // half way, with the previous-TET cache on only.
  for (const bool warm : {true, false}) {
    params_.cache_previous_result = warm;
    // Drops the history of the previous pass and of earlier tests, which could otherwise influence
    // the first long TETs.
    ResetPreviousTetsForTesting();
    for (const float long_tet : {100.0f, 200.0f, 100.0f}) Finalize(20, long_tet);
    EXPECT_EQ(Short(), 20);
    EXPECT_NEAR(Long(), warm ? 100 * std::sqrt(2.0f) : 100, 1e-3f) << warm;
  }
  ResetPreviousTetsForTesting();
}

// Held at 0.15, the short allows a long of 0.15 x 16 = 2.4. A limit of 0.05 does not pull the
// short down from 0.1; it only stops it rising, so the long takes the whole reduction, to 1.6.
TEST_F(FinalizeTest, TheRatioRuleNeverRaisesTheShortPastItsHighlightLimit) {
  // As above, the ratio rule would raise the short to 0.25; its highlights clip from 0.15 on,
  // so the long gives way. A limit below the short's own answer moves nothing.
  results_.mode_result[kHdrShort].highlight_limit_tet = 0.15f;
  Finalize(0.1f, 4);
  EXPECT_NEAR(Short(), 0.15f, 1e-6f);
  EXPECT_NEAR(Long(), 0.15f * 16, 1e-4f);
  results_.mode_result[kHdrShort].highlight_limit_tet = 0.05f;
  Finalize(0.1f, 4);
  EXPECT_NEAR(Short(), 0.1f, 1e-6f);
  EXPECT_NEAR(Long(), 1.6f, 1e-4f);
}

TEST_F(FinalizeTest, CompensationScalesThePairAsAWhole) {
  // Each stop of compensation doubles or halves the pair the ratio rule and the highlight limit
  // give at 0 stops, whichever of them set it.
  struct Case {
    const char* what;
    float ideal_short, ideal_long, max_ratio, highlight_limit;
    float short_at_0, long_at_0;
  };
  const Case cases[] = {
      // The rule would raise the short to 4 / 16; its highlights clip from 0.15, so the long gives
      // way. The limit used to stay where it was: at -1 the pair came out nearly as at 0.
      {"highlight limit", 0.1f, 4, 16, 0.15f, 0.15f, 2.4f},
      // No highlights to keep within reach; the long takes over half the metered frame, so the
      // short rises. Rendered at the compensated long, that share fell to 0.23 at +1 and the long
      // gave way instead: +1 gave {5, 10}, darker than 0, and +2 {10, 20}.
      {"long exposure share", 2.5f, 20, 2, 1e6f, 10, 20},
  };
  for (const Case& c : cases) {
    results_.mode_result[kHdrShort].highlight_limit_tet = c.highlight_limit;
    params_.max_hdr_ratio_override = c.max_ratio;
    for (const float stops : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) {
      params_.exposure_compensation = stops;
      Finalize(c.ideal_short, c.ideal_long, {0.01f, 12e6f});
      const float scale = std::exp2(stops);
      EXPECT_NEAR(Short(), c.short_at_0 * scale, 1e-5f * c.short_at_0 * scale)
          << c.what << " at " << stops;
      EXPECT_NEAR(Long(), c.long_at_0 * scale, 1e-5f * c.long_at_0 * scale)
          << c.what << " at " << stops;
    }
  }
}

TEST_F(FinalizeTest, ALongBroughtDownToAShortAtTheBottomOfTheRangeStaysInIt) {
  // At a ratio of 1 the long gives way (from a plateau, or with few pixels from it) down to a short
  // at the range's 0.1: the division by the whole adjustment used to land a float step under it,
  // {0.099999994, 0.099999994}, which the entry refuses, and refused again on every next frame.
  struct Case {
    float long_tet;
    bool on_plateau;
  };
  params_.max_hdr_ratio_override = 1;
  for (const Case& c : {Case{0.532026708f, true}, Case{64.4007187f, false}}) {
    results_.mode_result[kHdrLong].on_plateau = c.on_plateau;
    Finalize(0.1f, c.long_tet);
    EXPECT_EQ(Short(), 0.1f) << c.long_tet;
    EXPECT_EQ(Long(), 0.1f) << c.long_tet;
  }
}

// The constant range starts at 2e7, above the device maximum of 1.2e7. The two re-exposure calls
// differ only in the first gain: 0 fails the check of the options, while 2 passes it and fails
// later because statistics are not a RAW frame.
TEST(AeHelperTest, RunFailsWithOneMessage) {
  AeResults results;
  AeHelper helper(Config());
  kelp::CaptureStderr();
  EXPECT_FALSE(helper.Run(AeInput(), {}, TetRangeSpec::DeviceRange(), &results));
  EXPECT_FALSE(helper.Run(StatsInput(), {}, TetRangeSpec::ConstantRange({2e7f, 3e7f}), &results));
  EXPECT_FALSE(helper.Run(StatsInput(), {}, TetRangeSpec::ForReExposure({true, 0, 4}), &results));
  EXPECT_FALSE(helper.Run(StatsInput(), {}, TetRangeSpec::ForReExposure({true, 2, 4}), &results));
  EXPECT_FALSE(helper.ComputeInitialAeResult(StatsInput(), {}, {5, 2}, &results));
  EXPECT_FALSE(helper.ComputeInitialAeResult(StatsInput(), {}, {1, 2}, nullptr));
  const std::string err = kelp::GetCapturedStderr();
  for (const char* line :
       {"ERROR: Run: Invalid input\n",
        "ERROR: Run: TET ranges for device [0.100000..12000000.000000] and shot "
        "[20000000.000000..30000000.000000] have no overlap!\n",
        "ERROR: Run: Invalid ReExposureOptions\n",
        "ERROR: Run: Cannot compute shot TET range for re-exposure for non-RAW inputs!\n",
        "ERROR: ComputeInitialAeResult: Search TET range [5.000000..2.000000] is inverted.\n",
        "ERROR: ComputeInitialAeResult: No place to store results.\n"}) {
    EXPECT_THAT(err, HasSubstr(line));
  }
}

// Everything a statistics call produces: the results of a cold and a warm call and the planes of
// the scene estimate, as bytes.
std::string StatisticsCallOutput(const AeStatsIntelIpu6& stats, const AeStatsMetadata& metadata,
                                 const AeTrainingDatabase* db) {
  // The string is a byte buffer, which makes the later comparison one of bits: zeros of different
  // sign count as different. Fields are added one by one because padding inside a struct has no
  // defined value.
  std::string out;
  auto add = [&](const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
  };
  AeHelperConfig config = Config();
  config.ae_training_db = db;
  AeHelperParams params;
  params.cache_previous_result = true;
  // Makes the first pass the cold call. The second pass builds a new helper, so what it knows of
  // the first comes from the cache outside the helper.
  ResetPreviousTetsForTesting();
  for (int call = 0; call < 2; ++call) {
    AeHelper helper(config);
    const AeInput input(stats, metadata);
    AeResults results;
    EXPECT_TRUE(helper.Run(input, params, TetRangeSpec::DeviceRange(), &results));
    for (const AeModeResult& r : results.mode_result) {
      for (const float v : {r.ideal_tet, r.final_tet, r.target_avg_ldr, r.confidence,
                            r.log_scene_brightness, r.high_frequency_str}) {
        add(&v, sizeof v);
      }
      add(&r.on_plateau, sizeof r.on_plateau);
      add(&r.frame_kept, sizeof r.frame_kept);
    }
    for (const float v :
         {results.predicted_image_brightness, results.pure_fraction_of_pixels_from_long_exposure,
          results.weighted_fraction_of_pixels_from_long_exposure, results.safe_underexposure}) {
      add(&v, sizeof v);
    }
    const SplitHdrImage& hdr = *input.split_hdr_image();
    for (const InterleavedImageU16* plane :
         {&hdr.raw_above(), &hdr.raw_below(), &hdr.linear_above(), &hdr.linear_below()}) {
      // Copies width x 3 samples of each row, one per interleaved channel, so any padding at the
      // end of a row stays out of the comparison.
      for (int y = 0; y < hdr.height(); ++y) add(plane->row(y), hdr.width() * 3 * sizeof(uint16_t));
    }
  }
  ResetPreviousTetsForTesting();
  return out;
}

// Both builds read the same exemplars and statistics, generated before either runs, so a
// difference in the bytes comes from the computation and not from the input.
TEST(AeHelperTest, BaselineAndAvx2BuildsAgree) {
  // Where the processor has AVX2, the engine's hottest loops run an AVX2 build; both builds must
  // give the same bits (elsewhere both runs take the baseline).
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0, 1);
  AeTrainingData data;
  for (int mode = 0; mode < kAeTypeCount; ++mode) {
    for (int i = 0; i < 400; ++i) {
      AeExemplar e = {};
      e.avg_ldr_value = 40 + 180 * unit(rng);
      e.log_scene_brightness = -9 + 17 * unit(rng);
      e.fraction_pixels_clipped = unit(rng) < 0.7f ? 0 : 0.2f * unit(rng);
      e.has_faces = unit(rng) < 0.2f;
      for (int16_t& v : e.features.vector) v = static_cast<int16_t>(rng());
      data.exemplars[mode].push_back(e);
    }
  }
  const testing::FixtureDatabase db(std::move(data));
  struct Grid {
    int w, h;
    bool noise;
  };
  // 95 and 71 are odd, so no even vector width divides them and vector loops are left with a
  // remainder at the row ends. The noise grids span the whole byte range; the plain one is dim, 8
  // to 31, with a bright window.
  for (const Grid& g : {Grid{96, 72, false}, Grid{64, 48, true}, Grid{95, 71, true}}) {
    auto stats = std::make_unique<AeStatsIntelIpu6>();
    *stats = {};
    stats->white_level = 255;
    stats->grid_width = g.w;
    stats->grid_height = g.h;
    for (int y = 0; y < g.h; ++y) {
      for (int x = 0; x < g.w; ++x) {
        const bool window = x > g.w / 3 && x < g.w / 2 && y < g.h / 3;
        const uint8_t v = g.noise ? uint8_t(rng()) : window ? 250 : uint8_t(8 + (x + y) % 24);
        stats->grid_blocks[y * g.w + x] = {v, uint8_t(v * 0.6f), uint8_t(v * 0.7f), v,
                                           uint8_t(window ? 200 : 0)};
      }
    }
    AwbInfo wb{{1.9f, 1, 1, 1.4f}, {}, WhiteBalanceMethod::kVendor};
    // Each row of three sums to 1, so grey stays grey, while the negative terms mix the channels
    // of coloured blocks.
    const float ccm[9] = {1.7f, -0.5f, -0.2f, -0.25f, 1.45f, -0.2f, 0.05f, -0.6f, 1.55f};
    std::copy(ccm, ccm + 9, wb.rgb2rgb);
    const AeStatsMetadata metadata{wb, 20.0f, {}};
    kelp::CaptureStderr();
    SetAvx2ForTesting(false);
    const std::string baseline = StatisticsCallOutput(*stats, metadata, db.get());
    SetAvx2ForTesting(true);
    const std::string best = StatisticsCallOutput(*stats, metadata, db.get());
    kelp::GetCapturedStderr();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two large binary buffers.
    EXPECT_TRUE(baseline == best) << g.w << "x" << g.h;
  }
}

// Statistics of a 96 x 72 grid at 20 ms that quantise to 0 but for a few bright things: the sun in
// a black sky (a saturated disc in rings of bright blocks), or lamps at night (a saturated block
// each in a ring of bright blocks) beside a lit shop window. Returns the brightest channel of the
// unsaturated blocks.
int BrightSourcesInTheDark(bool sun, AeStatsIntelIpu6* s) {
  *s = {};
  s->white_level = 255;
  s->grid_width = 96;
  s->grid_height = 72;
  constexpr AeStatsGridBlockIntelIpu6 kSaturated = {255, 255, 255, 255, 255};
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 96; ++x) {
      AeStatsGridBlockIntelIpu6& b = s->grid_blocks[y * 96 + x];
      if (sun) {
        // Taking the larger of the two axis distances gives square rings: d < 3 is a saturated 5 x
        // 5 block, and d == 3 and d == 4 are the one-block rings around it.
        const int d = std::max(std::abs(x - 60), std::abs(y - 15));
        if (d < 3) b = kSaturated;
        if (d == 3) b = {240, 200, 200, 150, 0};
        if (d == 4) b = {60, 50, 50, 40, 0};
        continue;
      }
      for (const int lamp_x : {10, 35, 60, 85}) {
        // The same distance again: each lamp is one saturated block with its eight neighbours at
        // 120 or less.
        const int d = std::max(std::abs(x - lamp_x), std::abs(y - 20));
        if (d == 0) b = kSaturated;
        if (d == 1) b = {120, 100, 100, 80, 0};
      }
      if (x >= 40 && x < 54 && y >= 40 && y < 46) b = {180, 150, 150, 120, 0};
    }
  }
  // 240 is the red of the sun's inner ring. At night the window's 180 exceeds the 120 around the
  // lamps.
  return sun ? 240 : 180;
}

TEST(AeHelperTest, BrightSourcesInTheDarkGiveAUsablePair) {
  constexpr float kFrameTet = 20;
  for (const bool sun : {true, false}) {
    auto stats = std::make_unique<AeStatsIntelIpu6>();
    const int brightest = BrightSourcesInTheDark(sun, stats.get());
    const AeInput input(*stats, {UnitWb(), kFrameTet, {}});
    AeHelperConfig config = Config();
    config.ae_training_db = nullptr;  // The embedded exemplars.
    AeHelper helper(config);
    AeResults results;
    kelp::CaptureStderr();
    ASSERT_TRUE(helper.Run(input, {}, TetRangeSpec::DeviceRange(), &results));
    kelp::GetCapturedStderr();
    const float short_tet = results.FinalTet(kHdrShort), long_tet = results.FinalTet(kHdrLong);
    SCOPED_TRACE(sun ? "sun" : "lamps");
    ASSERT_TRUE(std::isfinite(short_tet) && std::isfinite(long_tet));
    EXPECT_GT(short_tet, 0);
    EXPECT_LE(short_tet, long_tet);
    // The factor 1.0001, like 0.9999 below, leaves room for float rounding when a TET sits exactly
    // on its limit.
    EXPECT_LE(long_tet / short_tet, config.max_hdr_ratio * 1.0001f);
    // Both TETs must lie within 256 times the frame's own, up or down: from 20 / 256, about 0.078,
    // to 20 x 256 = 5120 ms.
    for (const float tet : {short_tet, long_tet}) {
      EXPECT_GE(tet, kFrameTet / 256 * 0.9999f);
      EXPECT_LE(tet, kFrameTet * 256 * 1.0001f);
    }
    // The brightest unsaturated block stays below the white level at the short TET.
    EXPECT_LT(brightest * short_tet / kFrameTet, 255);
  }
}

TEST(AeHelperTest, LogBlockAndConstantRange) {
  LogSaver saver;
  AeHelper helper(Config(&saver));
  AeResults results;
  kelp::CaptureStderr();
  ASSERT_TRUE(helper.Run(StatsInput(), {}, TetRangeSpec::ConstantRange({1, 2}), &results));
  kelp::GetCapturedStderr();
  const std::vector<std::string> lines = saver.lines();
  // An ASSERT, because the indexing below would run past the end of a shorter log.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "AE computation (for test):");
  EXPECT_EQ(lines[1], "  face count:    0");
  EXPECT_EQ(lines[2], "  device TET range: [0.1000000ms, 12000000.000ms]");
  EXPECT_EQ(lines[3], "  relighting expected: 0");
  EXPECT_GE(results.FinalTet(kHdrShort), 1);
  EXPECT_LE(results.FinalTet(kHdrLong), 2);
  EXPECT_GE(results.weighted_fraction_of_pixels_from_long_exposure, 0);
  EXPECT_GE(results.predicted_image_brightness, 0);
}

// The base TET is 10 ms x gain 2 = 20, which becomes the shot minimum. The maximum is the smaller
// of 20 x 4 = 80 and 10 x 16 = 160, hence the post-capture gain named in the log.
TEST(AeHelperTest, ReExposureUsesTheRawFrame) {
  InterleavedImageU16 mosaic(64, 48, 1);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) mosaic(x, y) = x < 8 ? 1023 : 200;  // A clipped strip.
  }
  AeRawFrame frame;
  // The frame holds only a view of the pixels, so the mosaic has to outlive it.
  frame.raw = RawReadView(mosaic.view());
  frame.sgm_with_raw_vignetting = GetFlatSpatialGainMap();
  frame.sgm_without_raw_vignetting = GetFlatSpatialGainMap();
  frame.raw_metadata.white_level = 1023;
  frame.raw_metadata.exposure_time_ms = 10;
  frame.raw_metadata.applied_gain = 2;
  frame.raw_metadata.wb = UnitWb();
  frame.raw_metadata.wb.gains[0] = 2;  // Red gain 2: clipped red may be darkened 2x safely.
  LogSaver saver;
  AeHelper helper(Config(&saver));
  AeResults results;
  kelp::CaptureStderr();
  ASSERT_TRUE(helper.Run(AeInput(&frame, Context()), {}, TetRangeSpec::ForReExposure({true, 4, 16}),
                         &results));
  kelp::GetCapturedStderr();
  const std::string log = saver.WriteToString(0);
  EXPECT_THAT(log, HasSubstr("  current TET:   20.000"));
  EXPECT_THAT(log, HasSubstr("  shot_min_tet:  20.000 (from base frame)"));
  EXPECT_THAT(log, HasSubstr("  shot_max_tet:  80.000 (from max_post_capture_gain)"));
  EXPECT_THAT(log, HasSubstr("Finalizing AE with shot_min_tet"));
  EXPECT_LE(results.FinalTet(kHdrLong), 80.0f);
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// Only red samples in the right-hand quarter are clipped: white balance gain 2 times 1.5 from the
// boosted map gives 3. Samples below the white level must not count, or green's gain of 1 would
// win. With a white level of 2000 nothing is clipped, no gain sets a bound and the answer is
// infinity.
TEST(SafeUnderexposureTest, SmallestGainOfClippedTiles) {
  InterleavedImageU16 mosaic(64, 32, 1);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool red = x % 2 == 0 && y % 2 == 0;  // RGGB
      mosaic(x, y) = red && x >= 48 ? 1023 : 100;
    }
  }
  const SpatialGainMap sgm = ParameterizedSpatialGainMap({1, 1}, 1.0f, 1.0f);
  SpatialGainMap boosted = sgm;
  boosted.gain_map()(0, 0, 0) = 1.5f;
  const float gains[4] = {2, 1, 1, 1.2f};
  const Context context;
  const RawReadView raw(mosaic.view());
  float safe = 0;
  ASSERT_TRUE(
      ComputeSafeUnderexposure(raw, boosted, BayerPattern::kRGGB, gains, 1023, context, &safe));
  EXPECT_FLOAT_EQ(safe, 3.0f);
  // Read as BGGR the clipped samples are blue: gain 1.2 (the map's blue is 1).
  ASSERT_TRUE(ComputeSafeUnderexposure(raw, sgm, BayerPattern::kBGGR, gains, 1023, context, &safe));
  EXPECT_FLOAT_EQ(safe, 1.2f);
  ASSERT_TRUE(ComputeSafeUnderexposure(raw, sgm, BayerPattern::kRGGB, gains, 2000, context, &safe));
  EXPECT_EQ(safe, std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace kelp
