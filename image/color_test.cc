#include <cmath>
#include <random>
#include <string>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/color_matrix.h"
#include "image/yuv_utils.h"

namespace kelp {
namespace {

TEST(ColorMatrixTest, FixedPointRowsKeepTheirRoundedSum) {
  // The first row scales to whole numbers at 6 bits. The second needs the choice of roundings, and
  // the third has a zero entry, which the error measure must skip.
  const float m[9] = {0.5f, 0.25f, 0.25f, 1.402f, -0.7141f, 0.3121f, -0.0013f, 1.772f, 0.0f};
  const FixedColorMatrix f =
      FixedColorMatrix::CreateFromFloat(m, 6, ColorSpaceType::kYuv, ColorSpaceType::kRgb);
  EXPECT_EQ(f.at(0, 0), 32);
  EXPECT_EQ(f.at(0, 1), 16);
  EXPECT_EQ(f.at(0, 2), 16);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(f.at(r, 0) + f.at(r, 1) + f.at(r, 2),
              std::lroundf((m[3 * r] + m[3 * r + 1] + m[3 * r + 2]) * 64.0f));
  }
  EXPECT_EQ(f.shift(), 6);
  EXPECT_EQ(f.bias(), 32);
}

TEST(ColorMatrixTest, InverseSwapAndProduct) {
  const ColorMatrix rgb_to_yuv = ColorMatrix::GetStandardRgbToYuv();
  const ColorMatrix yuv_to_rgb = ColorMatrix::GetStandardYuvToRgb();
  EXPECT_EQ(yuv_to_rgb.input_type(), ColorSpaceType::kYuv);
  EXPECT_EQ(yuv_to_rgb.output_type(), ColorSpaceType::kRgb);
  // RGB goes to YUV and back, so the product has RGB on both sides and must be the identity within
  // float error.
  const ColorMatrix identity = yuv_to_rgb.Multiply(rgb_to_yuv);
  EXPECT_EQ(identity.input_type(), ColorSpaceType::kRgb);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(identity.at(r, c), r == c ? 1.0f : 0.0f, 1e-6f);
  }
  const ColorMatrix twice = yuv_to_rgb.SwappedUVInput().SwappedUVInput();
  EXPECT_EQ(twice.input_type(), ColorSpaceType::kYuv);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(twice.data()[i], yuv_to_rgb.data()[i]);
  const ColorMatrix nv21 = ColorMatrix::GetStandardYuvToRgb(YuvFormat::kNv21);
  EXPECT_EQ(nv21.input_type(), ColorSpaceType::kYvu);
  // Swapping the chroma columns moves the third coefficient of a row into second place.
  EXPECT_EQ(nv21.at(0, 1), yuv_to_rgb.at(0, 2));

  // The zero on the diagonal makes the determinant exactly 0, which takes the early return in
  // Inverse.
  const ColorMatrix singular = ColorMatrix::GetDiagonal(1, 0, 1, ColorSpaceType::kRgb).Inverse();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(singular.data()[i], 0.0f);
}

// The conversion stated per pixel in 16-bit integer arithmetic.
uint8_t ExpectedRgb(const FixedColorMatrix& f, int c, int y, int c1, int c2) {
  // 128 is neutral chroma and 32 is the bias for a shift of 6. With a luma entry of 64, luma 100
  // and neutral chroma give 6400 + 32 = 6432, and 6432 >> 6 is 100.
  const int16_t sum =
      int16_t(f.at(c, 0) * y + f.at(c, 1) * (c1 - 128) + f.at(c, 2) * (c2 - 128) + 32);
  return uint8_t(std::clamp(sum >> 6, 0, 255));
}

TEST(YuvToRgbTest, MatchesFixedPointFormulaForBothChromaOrders) {
  std::mt19937 rng(9);
  // 402 x 250 is large enough to convert in parallel strips, the last one partial.
  for (auto [w, h] : {std::pair{38, 22}, std::pair{402, 250}}) {
    for (YuvFormat format : {YuvFormat::kNv12, YuvFormat::kNv21}) {
      for (int x_stride : {3, 4}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " stride " << x_stride);
        YuvImage yuv(w, h, format);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) yuv.luma_write_view()(x, y) = rng() & 255;
        }
        for (int y = 0; y < h / 2; ++y) {
          for (int x = 0; x < w / 2; ++x) {
            yuv.chroma_write_view()(x, y, 0) = rng() & 255;
            yuv.chroma_write_view()(x, y, 1) = rng() & 255;
          }
        }
        InterleavedImageU8 rgb(w, h, 3, x_stride, w * x_stride, 1);
        ASSERT_TRUE(YuvToRgb(yuv, rgb, nullptr));
        const ColorMatrix m = ColorMatrix::GetStandardYuvToRgb(format);
        const FixedColorMatrix f =
            FixedColorMatrix::CreateFromFloat(m.data(), 6, m.input_type(), m.output_type());
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
              ASSERT_EQ(rgb(x, y, c), ExpectedRgb(f, c, yuv.y_at(x, y), yuv.uv_at(x / 2, y / 2, 0),
                                                  yuv.uv_at(x / 2, y / 2, 1)))
                  << x << "," << y << "," << c;
            }
          }
        }
      }
    }
  }
}

TEST(YuvToRgbTest, WrongDestinationsAreRefused) {
  YuvImage yuv(640, 480, YuvFormat::kNv12);
  InterleavedImageU8 four(640, 480, 4);
  kelp::CaptureStderr();
  EXPECT_FALSE(YuvToRgb(yuv, four, nullptr));
  // The extents are right this time, so only the x stride of 5 can cause the refusal.
  InterleavedImageU8 wide(640, 480, 3, 5, 640 * 5, 1);
  EXPECT_FALSE(YuvToRgb(yuv, wide, nullptr));
  // The whole captured text is compared, so each refusal must print exactly one line, in call
  // order.
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "ERROR: YuvToRgb: YuvToRgb expected destination extents (640, 480, 3) but got a "
            "buffer with extents (640, 480, 4).\n"
            "ERROR: YuvToRgb: YuvToRgb: Destination rgb must have x().stride() of 3 or 4.\n");
  // The overload without a destination returns its own image, which must not be empty for the same
  // source.
  EXPECT_FALSE(YuvToRgb(yuv, nullptr).empty());
}

}  // namespace
}  // namespace kelp
