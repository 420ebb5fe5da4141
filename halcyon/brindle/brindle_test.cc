/*
 * Checks the interpolation table, the TET adjustment built on it and the flag logic, each with
 * values that can be worked out by hand. The adjustment cases use table keys with whole stops, or
 * keys beyond its ends, so the expected TETs are round numbers.
 */
#include "halcyon/brindle/brindle.h"

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gtest/gtest.h"
#include "halcyon/brindle/brindle_flags.h"
#include "halcyon/brindle/smooth_key_value_map.h"

namespace kelp {
namespace {

TEST(SmoothKeyValueMapTest, PiecewiseLinearAndFlatBeyondTheEnds) {
  const SmoothKeyValueMap<float> map({{-7.5f, 1.2f}, {-7.0f, 1.14f}, {0.0f, 0.0f}});
  // Halfway between two keys: (1.2 + 1.14) / 2 = 1.17.
  EXPECT_FLOAT_EQ(map.Get(-7.25f), 1.17f);
  EXPECT_EQ(map.Get(-10), 1.2f);
  EXPECT_EQ(map.Get(0), 0.0f);
  EXPECT_EQ(map.Get(5), 0.0f);
  EXPECT_EQ(SmoothKeyValueMap<float>({}).Get(1), 0.0f);
}

TEST(BrindleTest, RaisesLongTetByBrightnessAndLetsShortFollow) {
  struct Case {
    // Short comes before long here, whereas AdjustAeForBrindle takes the long pointer first.
    float log_sb, short_in, long_in, night, short_out, long_out;
  };
  const Case cases[] = {
      {-9, 10, 10, 1, 10, 40},     // Ratio 1: the short TET stays.
      {-9, 10, 110, 1, 40, 440},   // Ratio 11: the short TET moves to the ratio limit.
      {-10, 10, 10, 1, 10, 40},    // Flat beyond the table.
      {1, 10, 10, 1, 10, 10},      // Bright scenes at ratio 1 are left alone.
      {-9, 10, 10, 0.5f, 10, 25},  // Halfway.
      {-9, 30, 10, 1, 10, 40},     // Short above long is first brought down.
  };
  for (const Case& c : cases) {
    float short_tet = c.short_in, long_tet = c.long_in;
    // The limit of 4 is boosted to 6.24 but decides no case here: at ratio 1 the short TET ignores
    // it, and ratio 11 already exceeds it, giving 440 / 11 = 40.
    AdjustAeForBrindle(c.log_sb, 4, {0.1f, 1000}, c.night, &long_tet, &short_tet);
    EXPECT_FLOAT_EQ(long_tet, c.long_out) << c.log_sb << " " << c.short_in << " " << c.long_in;
    EXPECT_FLOAT_EQ(short_tet, c.short_out) << c.log_sb << " " << c.short_in << " " << c.long_in;
  }
  // 2 stops would give 1600, above the range's 1000.
  float short_tet = 10, long_tet = 400;
  AdjustAeForBrindle(-9, 4, {0.1f, 1000}, 1, &long_tet, &short_tet);
  EXPECT_EQ(long_tet, 1000);  // Clamped to the range.
}

TEST(BrindleTest, NocturneTetHackingFollowsModeAndFlags) {
  // Puts the flags back at scope end, so later tests see the defaults.
  absl::FlagSaver restore;
  EXPECT_TRUE(ShouldUseNocturneTetHacking(UxMode::kSeeInTheDark));
  EXPECT_FALSE(ShouldUseNocturneTetHacking(UxMode::kHalcyonOn));
  absl::SetFlag(&FLAGS_disable_nocturne_tet_hacking, true);
  EXPECT_FALSE(ShouldUseNocturneTetHacking(UxMode::kSeeInTheDark));
  // The disable flag is still true here, so the last check covers both flags set.
  absl::SetFlag(&FLAGS_force_nocturne_tet_hacking, true);
  EXPECT_TRUE(ShouldUseNocturneTetHacking(UxMode::kPortrait));
  EXPECT_TRUE(ShouldUseNocturneTetHacking(UxMode::kSeeInTheDark));
}

}  // namespace
}  // namespace kelp
