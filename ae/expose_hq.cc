/*
 * Renders linear 16-bit RGB to 8 bits by wrapping the caller's images, the colour parameters and
 * two 4096-entry curves as Halide buffers for one kernel call.
 */
#include "ae/expose_hq.h"

#include "ExposeHqHalide.h"
#include "base/context.h"
#include "base/messages.h"
#include "image/halide_utils.h"
#include "tonemap/tonecurves.h"

namespace kelp {

bool ExposeHq(InterleavedReadViewU16 input, int white_level, float gain, const AwbInfo& awb,
              const ColorSatParams& color_sat, InterleavedWriteViewU8 output) {
  const LookupTable12to12* punch = RawPipelinePunchCurvePlusInverseSatCurve12to12();
  const LookupTable12to12* sat = RawPipelineSaturationCurve12to12();
  float rgb_scales[3];
  awb.GetWbGainsRgb(rgb_scales);
  // Gain joins white balance before the kernel's clip at 4095, so 16384 of 32767 at a combined
  // scale of 2 just reaches white.
  for (float& scale : rgb_scales) scale *= gain;
  float ccm[9];
  for (int i = 0; i < 9; ++i) ccm[i] = awb.rgb2rgb[i];

  // These wrap the local arrays without copying, so the arrays must outlive the kernel call.
  Halide::Runtime::Buffer<float> scales_buf(rgb_scales, 3);
  Halide::Runtime::Buffer<float> ccm_buf(ccm, 3, 3);  // (column, row)
  Halide::Runtime::Buffer<const uint16_t> punch_buf(punch->values(), 4096);
  Halide::Runtime::Buffer<const uint16_t> sat_buf(sat->values(), 4096);
  auto in = TImageToHalideBuffer3D(input);
  auto out = TImageToHalideBuffer3D(output);
  const Context context;
  // Nonzero means refusal, for example when the output is larger than the input.
  if (ExposeHqHalide(&context, in, scales_buf, ccm_buf, punch_buf, sat_buf, white_level,
                     color_sat.highlight_saturation, color_sat.shadow_saturation, out) != 0) {
    KELP_ERROR(nullptr, "ExposeHqHalide failed.\n");
    return false;
  }
  return true;
}

}  // namespace kelp
