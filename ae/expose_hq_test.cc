// The generated renderer against a scalar statement of its six steps.
#include "ae/expose_hq.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "HalideRuntime.h"
#include "ae/testing/expose_hq_reference.h"
#include "base/testing/captured_stderr.h"
#include "gtest/gtest.h"
#include "tonemap/tonecurves.h"

namespace kelp {
namespace {

AwbInfo Awb(float r, float g, float b, const float (&ccm)[9]) {
  AwbInfo awb{{r, g, g, b}, {}, WhiteBalanceMethod::kVendor};
  std::copy(ccm, ccm + 9, awb.rgb2rgb);
  return awb;
}

// The renderer is built for AVX2 and for SSE4.1 alone, and the first call picks the build the
// processor can run. With KELP_EXPOSE_HQ_SSE41 set (a test of its own), the process refuses AVX2
// before any call, so that these tests run the SSE4.1 build.
class Sse41Only : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("KELP_EXPOSE_HQ_SSE41") != nullptr) {
      halide_set_custom_can_use_target_features([](int, const uint64_t*) { return 0; });
    }
  }
};
const auto* const sse41_only = ::testing::AddGlobalTestEnvironment(new Sse41Only);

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
    ASSERT_TRUE(ExposeHq(in, c.white_level, c.gain, c.awb, c.sat, out));
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        uint8_t want[3];
        const uint16_t px[3] = {in(x, y, 0), in(x, y, 1), in(x, y, 2)};
        testing::ExposeHqReferencePixel(px, c.white_level, c.gain, c.awb, c.sat, want);
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(int(out(x, y, k)), int(want[k]))
              << "pixel " << x << "," << y << " channel " << k << " of " << c.w << "x" << c.h
              << " input " << px[0] << "," << px[1] << "," << px[2];
        }
      }
    }
  }
}

// An output larger than the input makes the kernel read outside it: the kernel refuses, and the
// call fails after the kernel's reason instead of leaving a partial rendering behind.
TEST(ExposeHqTest, AKernelRefusalFailsTheCall) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  InterleavedImageU16 in(2, 2, 3);
  InterleavedImageU8 out(4, 4, 3);
  kelp::CaptureStderr();
  EXPECT_FALSE(ExposeHq(in, 32767, 1.0f, Awb(1, 1, 1, identity), {}, out));
  const std::string err = kelp::GetCapturedStderr();
  EXPECT_EQ(err.rfind("ERROR: halide_error: ", 0), 0u) << err;
  EXPECT_NE(err.find("ERROR: ExposeHq: ExposeHqHalide failed."), std::string::npos) << err;
}

TEST(ExposeHqTest, BlackAndWhite) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  InterleavedImageU16 in(2, 1, 3);
  for (int k = 0; k < 3; ++k) {
    in(0, 0, k) = 0;
    in(1, 0, k) = 32767;
  }
  InterleavedImageU8 out(2, 1, 3);
  ASSERT_TRUE(ExposeHq(in, 32767, 1.0f, Awb(1, 1, 1, identity), {}, out));
  const int white = RawPipelineSaturationCurve12to12()->at(
      RawPipelinePunchCurvePlusInverseSatCurve12to12()->at(4095));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out(0, 0, k), 0);
    EXPECT_EQ(out(1, 0, k), std::min(255, (white >> 4) + ((white >> 3) & 1)));
  }
}

}  // namespace
}  // namespace kelp
