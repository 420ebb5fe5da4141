// ExposeHq stated pixel by pixel in plain scalar code: the reference the generated kernel is
// tested and measured against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ae/ae_types.h"
#include "image_metadata/awb_info.h"
#include "tonemap/tonecurves.h"

namespace kelp::testing {

// Applies white balance and gain, the colour matrix, the tone gain, the saturation curve and a
// final saturation blend. Steps before the blend hand on 12-bit integers, so their rounding is
// part of the expected result.
inline void ExposeHqReferencePixel(const uint16_t in[3], int white_level, float gain,
                                   const AwbInfo& awb, const ColorSatParams& sat_params,
                                   uint8_t out[3]) {
  const LookupTable12to12* punch = RawPipelinePunchCurvePlusInverseSatCurve12to12();
  const LookupTable12to12* sat = RawPipelineSaturationCurve12to12();
  float scales[3];
  awb.GetWbGainsRgb(scales);
  int c[3];
  for (int i = 0; i < 3; ++i) {
    // Full scale maps to 4095: with unit gains, 1023 at white level 1023 gives 4095. The white
    // level must not be zero.
    const float v = float(in[i]) * (scales[i] * gain) * 4095.0f / float(white_level);
    c[i] = int(std::nearbyint(std::min(v, 4095.0f)));
  }
  int m[9];
  for (int i = 0; i < 9; ++i) {
    // Twelve fractional bits: 1.0 becomes 4096, and the int16 clamp limits coefficients to -8 up
    // to just under 8.
    m[i] = int16_t(std::clamp(std::nearbyint(awb.rgb2rgb[i] * 4096.0f), -32768.0f, 32767.0f));
  }
  int d[3];
  for (int i = 0; i < 3; ++i) {
    const int sum = m[3 * i] * c[0] + m[3 * i + 1] * c[1] + m[3 * i + 2] * c[2];
    // Adding 2048, half of 4096, makes the shift round to nearest.
    d[i] = std::clamp((sum + 2048) >> 12, 0, 4095);
  }
  const int mid = (std::max({d[0], d[1], d[2]}) + std::min({d[0], d[1], d[2]}) + 1) >> 1;
  // Flooring mid at 1 keeps black from dividing by zero.
  const float tone_gain = std::max(1.0f, float(punch->at(mid)) / float(std::max(mid, 1)));
  for (int& v : d) v = sat->at(std::clamp(int(std::nearbyint(float(v) * tone_gain)), 0, 4095));
  const float mx = float(std::max({d[0], d[1], d[2]}));
  const float mn = float(std::min({d[0], d[1], d[2]}));
  const float s = (mx + mn) / 2.0f;
  const float t = (4095.0f - s) / 4095.0f;
  // Runs from shadow saturation at s = 0 to highlight saturation at s = 4095.
  const float k = t * t * (sat_params.shadow_saturation - sat_params.highlight_saturation) +
                  sat_params.highlight_saturation;
  const float mnn = mn / 4095.0f, mxn = mx / 4095.0f;
  const float p = 0.64f * (1.0f - mnn * mnn) * (mxn * mxn);
  for (int i = 0; i < 3; ++i) {
    const float v = float(d[i]);
    const int r = int(std::nearbyint(((v - s) * k + s) * (1.0f - p) + p * v));
    // Bit 3 rounds the shift: 23 gives 1, 24 gives 2, and 4095 gives 256, clamped to 255.
    out[i] = uint8_t(std::clamp((r >> 4) + ((r >> 3) & 1), 0, 255));
  }
}

}  // namespace kelp::testing
