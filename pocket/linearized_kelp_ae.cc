/*
 * Derives a short and a long exposure from a processed YUV frame. PrepareInputs shrinks the frame,
 * undoes its tone curve through a shared lookup table, and fills PreparedInputs.
 * ComputeLinearizedKelpAe moves that image, the faces and the metering areas into a raw frame with
 * neutral metadata, then runs AeHelper on it. A failure in either stage ends the call with {0, 0},
 * which AeResult::IsValid() reports as invalid.
 */
#include "pocket/linearized_kelp_ae.h"

#include <algorithm>
#include <cmath>

#include "ae/ae_helper.h"
#include "ae/ae_input.h"
#include "ae/metering_map.h"
#include "base/messages.h"
#include "base/utils.h"
#include "image/yuv_utils.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_proc/resample.h"
#include "image_raw/raw.h"

namespace kelp::pocket {
namespace {

constexpr int kDownsampleLongestEdge = 80;
constexpr int kWhiteLevel = 4095;

}  // namespace

// The table is built by the first call and shared by all later ones; callers must not free it.
const LookupTable1D<uint16_t, 8>* RawPipelinePunchCurveInverse8ToWhiteLevel() {
  static const auto* const table = [] {
    auto* t = new LookupTable1D<uint16_t, 8>;
    for (int i = 0; i < t->size(); ++i) {
      // Adding 0.5 before the truncating cast rounds to nearest. The clamp comes before the cast
      // so that the value fits: level 255 gives 4095.5, which is limited to 4095.
      const double v = RawPipelinePunchCurveInverse(i / 255.0) * kWhiteLevel + 0.5;
      t->values()[i] = static_cast<uint16_t>(std::clamp(v, 0.0, double{kWhiteLevel}));
    }
    return t;
  }();
  return table;
}

namespace internal {

bool PrepareInputs(const Context& context, bool pack_rggb, int downsample_longest_edge,
                   YuvReadView yuv_input, const AeFrameMetadata& metadata, PreparedInputs* result) {
  const int in_w = yuv_input.width();
  const int in_h = yuv_input.height();
  Size size{in_w, in_h};
  // The longer edge becomes downsample_longest_edge and the shape is kept: 1920 x 1080 with 80
  // gives 80 x 45.
  size.ScaleBy(static_cast<float>(downsample_longest_edge) / std::max(in_w, in_h));
  // Clearing the lowest bit makes both sides even, as half-size chroma needs: 45 becomes 44. A
  // very flat frame can reach 0 here, which makes Resample fail.
  size.width &= ~1;
  size.height &= ~1;
  YuvImage small(size.width, size.height, yuv_input.yuv_format());
  if (!Resample(yuv_input, BoxKernel, BoxKernel, small, context)) return false;
  if (small.empty()) {
    KELP_ERROR(nullptr, "Unable to downsample the input image");
    return false;
  }
  const InterleavedImageU8 rgb = YuvToRgb(small, &context);
  if (rgb.empty()) return false;

  const uint16_t* table = RawPipelinePunchCurveInverse8ToWhiteLevel()->values();
  const int w = rgb.width(), h = rgb.height();
  if (pack_rggb) {
    // Each RGB pixel becomes one 2 x 2 cell with green stored twice, so nothing is dropped and the
    // mosaic has twice the width and height.
    InterleavedImageU16 mosaic(2 * w, 2 * h, 1);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        mosaic(2 * x, 2 * y) = table[rgb(x, y, 0)];
        mosaic(2 * x + 1, 2 * y) = table[rgb(x, y, 1)];
        mosaic(2 * x, 2 * y + 1) = table[rgb(x, y, 1)];
        mosaic(2 * x + 1, 2 * y + 1) = table[rgb(x, y, 2)];
      }
    }
    result->linear_image = std::move(mosaic);
  } else {
    InterleavedImageU16 linear(w, h, 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) linear(x, y, c) = table[rgb(x, y, c)];
      }
    }
    result->linear_image = std::move(linear);
  }

  // The size given is that of the reduced RGB image, not of the doubled mosaic. Orientation comes
  // from the full frame, and a square one counts as landscape.
  FacesAndMeteringAreasInCrop(metadata.faces, metadata.metering_areas, metadata.crop,
                              static_cast<float>(w), static_cast<float>(h), in_w >= in_h,
                              &result->faces, &result->weighted_metering_areas);
  return true;
}

}  // namespace internal

AeResult ComputeLinearizedKelpAe(const Context& context, const AeFrameMetadata& metadata,
                                 YuvReadView yuv_input, float max_hdr_ratio,
                                 TimingSaver* timing_saver) {
  // A failed kernel reaches the caller as its own error line alone, not followed by ours.
  const KernelFailureScope one_line_per_kernel_failure;
  // Taken before the preparation, so the logged time covers the shrinking and conversion as well
  // as the metering.
  const double start = GetHiResTime();
  internal::PreparedInputs prepared;
  if (!internal::PrepareInputs(context, true, kDownsampleLongestEdge, yuv_input, metadata,
                               &prepared)) {
    KELP_ERROR(nullptr, "Failed to pre-process inputs!");
    return {0, 0};
  }
  // The image is moved out here; below, only the faces and areas of prepared are still read.
  const RawImage raw(std::move(prepared.linear_image));

  const AeHelperConfig config =
      EntryPointConfig(max_hdr_ratio, metadata.sensor_sensitivity, context, "pocket_ae");

  AeRawFrame frame;
  frame.raw = raw;
  AeRawFrameMetadata& m = frame.raw_metadata;
  m.white_level = kWhiteLevel;
  m.bayer_pattern = BayerPattern::kRGGB;
  // Unit gains and an identity colour matrix leave the channel values as the inverse curve made
  // them.
  m.wb = {{1, 1, 1, 1}, {}, WhiteBalanceMethod::kVendor};
  m.wb.SetIdentityRgbToRgb();
  m.exposure_time_ms = metadata.actual_exposure_time_ms;
  // Both gains count towards the exposure already applied: analog 4 and digital 1.5 give 6.
  m.applied_gain = metadata.actual_analog_gain * metadata.applied_digital_gain;
  m.temporal_binning = {0, 1};
  frame.sgm_with_raw_vignetting = GetFlatSpatialGainMap();
  frame.sgm_without_raw_vignetting = GetFlatSpatialGainMap();
  frame.input_metadata.weighted_metering_areas = std::move(prepared.weighted_metering_areas);
  frame.input_metadata.faces = std::move(prepared.faces);
  AdjustRawVignetting({1.0f, 1.0f}, &frame.sgm_with_raw_vignetting);

  const AeInput input(&frame, context);
  AeHelperParams params;
  params.exposure_compensation = 0;
  params.ux_mode = UxMode::kHalcyonOn;
  params.relighting_expected = true;
  params.cache_previous_result = false;
  AeHelper helper(config);
  AeResults results;
  // A failed run returns before the timing is logged, so only successful calls add a line.
  if (!helper.Run(input, params, TetRangeSpec::DeviceRange(), &results)) return {0, 0};
  if (timing_saver != nullptr) timing_saver->LogTimingSince(start, "RunAe");
  return {results.FinalTet(kHdrShort), results.FinalTet(kHdrLong)};
}

}  // namespace kelp::pocket
