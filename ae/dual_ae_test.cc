#include "ae/dual_ae.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ae/ae_input.h"
#include "ae/metering_map.h"
#include "ae/testing/fixtures.h"
#include "base/testing/captured_stderr.h"
#include "build_tools/training_db_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

using ::testing::HasSubstr;

using testing::FixtureDatabase;
using testing::StatsGrid;
using testing::UnitWb;

// Statistics of 16 x 12 grey blocks at `level(x, y)` of 255, taken at 20 ms.
template <typename Level>
std::unique_ptr<SplitHdrImage> GreyGrid(Level level) {
  const AeStatsIntelIpu6 s = StatsGrid(16, 12, [&](int x, int y) {
    const uint8_t v = level(x, y);
    return AeStatsGridBlockIntelIpu6{v, v, v, v, 0};
  });
  return SplitHdrImage::CreateFromFrame(RawImageWithPaxelSplit(s), {20.0f, UnitWb(), false},
                                        nullptr);
}

// A scene of a bright upper half and a dark lower half.
std::unique_ptr<SplitHdrImage> Scene() {
  return GreyGrid([](int x, int y) { return uint8_t(y < 6 ? 120 + 4 * x : 6 + x); });
}

TEST(FeatureVectorTest, OneSampleFillsEveryBin) {
  // Powers of two keep value x capacity exact, so every bin but the last is exact.
  std::vector<HistogramSample> samples[3] = {{{0.5f, 2.0f}}, {{-0.5f, 1.0f}}, {}};
  AeFeatures f = {};
  WeightedValuesToAeFeatureVector(samples, &f);
  for (int k = 0; k < 13; ++k) EXPECT_EQ(f.vector[k], 512) << k;
  EXPECT_NEAR(f.vector[13], 512, 1);  // The last bin, up to rounding of the capacities.
  for (int k = 14; k < 21; ++k) EXPECT_EQ(f.vector[k], -512) << k;
  for (int k = 22; k < 28; ++k) EXPECT_EQ(f.vector[k], 0) << k;  // No weight at all.
}

TEST(FeatureVectorTest, QuantileBinsFollowTheWeight) {
  // Histogram 2 (6 values): 4 regular bins of 1/4.28 and 2 skinny bins of 0.14/4.28 of the weight.
  std::vector<HistogramSample> samples[3];
  for (int i = 0; i < 100; ++i) samples[2].push_back({i / 100.0f, 1.0f});
  AeFeatures f = {};
  WeightedValuesToAeFeatureVector(samples, &f);
  const float regular = 100 / 4.28f;
  // The first bin holds the lowest `regular` units of weight: values 0, 0.01, ... weighted.
  float sum = 0;
  float room = regular;
  for (int i = 0; room > 0; ++i) {
    const float take = std::min(1.0f, room);
    sum += i / 100.0f * take;
    room -= take;
  }
  EXPECT_NEAR(f.vector[22], std::trunc(1024 * sum / regular), 1);
  EXPECT_GT(f.vector[27], f.vector[26]);
  EXPECT_GT(f.vector[26], f.vector[25]);
}

TEST(DualAeTest, LogSceneBrightness) {
  EXPECT_FLOAT_EQ(ComputeLogSceneBrightness(0.01f, 14.6f, 1000.0f), std::log(0.01f + 0.0001f));
  EXPECT_FLOAT_EQ(ComputeLogSceneBrightness(0.01f, 29.2f, 10.0f),
                  std::log(0.01f / (2.0f * 0.01f) + 0.0001f));
}

RunAeParams Params(const AeTrainingDatabase* db, const Context* context) {
  RunAeParams p;
  p.search_range = {0.1f, 12000000.0f};
  p.ae_training_db = db;
  p.device_sensitivity = 100;
  p.context = context;
  return p;
}

TEST(DualAeTest, EmptyDatabaseFallsBackToDefaultTarget) {
  const auto hdr = Scene();
  const MeteringMap map = ComputeMeteringMap(hdr->width(), hdr->height(), kHdrShort, {}, {});
  const FixtureDatabase empty{AeTrainingData{}};
  const Context context;
  AeModeResult result;
  kelp::CaptureStderr();
  RunAe(kHdrShort, *hdr, map, Params(empty.get(), &context), &result);
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "ERROR: RunAe: No AE training examples; using default T value of 128.000000.\n");
  EXPECT_EQ(result.target_avg_ldr, 128);
  EXPECT_EQ(result.confidence, -1);
  EXPECT_EQ(result.high_frequency_str, -1);
  EXPECT_NEAR(hdr->TetToAvgLdrValue(TValuePurpose::kForAe, kHdrShort, map, {}, result.ideal_tet,
                                    result.log_scene_brightness, -1, false),
              128, 0.5f);
}

// The scene's own exemplar, as RunAe builds it.
AeExemplar SceneExemplar(const SplitHdrImage& hdr, MeteringMapReadView map, float avg) {
  AeExemplar e = {};
  std::vector<HistogramSample> samples[3];
  HdrImageToWeightedAeSamples(hdr, map, 100, Context(), &e.histogram_shift, &e.log_scene_brightness,
                              samples);
  WeightedValuesToAeFeatureVector(samples, &e.features);
  e.fraction_pixels_clipped = hdr.fraction_pixels_clipped();
  e.avg_ldr_value = avg;
  return e;
}

// RunAe of `type` on `hdr` with a database of one exemplar of that type: the scene's own, with
// T value `avg`.
AeModeResult RunOnOwnExemplar(AeType type, const SplitHdrImage& hdr, MeteringMapReadView map,
                              float avg) {
  AeTrainingData data;
  data.exemplars[type] = {SceneExemplar(hdr, map, avg)};
  const FixtureDatabase db{data};
  const Context context;
  AeModeResult result;
  RunAe(type, hdr, map, Params(db.get(), &context), &result);
  return result;
}

TEST(DualAeTest, BlendsTheTargetsOfMatchingExemplars) {
  const auto hdr = Scene();
  const MeteringMap map = ComputeMeteringMap(hdr->width(), hdr->height(), kHdrShort, {}, {});
  const AeExemplar self = SceneExemplar(*hdr, map, 0);
  AeTrainingData data;
  // Two exemplars identical to the scene (score 40 each, same weight) with T values 90 and 110;
  // one far brighter scene that lies outside the window.
  AeExemplar a = self, b = self, far = self;
  a.avg_ldr_value = 90;
  b.avg_ldr_value = 110;
  far.avg_ldr_value = 250;
  far.log_scene_brightness += 5;
  data.exemplars[kHdrShort] = {a, b, far};
  const FixtureDatabase db{data};
  const Context context;
  AeModeResult result;
  RunAe(kHdrShort, *hdr, map, Params(db.get(), &context), &result);
  EXPECT_FLOAT_EQ(result.confidence, 40);
  EXPECT_FLOAT_EQ(result.target_avg_ldr, 100);
  EXPECT_NEAR(hdr->TetToAvgLdrValue(TValuePurpose::kForAe, kHdrShort, map, {}, result.ideal_tet,
                                    result.log_scene_brightness, -1, false),
              100, 0.5f);

  // Only the distant exemplar: no candidates.
  AeTrainingData only_far;
  only_far.exemplars[kHdrShort] = {far};
  const FixtureDatabase far_db{only_far};
  kelp::CaptureStderr();
  RunAe(kHdrShort, *hdr, map, Params(far_db.get(), &context), &result);
  EXPECT_EQ(kelp::GetCapturedStderr(), "WARNING: RunAe: No similar examples during short AE!\n");
  EXPECT_EQ(result.confidence, 0);
  EXPECT_EQ(result.target_avg_ldr, 128);
}

TEST(DualAeTest, TheShortEndsWhereMeasuredHighlightsWouldClip) {
  // The scene's own exemplar with a T value above what its upper half allows unclipped:
  // the search alone lands where that half is white; the short ends where the brightest percent
  // of the frame (the upper half's right end, 4 * 11 + 120 = 164 in the statistics at 20 ms)
  // reaches the full scale, a quarter stop below.
  const auto hdr = Scene();
  const MeteringMap map = ComputeMeteringMap(hdr->width(), hdr->height(), kHdrShort, {}, {});
  AeModeResult result = RunOnOwnExemplar(kHdrShort, *hdr, map, 230);
  EXPECT_LT(hdr->TetToAvgLdrValue(TValuePurpose::kForAe, kHdrShort, map, {}, 20 * 255 / 164.0f,
                                  result.log_scene_brightness, -1, false),
            230);
  EXPECT_EQ(result.ideal_tet, result.highlight_limit_tet);
  EXPECT_LT(result.ideal_tet, 20 * 255 / 164.0f);
  EXPECT_GT(result.ideal_tet, 0.8f * 20 * 255 / 180.0f);

  // A target the highlights allow is searched as before, and the limit is left above it.
  result = RunOnOwnExemplar(kHdrShort, *hdr, map, 100);
  EXPECT_LT(result.ideal_tet, result.highlight_limit_tet);
  EXPECT_NEAR(hdr->TetToAvgLdrValue(TValuePurpose::kForAe, kHdrShort, map, {}, result.ideal_tet,
                                    result.log_scene_brightness, -1, false),
              100, 0.5f);
  // The long type has no such limit.
  result = RunOnOwnExemplar(kHdrLong, *hdr, map, 100);
  EXPECT_TRUE(std::isinf(result.highlight_limit_tet));
}

TEST(DualAeTest, AShortFromAPlateauKeepsAllButLightSources) {
  // A black frame but for a bright block (two thirds of a stop from white at 20 ms) and a dim
  // one, each half a percent of the frame: no TET meets the exemplar's T value before everything
  // the statistics measure is white. The short then clips nothing larger than a light source, so
  // the bright block stays unclipped; with the percent a short may clip otherwise, the limit
  // would lie at the dim block's level (the two cover just over 1 %) and clip the bright one.
  const auto hdr = GreyGrid([](int x, int y) {
    return uint8_t(x == 4 && y == 3 ? 160 : x == 10 && y == 8 ? 40 : 0);
  });
  const MeteringMap map = ComputeMeteringMap(hdr->width(), hdr->height(), kHdrShort, {}, {});
  const AeModeResult result = RunOnOwnExemplar(kHdrShort, *hdr, map, 230);
  EXPECT_TRUE(result.on_plateau);
  EXPECT_EQ(result.ideal_tet, result.highlight_limit_tet);
  EXPECT_LT(result.ideal_tet, 20 * 255 / 160.0f);
  EXPECT_GT(result.ideal_tet, 0.8f * 20 * 255 / 160.0f);
}

TEST(DualAeTest, SearchEndsAndCache) {
  ResetPreviousTetsForTesting();
  const auto hdr = Scene();
  const MeteringMap map = ComputeMeteringMap(hdr->width(), hdr->height(), kHdrLong, {}, {});
  const TetRange range{1, 1000};
  auto search = [&](float target, bool cache) {
    return AvgLdrValueToTet(kHdrLong, target, 0, -1, *hdr, map, {}, range, false, false, false,
                            cache, nullptr);
  };
  auto t_value = [&](float tet) {
    return hdr->TetToAvgLdrValue(TValuePurpose::kForAe, kHdrLong, map, {}, tet, 0, -1, false);
  };
  // Unreachable targets return the bracket ends and leave the cache alone (at the top, where the
  // T value still rises there: at 40 ms the dark half is far from white).
  EXPECT_EQ(search(t_value(1) - 5, true), 1);
  EXPECT_EQ(AvgLdrValueToTet(kHdrLong, 255, 0, -1, *hdr, map, {}, {1, 40}, false, false, false,
                             true, nullptr),
            40);
  EXPECT_EQ(PreviousTetForTesting(kHdrLong), -1);

  const float target = (t_value(1) + t_value(1000)) / 2;
  const float tet = search(target, true);
  EXPECT_NEAR(t_value(tet), target, 0.5f);
  EXPECT_EQ(PreviousTetForTesting(kHdrLong), tet);
  EXPECT_EQ(PreviousTetForTesting(kHdrShort), -1);
  // A second search for the same target returns the cached TET at once.
  EXPECT_EQ(search(target + 0.1f, true), tet);
  ResetPreviousTetsForTesting();
}

TEST(DualAeTest, ALoopDampsSmallTurnsBackOnly) {
  // Each case is a run of short answers, each from a frame taken at the short returned before it
  // (the first at 10 ms) unless `elsewhere`; the last answer comes out as `expected`.
  struct Case {
    const char* name;
    std::vector<float> answers;
    float expected;
    bool elsewhere = false;
  };
  const Case cases[] = {
      {"a swing is halved", {10, 20, 10}, 20 * std::exp2(-0.5f)},
      {"one way is kept", {10, 20, 40}, 40},
      {"an overshoot is corrected at once", {10, 80, 40}, 40},
      {"a changed scene is followed at once", {10, 20, 5}, 5},
      {"the first move is kept", {10, 5}, 5},
      {"a frame taken elsewhere is kept", {10, 20, 10}, 10, true},
  };
  for (const Case& c : cases) {
    ResetPreviousTetsForTesting();
    float returned = 10, out[kAeTypeCount];
    RememberReturnedShort(returned);
    for (size_t k = 0; k < c.answers.size(); ++k) {
      out[kHdrShort] = c.answers[k];
      out[kHdrLong] = 100;
      const bool last = k + 1 == c.answers.size();
      DampLoopReversals(last && c.elsewhere ? 2 * returned : returned, out);
      returned = out[kHdrShort];
      RememberReturnedShort(returned);
    }
    EXPECT_NEAR(out[kHdrShort], c.expected, 1e-3f) << c.name;
    EXPECT_EQ(out[kHdrLong], 100) << c.name;
  }
  ResetPreviousTetsForTesting();
}

// Whether block (x, y) lies in the 6 x 4 patch of the plateau fixtures.
bool InPatch(int x, int y) { return x >= 4 && x < 10 && y >= 3 && y < 7; }

// A grid that is black but for a bright patch: once the patch renders white, longer TETs change
// nothing the statistics can see. All black with `patch` 0.
std::unique_ptr<SplitHdrImage> BlackWithPatch(uint8_t patch) {
  return GreyGrid([patch](int x, int y) { return InPatch(x, y) ? patch : uint8_t{0}; });
}

// The patch's blocks at 200 x 2^(-k / 4), k = 0..23 in row order: they reach white one after
// another over six stops above 20 ms, so the T value nears its plateau slowly.
std::unique_ptr<SplitHdrImage> BlackWithGradient() {
  return GreyGrid([](int x, int y) {
    const int k = (y - 3) * 6 + x - 4;
    return InPatch(x, y) ? static_cast<uint8_t>(std::lround(200 * std::exp2(-k / 4.0)))
                         : uint8_t{0};
  });
}

TEST(DualAeTest, TargetsOnAPlateauGetItsSmallestTet) {
  ResetPreviousTetsForTesting();
  const TetRange range{0.1f, 12000000.0f};
  // A TET is on the plateau where its T value is within a tenth of the search tolerance (0.5) of
  // the top's.
  constexpr float kOnPlateau = 0.05f;
  struct Case {
    const char* name;
    std::unique_ptr<SplitHdrImage> hdr;
    float whole_white_tet;  // Where the last block the statistics measured reaches white.
  };
  // The patch (200 of 255 at 20 ms) turns white a little above 20 ms, the gradient's last block
  // (4 of 255) at about 1,300 ms; both far from the range's end.
  Case cases[] = {{"patch", BlackWithPatch(200), 26}, {"gradient", BlackWithGradient(), 1400}};
  for (AeType type : {kHdrShort, kHdrLong}) {
    for (const Case& c : cases) {
      const MeteringMap map = ComputeMeteringMap(c.hdr->width(), c.hdr->height(), type, {}, {});
      auto t_value = [&](float tet) {
        return c.hdr->TetToAvgLdrValue(TValuePurpose::kForAe, type, map, {}, tet, 0, -1, false);
      };
      const std::string where = std::string(ToText(type)) + " " + c.name;
      const float top = t_value(range.max_tet);
      ASSERT_GT(top, t_value(range.min_tet) + 5) << where;
      // Above the plateau: where it starts, to 1/16 stop.
      bool on_plateau = false;
      const float tet = AvgLdrValueToTet(type, top + 20, 0, -1, *c.hdr, map, {}, range, false,
                                         false, false, false, nullptr, &on_plateau);
      EXPECT_TRUE(on_plateau) << where;
      EXPECT_GE(t_value(tet), top - kOnPlateau) << where;
      EXPECT_LT(t_value(tet * std::exp2(-1.0f / 16)), top - kOnPlateau) << where;
      EXPECT_LT(tet, c.whole_white_tet) << where;
      // Targets below the top are searched as specified, never met further up the plateau than
      // where it starts.
      for (const float target : {top - 0.02f, (top + t_value(range.min_tet)) / 2}) {
        const float met = AvgLdrValueToTet(type, target, 0, -1, *c.hdr, map, {}, range, false,
                                           false, false, false, nullptr, &on_plateau);
        EXPECT_NEAR(t_value(met), target, 0.5f) << where << " " << target;
        EXPECT_LE(met, tet) << where << " " << target;
        EXPECT_EQ(on_plateau, t_value(met) >= top - kOnPlateau) << where << " " << target;
      }
    }
  }

  // Nothing measured at all: the T value never rises, and the answer stays the range's end.
  const auto black = BlackWithPatch(0);
  const MeteringMap map = ComputeMeteringMap(black->width(), black->height(), kHdrLong, {}, {});
  bool on_plateau = true;
  EXPECT_EQ(AvgLdrValueToTet(kHdrLong, 200, 0, -1, *black, map, {}, range, false, false, false,
                             false, nullptr, &on_plateau),
            range.max_tet);
  EXPECT_FALSE(on_plateau);
}

TEST(DualAeTest, ATargetUnderTheCurveOfADarkFrameKeepsTheFrameTet) {
  // At 20 ms: one lamp block in black (what the statistics of a night scene see), nothing at all,
  // and a patch of bright content that dims as the TET is shortened.
  auto lamp = [] {
    const AeStatsIntelIpu6 s = StatsGrid(16, 12, [](int x, int y) {
      return x == 7 && y == 5 ? AeStatsGridBlockIntelIpu6{255, 255, 255, 255, 255}
                              : AeStatsGridBlockIntelIpu6{};
    });
    return SplitHdrImage::CreateFromFrame(RawImageWithPaxelSplit(s), {20.0f, UnitWb(), false},
                                          nullptr);
  };
  // Whether shortening the TET from 20 ms dims it enough to count, per type: the short T value, a
  // root mean square of brightness, still falls by more than 2 with one lamp block of 192.
  struct Case {
    const char* name;
    std::unique_ptr<SplitHdrImage> hdr;
    bool dims[kAeTypeCount];
  };
  Case cases[] = {{"lamp", lamp(), {true, false}},
                  {"black", BlackWithPatch(0), {false, false}},
                  {"patch", BlackWithPatch(200), {true, true}}};
  const TetRange range{0.1f, 12000000.0f};
  for (AeType type : {kHdrShort, kHdrLong}) {
    for (const Case& c : cases) {
      const MeteringMap map = ComputeMeteringMap(c.hdr->width(), c.hdr->height(), type, {}, {});
      const float bottom = c.hdr->TetToAvgLdrValue(TValuePurpose::kForAe, type, map, {},
                                                   range.min_tet, 0, -1, false);
      bool frame_kept = c.dims[type];  // Set either way by the search.
      const float tet = AvgLdrValueToTet(type, bottom - 5, 0, -1, *c.hdr, map, {}, range, false,
                                         false, false, false, nullptr, nullptr, &frame_kept);
      EXPECT_EQ(tet, c.dims[type] ? range.min_tet : 20.0f) << ToText(type) << " " << c.name;
      EXPECT_EQ(frame_kept, !c.dims[type]) << ToText(type) << " " << c.name;

      // In a dark scene the T value is raised by 4 (short) or 9 (long) per unit of log scene
      // brightness below 0, 20 and 45 here, the long's lowered by 8.5 for want of detail. A
      // target under that alone is met by no TET, whatever dims: the frame's TET is kept, also
      // where it is the bottom of the range (a night frame at the device's shortest TET).
      const float terms = type == kHdrShort ? 20.0f : 45.0f - 8.5f;
      for (const TetRange& r : {range, TetRange{20.0f, range.max_tet}}) {
        frame_kept = false;
        EXPECT_EQ(AvgLdrValueToTet(type, terms - 5, -5, -1, *c.hdr, map, {}, r, false, false,
                                   false, false, nullptr, nullptr, &frame_kept),
                  20.0f)
            << ToText(type) << " " << c.name << " in the dark from " << r.min_tet;
        EXPECT_TRUE(frame_kept) << ToText(type) << " " << c.name << " in the dark from "
                                << r.min_tet;
      }
    }
  }
}

TEST(DualAeTest, SearchStaysWithinEightStopsOfTheFrame) {
  struct Case {
    float frame_tet, min_tet, max_tet;
  };
  const TetRange device{0.1f, 12000000.0f};
  for (const Case& c : {Case{100, 100.0f / 256, 100.0f * 256}, Case{0.2f, 0.1f, 0.2f * 256},
                        Case{1e7f, 1e7f / 256, 12000000.0f}, Case{1e-3f, 0.1f, 0.256f},
                        Case{1e10f, 12000000.0f, 12000000.0f}, Case{0, 0.1f, 12000000.0f}}) {
    const TetRange r = WithinReachOfFrame(device, c.frame_tet);
    EXPECT_FLOAT_EQ(r.min_tet, c.min_tet) << c.frame_tet;
    EXPECT_FLOAT_EQ(r.max_tet, c.max_tet) << c.frame_tet;
  }
}

TEST(DualAeTest, TinyImagesSkipTheBlur) {
  const AeStatsIntelIpu6 s =
      StatsGrid(4, 10, [](int, int) { return AeStatsGridBlockIntelIpu6{50, 50, 50, 50, 0}; });
  const auto hdr =
      SplitHdrImage::CreateFromFrame(RawImageWithPaxelSplit(s), {20, UnitWb(), false}, nullptr);
  const MeteringMap map = ComputeMeteringMap(2, 5, kHdrShort, {}, {});
  float shift, lsb;
  std::vector<HistogramSample> samples[3];
  kelp::CaptureStderr();
  HdrImageToWeightedAeSamples(*hdr, map, 100, Context(), &shift, &lsb, samples);
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "WARNING: HdrImageToWeightedAeSamples: Skipping blur for tiny 2x5 SplitHdrImage.\n");
  EXPECT_FALSE(samples[2].empty());
}

}  // namespace
}  // namespace kelp
