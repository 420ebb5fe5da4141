#include "ae/split_hdr_image.h"

#include <cmath>
#include <memory>
#include <vector>

#include "ae/expose_hq.h"
#include "ae/raw_image_with_paxel_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image_metadata/spatial_gain_map.h"

namespace kelp {
namespace {

AeStatsIntelIpu6 Grid(int w, int h) {
  AeStatsIntelIpu6 stats = {};
  stats.white_level = 255;
  stats.grid_width = w;
  stats.grid_height = h;
  return stats;
}

void SetBlock(AeStatsIntelIpu6* s, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t sat = 0) {
  s->grid_blocks[y * s->grid_width + x] = {g, r, b, g, sat};
}

TEST(RawImageWithPaxelSplitTest, StatisticsGridSplitsByHand) {
  // 4x4 blocks become 2x2 paxels of 2x2 blocks. Paxel (0, 0): three blocks at 10 and one at 50;
  // the paxel mean sum is 3 x 20 = 60, so only the bright block (sum 150) is above.
  AeStatsIntelIpu6 s = Grid(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) SetBlock(&s, x, y, 30, 30, 30);
  }
  SetBlock(&s, 0, 0, 10, 10, 10);
  SetBlock(&s, 1, 0, 10, 10, 10);
  SetBlock(&s, 0, 1, 10, 10, 10);
  SetBlock(&s, 1, 1, 50, 60, 40, 128);  // green = (gr + gb) / 2 = 60
  SetBlock(&s, 3, 3, 30, 30, 30, 127);
  const RawImageWithPaxelSplit split(s);
  ASSERT_EQ(split.width(), 2);
  ASSERT_EQ(split.height(), 2);
  EXPECT_EQ(split.fraction_pixels_clipped(), 1.0f / 16);
  EXPECT_EQ(split.white_level(), 255);
  EXPECT_EQ(split.above()(0, 0, 0), 50);
  EXPECT_EQ(split.above()(0, 0, 1), 60);
  EXPECT_EQ(split.above()(0, 0, 2), 40);
  EXPECT_EQ(split.below()(0, 0, 1), 10);
  EXPECT_EQ(split.frac_above()(0, 0), 63);  // (1 / 4) x 255 truncated
  // A uniform paxel is not split.
  EXPECT_EQ(split.above()(1, 1, 0), 30);
  EXPECT_EQ(split.below()(1, 1, 0), 30);
  EXPECT_EQ(split.frac_above()(1, 1), 128);

  float rms[3];
  split.RmsAverageValues(rms);
  // Paxel (0, 0) blends to (63 x 50 + 192 x 10) / 255 in red; the others are 30.
  const float v = (63 * 50.0f + 192 * 10.0f) / 255;
  EXPECT_NEAR(rms[0], std::sqrt((v * v + 3 * 900.0f) / 4), 1e-4f);
}

TEST(RawImageWithPaxelSplitTest, GridSizes) {
  AeStatsIntelIpu6 s = Grid(96, 72);
  EXPECT_EQ(RawImageWithPaxelSplit(s).width(), 48);
  EXPECT_EQ(RawImageWithPaxelSplit(s).height(), 36);

  const Context context;
  const SpatialGainMap& flat = GetFlatSpatialGainMap();
  RawImageWithPaxelSplit::RawImageMetadata m;
  m.white_level = 1023;
  struct Case {
    int w, h, grid_w, grid_h;
  };
  for (const Case& c : {Case{4000, 3000, 40, 30}, Case{500, 400, 40, 32}, Case{64, 48, 40, 30}}) {
    InterleavedImageU16 mosaic(c.w, c.h, 1);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) mosaic(x, y) = 100;
    }
    const RawImageWithPaxelSplit split(RawReadView(mosaic.view()), m, flat, context);
    EXPECT_EQ(split.width(), c.grid_w) << c.w;
    EXPECT_EQ(split.height(), c.grid_h) << c.w;
    EXPECT_EQ(split.fraction_pixels_clipped(), 0.0f);
    EXPECT_FLOAT_EQ(split.above()(3, 3, 1), 100.0f);
  }
}

// Packs 16-bit samples (width a multiple of 4) as RAW10 rows.
std::vector<uint8_t> PackRaw10(const InterleavedImageU16& image) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); x += 4) {
      uint8_t low = 0;
      for (int k = 0; k < 4; ++k) {
        bytes.push_back(uint8_t(image(x + k, y) >> 2));
        low |= uint8_t((image(x + k, y) & 3) << (2 * k));
      }
      bytes.push_back(low);
    }
  }
  return bytes;
}

TEST(RawImageWithPaxelSplitTest, Raw10AndRaw16AgreeAndBlackLevelsFollowThePattern) {
  // An RGGB frame whose quads are (R, G, G, B) = (400 + x, 200, 200, 100), with clipped reds in
  // the left tenth.
  const int w = 320, h = 240;
  InterleavedImageU16 mosaic(w, h, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool red = (x % 2 == 0) && (y % 2 == 0), blue = (x % 2 == 1) && (y % 2 == 1);
      mosaic(x, y) = red ? (x < 32 ? 1023 : 400 + x) : blue ? 100 : 200;
    }
  }
  std::vector<uint8_t> packed = PackRaw10(mosaic);
  const RawReadView raw10{PackedReadViewRaw10(GrayReadViewU8(packed.data(), w * 5 / 4, h))};
  RawImageWithPaxelSplit::RawImageMetadata m;
  m.white_level = 1023;
  m.black_levels_bayer[0] = 64;  // red position of RGGB
  m.black_levels_bayer[1] = 32;
  m.black_levels_bayer[2] = 48;
  m.black_levels_bayer[3] = 16;
  const Context context;
  const RawImageWithPaxelSplit a(raw10, m, GetFlatSpatialGainMap(), context);
  const RawImageWithPaxelSplit b(RawReadView(mosaic.view()), m, GetFlatSpatialGainMap(), context);
  ASSERT_EQ(a.width(), 40);
  ASSERT_EQ(a.height(), 30);
  EXPECT_EQ(a.fraction_pixels_clipped(), b.fraction_pixels_clipped());
  EXPECT_NEAR(a.fraction_pixels_clipped(), 0.1f, 1e-6f);
  EXPECT_EQ(a.white_level(), 1023 - 64);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(a.above()(x, y, c), b.above()(x, y, c));
    }
  }
  EXPECT_FLOAT_EQ(a.below()(20, 10, 1), 200 - 40);  // green black level: mean of 32 and 48
  EXPECT_FLOAT_EQ(a.below()(20, 10, 2), 100 - 16);
}

TEST(RawImageWithPaxelSplitTest, Rgb16FramesAreBoxResampled) {
  // 80 x 60 RGB: halved to 40 x 30, one paxel per intermediate pixel. Pixels of the top row are
  // clipped in green.
  InterleavedImageU16 rgb(80, 60, 3);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) {
      rgb(x, y, 0) = uint16_t(100 + 4 * (x / 2));
      rgb(x, y, 1) = y == 0 ? 4095 : 200;
      rgb(x, y, 2) = 50;
    }
  }
  RawImage raw(std::move(rgb));
  RawImageWithPaxelSplit::RawImageMetadata m;
  m.white_level = 4095;
  m.black_levels_bayer[0] = 10;
  const RawImageWithPaxelSplit split(raw, m, GetFlatSpatialGainMap(), Context());
  ASSERT_EQ(split.width(), 40);
  ASSERT_EQ(split.height(), 30);
  EXPECT_FLOAT_EQ(split.fraction_pixels_clipped(), 80.0f / (80 * 60));
  EXPECT_FLOAT_EQ(split.above()(7, 5, 0), 100 + 4 * 7 - 10);
  EXPECT_FLOAT_EQ(split.below()(7, 5, 2), 50);
  EXPECT_EQ(split.frac_above()(7, 5), 128);
  EXPECT_FLOAT_EQ(split.above()(3, 0, 1), (4095 + 200 + 1) / 2);  // Box mean, rounded half up.
}

TEST(SplitHdrImageTest, NormalisationOfAnEmptyScene) {
  AeStatsIntelIpu6 s = Grid(4, 4);
  const RawImageWithPaxelSplit split(s);
  AwbInfo wb{{1, 1, 1, 1}, {}, WhiteBalanceMethod::kVendor};
  wb.SetIdentityRgbToRgb();
  const auto image = SplitHdrImage::CreateFromFrame(split, {20.0f, wb, true}, nullptr);
  EXPECT_FLOAT_EQ(image->virtual_tet(), 255 * 20.0f / 16);
  EXPECT_TRUE(image->has_faces());
  EXPECT_EQ(image->awb().gains[0], 1.0f);
}

TEST(SplitHdrImageTest, NormalisesBrightestChannelRmsToFourStopsBelowTop) {
  AeStatsIntelIpu6 s = Grid(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) SetBlock(&s, x, y, 20, 40, 10);
  }
  const RawImageWithPaxelSplit split(s);
  AwbInfo wb{{2, 1, 1, 3}, {}, WhiteBalanceMethod::kVendor};
  wb.SetIdentityRgbToRgb();
  LogSaver saver;
  const auto image = SplitHdrImage::CreateFromFrame(split, {10.0f, wb, false}, &saver);
  // m = max(20 x 2, 40, 10 x 3) = 40, d = 640, s = 32767 / 640.
  const float scale = 32767.0f / 640;
  EXPECT_EQ(image->raw_above()(0, 0, 1), std::lroundf(40 * scale));
  EXPECT_EQ(image->linear_above()(0, 0, 0), std::lroundf(40 * scale));
  EXPECT_EQ(image->linear_below()(1, 1, 2), std::lroundf(30 * scale));
  EXPECT_FLOAT_EQ(image->virtual_tet(), 255 * 10.0f / 640);
  EXPECT_TRUE(saver.lines().empty());
}

// A `width` x `height` split image at virtual TET 2 whose paxels hold level 100 in every channel of
// both halves, split evenly, white-balanced with gain `gain_red` on red; tests paint spots on it.
struct EvenGreyImage {
  EvenGreyImage(int width, int height, float gain_red) : image(width, height, 2.0f, false, 0.0f) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int ch = 0; ch < 3; ++ch) above(x, y, ch) = below(x, y, ch) = 100;
        frac(x, y) = 128;
      }
    }
    AwbInfo wb{{gain_red, 1, 1, 1}, {}, WhiteBalanceMethod::kVendor};
    wb.SetIdentityRgbToRgb();
    const_cast<AwbInfo&>(image.awb()) = wb;
  }
  SplitHdrImage image;
  InterleavedImageU16& above = const_cast<InterleavedImageU16&>(image.raw_above());
  InterleavedImageU16& below = const_cast<InterleavedImageU16&>(image.raw_below());
  GrayImageU8& frac = const_cast<GrayImageU8&>(image.frac_above());
};

TEST(SplitHdrImageTest, LongestTetClippingFollowsTheBrightestShare) {
  // 10 x 10 paxels at level 100 (white-balanced), their halves split evenly, and a bright spot in
  // the above halves of the first `spot` paxels. A half reaches the full scale 32767 at
  // TET = virtual TET x 32767 / level; levels are binned to 1/32 of an octave, the TET rounded up.
  struct Case {
    int spot;
    uint16_t spot_level;
    float gain_red;  // White-balance gain of red, the channel of the spot.
    float share;
    float level;  // Level at which the share is reached; 0 for none.
  };
  const Case cases[] = {
      {1, 1000, 1, 0.01f, 100},    // The spot covers half a percent: the rest decides.
      {1, 1000, 1, 0.004f, 1000},  // ...and decides a smaller share.
      {4, 1000, 1, 0.01f, 1000},   // Two percent of spot.
      {4, 500, 2, 0.01f, 1000},    // Levels are white-balanced.
      {0, 0, 1, 0.01f, 100},       // Uniform.
      {0, 0, 1, 1.5f, 0},          // More than the frame: no limit.
  };
  for (const Case& c : cases) {
    EvenGreyImage grey(10, 10, c.gain_red);
    for (int i = 0; i < c.spot; ++i) grey.above(i % 10, i / 10, 0) = c.spot_level;
    const float tet = grey.image.LongestTetClipping(c.share, 0.0f);
    SCOPED_TRACE(testing::Message() << c.spot << " " << c.spot_level << " " << c.share);
    if (c.level == 0) {
      EXPECT_TRUE(std::isinf(tet));
      continue;
    }
    const float exact = 2.0f * 32767 / c.level;
    EXPECT_GE(tet, exact);
    EXPECT_LE(tet, exact * std::exp2(1.0f / 32));
  }
  // An image without light never clips.
  EXPECT_TRUE(std::isinf(SplitHdrImage(4, 4, 1.0f, false, 0.0f).LongestTetClipping(0.01f, 0.0f)));
}

TEST(SplitHdrImageTest, LongestTetClippingLeavesLightSourcesOut) {
  // 20 x 20 paxels at level 100, their halves split evenly (a half is 1/800 of the frame), and
  // twelve bright above halves at level 1000: 1.5 % of the frame. Regions of 8-connected bright
  // paxels under 0.2 % of the frame are light sources, which the 1 % share does not count.
  // Bright paxel k (0 to 11) lies at x = 2 + step_x (k % 4) + shift ((k / 4) % 2),
  // y = 2 + step_y (k / 4): three rows of four.
  struct Case {
    const char* name;
    int step_x, step_y, shift;
    float level;  // Level at which the 1 % share is reached.
  };
  const Case cases[] = {
      {"apart", 3, 3, 0, 100},      // Twelve lamps: the rest decides.
      {"touching", 1, 1, 0, 1000},  // One region of 1.5 %.
      {"corners", 2, 1, 1, 1000},   // A chequer: paxels touching at their corners only.
  };
  for (const Case& c : cases) {
    EvenGreyImage grey(20, 20, 1);
    for (int k = 0; k < 12; ++k) {
      const int x = 2 + c.step_x * (k % 4) + c.shift * ((k / 4) % 2), y = 2 + c.step_y * (k / 4);
      for (int ch = 0; ch < 3; ++ch) grey.above(x, y, ch) = 1000;
    }
    const float exact = 2.0f * 32767 / c.level;
    const float tet = grey.image.LongestTetClipping(0.01f, 0.002f);
    EXPECT_GE(tet, exact) << c.name;
    EXPECT_LE(tet, exact * std::exp2(1.0f / 32)) << c.name;
    // Counting every region, the twelve decide wherever they lie.
    EXPECT_LE(grey.image.LongestTetClipping(0.01f, 0.0f),
              2.0f * 32767 / 1000 * std::exp2(1.0f / 32))
        << c.name;
  }
}

TEST(SplitHdrImageTest, HalvesNearTheWhiteLevelClipHalfAStopSooner) {
  // A 16 x 12 grid at 20 with a 4 x 4 patch at `patch` (8 % of the frame), taken at 20 ms: the
  // patch's paxels decide a 1 % share. Near the white level (within a tenth of 255) the patch
  // is taken as 1.5 times brighter than measured, since its blocks hold clipped pixels.
  struct Case {
    uint8_t patch;
    float headroom;
  };
  for (const Case& c : {Case{255, 1.5f}, Case{235, 1.5f}, Case{225, 1.0f}, Case{120, 1.0f}}) {
    AeStatsIntelIpu6 s = Grid(16, 12);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint8_t v = x >= 4 && x < 8 && y >= 4 && y < 8 ? c.patch : 20;
        SetBlock(&s, x, y, v, v, v);
      }
    }
    AwbInfo wb{{1, 1, 1, 1}, {}, WhiteBalanceMethod::kVendor};
    wb.SetIdentityRgbToRgb();
    const auto image =
        SplitHdrImage::CreateFromFrame(RawImageWithPaxelSplit(s), {20.0f, wb, false}, nullptr);
    // The patch's halves hold the patch's level; levels are binned to 1/32 of an octave.
    const float level = image->raw_above()(2, 2, 0);
    const float exact = image->virtual_tet() * 32767 / (c.headroom * level);
    const float tet = image->LongestTetClipping(0.01f, 0.0f);
    SCOPED_TRACE(testing::Message() << int{c.patch});
    EXPECT_GE(tet, exact);
    EXPECT_LE(tet, exact * std::exp2(1.0f / 32));
  }
}

TEST(SplitHdrImageTest, MergedImageBlendsWith256Minus) {
  SplitHdrImage image(2, 1, 1.0f, false, 0.0f);
  auto& above = const_cast<InterleavedImageU16&>(image.raw_above());
  auto& below = const_cast<InterleavedImageU16&>(image.raw_below());
  auto& frac = const_cast<GrayImageU8&>(image.frac_above());
  for (int c = 0; c < 3; ++c) {
    above(0, 0, c) = 101;
    below(0, 0, c) = 50;
    above(1, 0, c) = 1000;
    below(1, 0, c) = 7;
  }
  frac(0, 0) = 128;
  frac(1, 0) = 0;
  const InterleavedImageU16 merged = image.GenerateMergedImage(false);
  EXPECT_EQ(merged(0, 0, 0), (101 + 50 + 1) / 2);
  EXPECT_EQ(merged(1, 0, 2), 7);
}

TEST(HistogramTest, FastLogAndConsolidation) {
  for (float y : {10.0f, 11.0f, 100.0f, 1000.0f, 32777.0f}) {
    EXPECT_NEAR(FastLog(y), std::log(y), 2e-3f) << y;
  }
  std::vector<HistogramSample> out;
  ConsolidateWeightedSamples({3.0f, 3.0f, 3.0f}, {1, 2, 0}, 3.0f, 3.0f, 256, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].log_value, 3.0f);
  EXPECT_FLOAT_EQ(out[0].weight, 3.0f);

  ConsolidateWeightedSamples({5.0f, 2.0f, 2.01f, 9.0f}, {1, 1, 3, 0}, 2.0f, 9.0f, 7, &out);
  ASSERT_EQ(out.size(), 2u);  // 2 and 2.01 share bin 0; 9 has no weight.
  EXPECT_FLOAT_EQ(out[0].log_value, (2.0f + 3 * 2.01f) / 4);
  EXPECT_FLOAT_EQ(out[1].log_value, 5.0f);
}

TEST(SplitHdrImageTest, HistogramSamplesWeightBothHalves) {
  SplitHdrImage image(1, 1, 1.0f, false, 0.0f);
  auto& above = const_cast<InterleavedImageU16&>(image.linear_above());
  auto& below = const_cast<InterleavedImageU16&>(image.linear_below());
  const_cast<GrayImageU8&>(image.frac_above())(0, 0) = 200;
  for (int c = 0; c < 3; ++c) {
    above(0, 0, c) = 1000;
    below(0, 0, c) = 90;
  }
  MeteringMap map(1, 1);
  map(0, 0, 0) = 0.5f;
  map(0, 0, 1) = 0.0f;
  std::vector<HistogramSample> max_samples, luma_samples;
  image.ToHistogramSamples(map, &max_samples, &luma_samples);
  ASSERT_EQ(max_samples.size(), 2u);
  EXPECT_NEAR(max_samples[0].log_value, FastLog(100), 1e-5f);
  EXPECT_FLOAT_EQ(max_samples[0].weight, 0.5f * 55);
  EXPECT_NEAR(max_samples[1].log_value, FastLog(1010), 1e-5f);
  EXPECT_FLOAT_EQ(max_samples[1].weight, 0.5f * 200);
  // Luma of grey 1000 is (256 x 1000) >> 8 = 1000.
  EXPECT_NEAR(luma_samples[1].log_value, FastLog(1010), 1e-5f);
}

TEST(SplitHdrImageTest, LongExposureShareFollowsBrightness) {
  AeStatsIntelIpu6 s = Grid(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) SetBlock(&s, x, y, 40, 40, 40);
  }
  AwbInfo wb{{1, 1, 1, 1}, {}, WhiteBalanceMethod::kVendor};
  wb.SetIdentityRgbToRgb();
  const auto image =
      SplitHdrImage::CreateFromFrame(RawImageWithPaxelSplit(s), {10, wb, false}, nullptr);
  const float dark =
      image->GetFractionOfPixelsFromLongExposure({}, {}, image->virtual_tet() / 1000);
  const float bright =
      image->GetFractionOfPixelsFromLongExposure({}, {}, image->virtual_tet() * 100);
  EXPECT_NEAR(dark, 1.0f, 0.01f);  // Black renders come entirely from the long exposure.
  EXPECT_NEAR(bright, 0.0f, 0.01f);
}

// Renderings are shared only between requests for the same gain and colour saturation, and a
// shared one is exactly what ExposeHq draws.
TEST(SplitHdrImageTest, RenderingsAreReusedOnlyForTheSameSettings) {
  AeStatsIntelIpu6 s = Grid(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) SetBlock(&s, x, y, 20 + 20 * x, 30 + 10 * y, 60, x == 7 ? 9 : 0);
  }
  AwbInfo wb{{1.8f, 1, 1, 1.4f}, {}, WhiteBalanceMethod::kVendor};
  wb.SetIdentityRgbToRgb();
  const auto image =
      SplitHdrImage::CreateFromFrame(RawImageWithPaxelSplit(s), {10, wb, false}, nullptr);
  const ColorSatParams plain, vivid{1.3f, 0.8f};
  const auto first = image->Render(2.0f, plain);
  EXPECT_EQ(image->Render(2.0f, plain), first);
  const auto other_gain = image->Render(2.5f, plain);
  const auto other_sat = image->Render(2.0f, vivid);
  EXPECT_NE(other_gain, first);
  EXPECT_NE(other_sat, first);
  EXPECT_NE(other_sat, other_gain);

  InterleavedImageU8 above(image->width(), image->height(), 3);
  InterleavedImageU8 below(image->width(), image->height(), 3);
  ASSERT_TRUE(ExposeHq(image->raw_above(), 32767, 2.0f, image->awb(), vivid, above));
  ASSERT_TRUE(ExposeHq(image->raw_below(), 32767, 2.0f, image->awb(), vivid, below));
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < 3 * image->width(); ++x) {
      ASSERT_EQ(other_sat->above.row(y)[x], above.row(y)[x]) << x << "," << y;
      ASSERT_EQ(other_sat->below.row(y)[x], below.row(y)[x]) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace kelp
