// IEEE 754 binary16 conversion for half-float texture data.
#pragma once

#include <cstdint>

namespace kelp::gles {

// Rounds to the nearest half, ties away from zero; values beyond the half range become
// infinities of their sign and NaN stays NaN.
uint16_t FloatToHalf(float value);
// Exact.
float HalfToFloat(uint16_t half);

// The half nearest to `value`, as a float: what a half-float texture stores of it.
inline float RoundToHalf(float value) { return HalfToFloat(FloatToHalf(value)); }

}  // namespace kelp::gles
