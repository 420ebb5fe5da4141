// The generated renderer against a scalar statement of its six steps.
#include "ae/expose_hq.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "gtest/gtest.h"
#include "tonemap/tonecurves.h"

namespace kelp {
namespace {

void ReferencePixel(const uint16_t in[3], int white_level, float gain, const AwbInfo& awb,
                    const ColorSatParams& sat_params, uint8_t out[3]) {
  const LookupTable12to12* punch = RawPipelinePunchCurvePlusInverseSatCurve12to12();
  const LookupTable12to12* sat = RawPipelineSaturationCurve12to12();
  float scales[3];
  awb.GetWbGainsRgb(scales);
  int c[3];
  for (int i = 0; i < 3; ++i) {
    const float v = float(in[i]) * (scales[i] * gain) * 4095.0f / float(white_level);
    c[i] = int(std::nearbyint(std::min(v, 4095.0f)));
  }
  int m[9];
  for (int i = 0; i < 9; ++i) {
    m[i] = int16_t(std::clamp(std::nearbyint(awb.rgb2rgb[i] * 4096.0f), -32768.0f, 32767.0f));
  }
  int d[3];
  for (int i = 0; i < 3; ++i) {
    const int sum = m[3 * i] * c[0] + m[3 * i + 1] * c[1] + m[3 * i + 2] * c[2];
    d[i] = std::clamp((sum + 2048) >> 12, 0, 4095);
  }
  const int mid = (std::max({d[0], d[1], d[2]}) + std::min({d[0], d[1], d[2]}) + 1) >> 1;
  const float tone_gain = std::max(1.0f, float(punch->at(mid)) / float(std::max(mid, 1)));
  for (int& v : d) v = sat->at(std::clamp(int(std::nearbyint(float(v) * tone_gain)), 0, 4095));
  const float mx = float(std::max({d[0], d[1], d[2]}));
  const float mn = float(std::min({d[0], d[1], d[2]}));
  const float s = (mx + mn) / 2.0f;
  const float t = (4095.0f - s) / 4095.0f;
  const float k = t * t * (sat_params.shadow_saturation - sat_params.highlight_saturation) +
                  sat_params.highlight_saturation;
  const float mnn = mn / 4095.0f, mxn = mx / 4095.0f;
  const float p = 0.64f * (1.0f - mnn * mnn) * (mxn * mxn);
  for (int i = 0; i < 3; ++i) {
    const float v = float(d[i]);
    const int r = int(std::nearbyint(((v - s) * k + s) * (1.0f - p) + p * v));
    out[i] = uint8_t(std::clamp((r >> 4) + ((r >> 3) & 1), 0, 255));
  }
}

AwbInfo Awb(float r, float g, float b, const float (&ccm)[9]) {
  AwbInfo awb{{r, g, g, b}, {}, WhiteBalanceMethod::kVendor};
  std::copy(ccm, ccm + 9, awb.rgb2rgb);
  return awb;
}

TEST(ExposeHqTest, MatchesScalarStepsOnRandomImages) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float vivid[9] = {1.7f, -0.5f, -0.2f, -0.25f, 1.45f, -0.2f, 0.05f, -0.6f, 1.55f};
  struct Case {
    int w, h, white_level;
    float gain;
    AwbInfo awb;
    ColorSatParams sat;
  };
  const Case cases[] = {
      {37, 5, 32767, 1.0f, Awb(1, 1, 1, identity), {1, 1}},
      {8, 8, 32767, 7.3f, Awb(2.1f, 1, 1.6f, vivid), {1.2f, 0.8f}},
      {3, 2, 1023, 0.4f, Awb(1.5f, 1.1f, 2.5f, vivid), {0.7f, 1.4f}},
      {41, 31, 4095, 100.0f, Awb(1.9f, 1, 1.4f, vivid), {1, 1}},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    InterleavedImageU16 in(c.w, c.h, 3);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        for (int k = 0; k < 3; ++k) {
          // A mix of dark, mid and clipped values.
          const uint32_t r = rng();
          in(x, y, k) = uint16_t((r & 3) == 0 ? r % 64 : r % (c.white_level + 1));
        }
      }
    }
    InterleavedImageU8 out(c.w, c.h, 3);
    ExposeHq(in, c.white_level, c.gain, c.awb, c.sat, out);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        uint8_t want[3];
        const uint16_t px[3] = {in(x, y, 0), in(x, y, 1), in(x, y, 2)};
        ReferencePixel(px, c.white_level, c.gain, c.awb, c.sat, want);
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(int(out(x, y, k)), int(want[k]))
              << "pixel " << x << "," << y << " channel " << k << " of " << c.w << "x" << c.h
              << " input " << px[0] << "," << px[1] << "," << px[2];
        }
      }
    }
  }
}

TEST(ExposeHqTest, BlackAndWhite) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  InterleavedImageU16 in(2, 1, 3);
  for (int k = 0; k < 3; ++k) {
    in(0, 0, k) = 0;
    in(1, 0, k) = 32767;
  }
  InterleavedImageU8 out(2, 1, 3);
  ExposeHq(in, 32767, 1.0f, Awb(1, 1, 1, identity), {}, out);
  const int white = RawPipelineSaturationCurve12to12()->at(
      RawPipelinePunchCurvePlusInverseSatCurve12to12()->at(4095));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out(0, 0, k), 0);
    EXPECT_EQ(out(1, 0, k), std::min(255, (white >> 4) + ((white >> 3) & 1)));
  }
}

}  // namespace
}  // namespace kelp
