/*
 * Checks the linearising table, the input preparation and the complete metering call on uniform
 * grey frames. Frame() builds the images, so the expected sizes and levels can be worked out by
 * hand. The preparation tests cover both output layouts and the mapping of faces and areas into
 * the crop. The metering tests compare captured stderr with the exact error lines, which pins down
 * who reports a failure as well as the {0, 0} result.
 */
#include "pocket/linearized_kelp_ae.h"

#include <cstring>
#include <string>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kelp::pocket {
namespace {

// Chroma 128 is neutral, so red, green and blue come out equal. NV12 interleaves its two
// half-width chroma channels, which is why each of the h / 2 chroma rows also takes w bytes.
YuvImage Frame(int w, int h, uint8_t luma) {
  YuvImage yuv(w, h, YuvFormat::kNv12);
  for (int y = 0; y < h; ++y)
    std::memset(const_cast<uint8_t*>(&yuv.luma_write_view()(0, y)), luma, w);
  for (int y = 0; y < h / 2; ++y) {
    std::memset(const_cast<uint8_t*>(&yuv.chroma_write_view()(0, y, 0)), 128, w);
  }
  return yuv;
}

TEST(LinearizedTableTest, EndsMapToEnds) {
  const auto* table = RawPipelinePunchCurveInverse8ToWhiteLevel();
  EXPECT_EQ(table->at(0), 0);
  EXPECT_EQ(table->at(255), 4095);
  // Neighbouring levels may share a value, but the table must not fall.
  for (int i = 1; i < 256; ++i) EXPECT_GE(table->at(i), table->at(i - 1));
}

TEST(PrepareInputsTest, ShrinksToEightyAndPacksRggb) {
  const YuvImage yuv = Frame(1920, 1080, 255);
  AeFrameMetadata metadata;
  metadata.faces = {{0.4f, 0.6f, 0.3f, 0.5f}};
  internal::PreparedInputs prepared;
  ASSERT_TRUE(internal::PrepareInputs(Context(), true, 80, yuv, metadata, &prepared));
  // 1080 * 80 / 1920 is 45, made even as 44; the mosaic then doubles 80 x 44 to 160 x 88.
  EXPECT_EQ(prepared.linear_image.width(), 160);
  EXPECT_EQ(prepared.linear_image.height(), 88);
  EXPECT_EQ(prepared.linear_image.channels(), 1);
  // k walks the four positions of the first cell, so red, both greens and blue must all reach the
  // white level.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(prepared.linear_image(k % 2, k / 2), 4095);
  ASSERT_EQ(prepared.faces.size(), 1u);
  // W x H = 80 x 44: size = (0.2 x 80 + 0.2 x 44) / 2 / 80.
  EXPECT_FLOAT_EQ(prepared.faces[0].size, (0.2f * 80 + 0.2f * 44) / 2 / 80);
  EXPECT_TRUE(prepared.weighted_metering_areas.empty());

  internal::PreparedInputs rgb;
  // Without packing the image keeps three channels and the reduced size; black must stay exactly
  // 0.
  ASSERT_TRUE(internal::PrepareInputs(Context(), false, 80, Frame(64, 64, 0), metadata, &rgb));
  EXPECT_EQ(rgb.linear_image.channels(), 3);
  EXPECT_EQ(rgb.linear_image(5, 5, 1), 0);
}

TEST(PrepareInputsTest, SquareFramesCountAsLandscapeAndAreasGetWeights) {
  AeFrameMetadata metadata;
  // The crop keeps the left half of the frame, so widths double when measured against it.
  metadata.crop = {0.0f, 0.5f, 0.0f, 1.0f};
  metadata.faces = {{0.1f, 0.2f, 0.1f, 0.2f}};
  metadata.metering_areas = {{0.1f, 0.2f, 0.1f, 0.2f}};
  internal::PreparedInputs prepared;
  ASSERT_TRUE(
      internal::PrepareInputs(Context(), true, 80, Frame(64, 64, 100), metadata, &prepared));
  // Landscape: the face size is divided by the crop width (0.5).
  EXPECT_FLOAT_EQ(prepared.faces[0].size, 0.1f / 0.5f);
  // One metering area yields two weighted ones. The first has weight 1 and an x1 of 2.0, which is
  // the frame's right edge 1.0 divided by the crop width 0.5.
  ASSERT_EQ(prepared.weighted_metering_areas.size(), 2u);
  EXPECT_EQ(prepared.weighted_metering_areas[0].weight, 1.0f);
  EXPECT_FLOAT_EQ(prepared.weighted_metering_areas[0].rect.x1, 2.0f);
  EXPECT_EQ(prepared.weighted_metering_areas[1].weight, 25.0f);
}

TEST(ComputeLinearizedKelpAeTest, MetersAFrameAndTimesIt) {
  AeFrameMetadata metadata;
  metadata.actual_exposure_time_ms = 10;
  metadata.sensor_sensitivity = 100;
  TimingSaver timing;
  // Captured and thrown away below: this part checks the result and the timing, not what is
  // printed.
  kelp::CaptureStderr();
  const AeResult result =
      ComputeLinearizedKelpAe(Context(), metadata, Frame(320, 240, 90), 8, &timing);
  kelp::GetCapturedStderr();
  EXPECT_TRUE(result.IsValid());
  EXPECT_LE(result.short_tet, result.long_tet);
  ASSERT_EQ(timing.lines().size(), 1u);
  // Only the label is compared, since the measured time differs from run to run.
  EXPECT_EQ(timing.lines()[0].substr(0, 5), "RunAe");

  kelp::CaptureStderr();
  // 400 x 2 shrinks to 80 x 0: nothing to meter.
  const AeResult failed =
      ComputeLinearizedKelpAe(Context(), metadata, Frame(400, 2, 90), 8, nullptr);
  // The whole text must match, so the order counts too: the innermost function reports first and
  // the entry point last. A null timing saver is accepted.
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "ERROR: ResampleImpl: Resample: src or dst empty.\n"
            "ERROR: Resample: Resample failed (YUV luma)\n"
            "ERROR: ComputeLinearizedKelpAe: Failed to pre-process inputs!\n");
  EXPECT_FALSE(failed.IsValid());
}

// A kernel that fails reaches the caller as {0, 0} after the kernel's own reason alone: the
// resampler and this front end, which report their failures too, add no line to it. Chroma rows
// 2^27 bytes apart make a plane the resampling kernel refuses before reading it.
TEST(ComputeLinearizedKelpAeTest, AKernelFailureGivesZeroAfterOneLine) {
  AeFrameMetadata metadata;
  metadata.actual_exposure_time_ms = 10;
  metadata.sensor_sensitivity = 100;
  const YuvImage frame = Frame(640, 480, 90);
  const uint8_t chroma[2] = {128, 128};
  // The view borrows the luma of frame and the two chroma bytes, so both must outlive it. Its 240
  // chroma rows at 2^27 bytes each span about 32 billion bytes, far above 2^31 - 1.
  const YuvReadView huge_chroma(640, 480, frame.luma_read_view().y_stride(),
                                frame.luma_read_view().base(), 320, 240, 1 << 27, chroma,
                                YuvFormat::kNv12);
  kelp::CaptureStderr();
  const AeResult result = ComputeLinearizedKelpAe(Context(), metadata, huge_chroma, 8, nullptr);
  const std::string err = kelp::GetCapturedStderr();
  EXPECT_EQ(result.short_tet, 0);
  EXPECT_EQ(result.long_tet, 0);
  // The pattern must match the whole text and its wildcards cannot cross a newline, so a second
  // line from any caller would fail the test.
  EXPECT_THAT(err, ::testing::MatchesRegex("ERROR: halide_error: [^\n]*exceeds the maximum "
                                           "size[^\n]*\n"));

  // The next failure is not a kernel's: its lines are printed again.
  kelp::CaptureStderr();
  // The failure scope is local to each call, so the silence of the previous one must not carry
  // over.
  ComputeLinearizedKelpAe(Context(), metadata, Frame(400, 2, 90), 8, nullptr);
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "ERROR: ResampleImpl: Resample: src or dst empty.\n"
            "ERROR: Resample: Resample failed (YUV luma)\n"
            "ERROR: ComputeLinearizedKelpAe: Failed to pre-process inputs!\n");
}

}  // namespace
}  // namespace kelp::pocket
