/*
 * Compares the GPU hue transfer with a CPU reference that works on one pixel at a time. The
 * reference takes the texel values as read back from the half-float textures, so both sides start
 * from the same rounded inputs. The processor runs once with both limits on and once with both
 * off, and further checks cover the restored bindings, a grey source and the channel order.
 */
#include "lumagrid/gl/hsv_transfer_processor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gmock/gmock.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"

namespace lumagrid::gl {
namespace {

using kelp::gles::Texture2D;
using kelp::gles::testing::ReadTexture;
using kelp::gles::testing::UploadTexture;
using HsvTransferTest = kelp::gles::testing::GlTest;

// The transfer of one pixel, step by step as the shader is meant to compute it.
std::vector<float> Transfer(const float* s, const float* t, HsvTransferProcessorOptions::Range b,
                            HsvTransferProcessorOptions::Range sr) {
  // Keeps the divisions finite for black or grey pixels.
  constexpr float kEps = 1e-10f;
  float S[3], T[3];
  for (int c = 0; c < 3; ++c) S[c] = std::pow(s[c], 2.2f), T[c] = std::pow(t[c], 2.2f);
  // Brightness is the sum of the linear channels; the 1/3 of a mean would cancel in the ratio.
  const float ratio = (T[0] + T[1] + T[2]) / (S[0] + S[1] + S[2] + kEps);
  float scale = 1;
  // Limits the brightness ratio by rescaling the target: with b.hi = 8 and a ratio of 10, scale is
  // 0.8 and the effective ratio 8. A negative b.hi leaves scale at 1.
  if (b.hi >= 0) {
    if (ratio >= b.hi) {
      scale = b.hi / (ratio + kEps);
    } else if (ratio < b.lo) {
      scale = b.lo / (ratio + kEps);
    }
  }
  const float min_s = std::min({S[0], S[1], S[2]}), max_s = std::max({S[0], S[1], S[2]});
  // The median of three: for 0.2, 0.3, 0.25 in any one scale it is max(0.2, min(0.3, 0.25)) =
  // 0.25.
  const float mid_s = std::max(std::min(S[0], S[1]), std::min(std::max(S[0], S[1]), S[2]));
  // Where the middle channel lies between the smallest and the largest, from 0 to 1. Source (0.2,
  // 0.3, 0.25) gives about 0.44; a grey source gives 0.
  const float hue = (mid_s - min_s) / (max_s - min_s + kEps);
  // The source's channel spread, brought to the brightness of the scaled target.
  const float r = (max_s - min_s) * ratio * scale;
  const float min_t = std::min({T[0], T[1], T[2]}) * scale;
  const float max_t = std::max({T[0], T[1], T[2]}) * scale;
  float sat = max_t - min_t;
  // For source (0.1, 0.5, 0.3) and target (0.7, 0.6, 0.5), r is about 0.716, so a cap of 1.7
  // raises the target's spread from 0.239 to 0.421. A grey source has r = 0, which forces the
  // spread to 0 and the result to grey.
  if (sr.hi >= 0) sat = std::clamp(sat, r * sr.lo, r * sr.hi);
  // The new spread is centred on the midpoint of the target's extremes, so changing it leaves that
  // midpoint where it was.
  const float lo = (min_t + max_t - sat) * 0.5f, hi = lo + sat, mid = lo + hue * sat;
  float o[3];
  // Gives lo, mid and hi to the channels in the source's order. Ties need no case of their own:
  // source (0.4, 0.4, 0.2) puts mid in red and hi in green, and its hue of about 1 makes the two
  // equal.
  if (s[0] > s[1]) {
    if (s[1] > s[2]) {
      o[0] = hi, o[1] = mid, o[2] = lo;
    } else if (s[0] > s[2]) {
      o[0] = hi, o[1] = lo, o[2] = mid;
    } else {
      o[0] = mid, o[1] = lo, o[2] = hi;
    }
  } else if (s[2] > s[1]) {
    o[0] = lo, o[1] = mid, o[2] = hi;
  } else if (s[0] > s[2]) {
    o[0] = mid, o[1] = hi, o[2] = lo;
  } else {
    o[0] = lo, o[1] = hi, o[2] = mid;
  }
  return {std::pow(o[0], 1 / 2.2f), std::pow(o[1], 1 / 2.2f), std::pow(o[2], 1 / 2.2f), 1};
}

TEST(HsvTransferOptionsTest, CapsBelowOneDisableTheirLimit) {
  // The saturation cap comes first in the aggregate. 1 / 8 is exact in binary, so the brightness
  // bounds can be compared with EXPECT_EQ.
  const HsvTransferProcessorOptions options{0.5f, 8.0f};
  EXPECT_EQ(options.SaturationRange().lo, -1);
  EXPECT_EQ(options.SaturationRange().hi, -1);
  EXPECT_EQ(options.BrightnessRange().lo, 0.125f);
  EXPECT_EQ(options.BrightnessRange().hi, 8.0f);
}

TEST_F(HsvTransferTest, MatchesTheStepsTexelForTexel) {
  // Source and target pixels: a grey source, a target 3x and 10x as bright (linear), a source
  // ordered r < b < g, a saturated target.
  const std::vector<float> source = {0.3f, 0.3f, 0.3f,  1, 0.2f, 0.3f, 0.25f, 1,
                                     0.2f, 0.3f, 0.25f, 1, 0.1f, 0.5f, 0.3f,  1,
                                     0.6f, 0.2f, 0.1f,  1, 0.4f, 0.4f, 0.2f,  1};
  // Factors for gamma-encoded values: k3 is about 1.65, and (k3 * v)^2.2 = 3 * v^2.2, so scaling
  // by k3 triples the linear brightness.
  const float k3 = std::pow(3.0f, 1 / 2.2f), k10 = std::pow(10.0f, 1 / 2.2f);
  const std::vector<float> target = {
      0.5f,           0.4f,           0.45f,           1, 0.2f * k3, 0.3f * k3, 0.25f * k3, 1,
      0.2f * k10 / 2, 0.3f * k10 / 2, 0.25f * k10 / 2, 1, 0.7f,      0.6f,      0.5f,       1,
      0.9f,           0.1f,           0.05f,           1, 0.1f,      0.2f,      0.9f,       1};
  const Texture2D src = UploadTexture(GL_RGBA16F, 6, 1, source);
  const Texture2D tgt = UploadTexture(GL_RGBA16F, 6, 1, target);
  const std::vector<float> src_half = ReadTexture(src.ref()), tgt_half = ReadTexture(tgt.ref());
  const Texture2D output(GL_RGBA16F, 6, 1, 1);
  // The second set has both caps below 1, which runs the shader with neither limit.
  for (const HsvTransferProcessorOptions& options :
       {HsvTransferProcessorOptions{1.7f, 8.0f}, HsvTransferProcessorOptions{0.5f, 0.5f}}) {
    const HsvTransferProcessor processor(options);
    ASSERT_TRUE(processor.Transfer(src.ref(), tgt.ref(), output.ref()));
    const std::vector<float> out = ReadTexture(output.ref());
    for (int i = 0; i < 6; ++i) {
      const std::vector<float> want = Transfer(
          &src_half[4 * i], &tgt_half[4 * i], options.BrightnessRange(), options.SaturationRange());
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(out[4 * i + c], want[c], 2e-3f) << i << " " << c;
      }
    }
    // The test starts with nothing bound, so zero here means that Transfer left no program or
    // framebuffer behind.
    EXPECT_EQ(kelp::gles::Get<GLint>(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(kelp::gles::Get<GLint>(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  }
  // With the pipeline's ranges: the grey source gives a grey output; the r < b < g source puts
  // its smallest value in red and its largest in green.
  const HsvTransferProcessor processor(HsvTransferProcessorOptions{1.7f, 8.0f});
  ASSERT_TRUE(processor.Transfer(src.ref(), tgt.ref(), output.ref()));
  const std::vector<float> out = ReadTexture(output.ref());
  EXPECT_NEAR(out[0], out[1], 1e-3f);
  EXPECT_NEAR(out[1], out[2], 1e-3f);
  // Index 12 is the red of the fourth pixel, whose source is (0.1, 0.5, 0.3): red < blue < green
  // must survive the transfer.
  EXPECT_LT(out[12], out[14]);
  EXPECT_LT(out[14], out[13]);
}

}  // namespace
}  // namespace lumagrid::gl
