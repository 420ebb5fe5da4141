// Centred moving average over a table of 16-bit values.
#pragma once

#include <cstdint>

namespace kelp {

// Replaces each value by the mean of the window centred on it (half-width min(radius, i,
// n - 1 - i), so windows shrink at the ends) times `output_scale`, rounded and clamped to
// [0, max_output_val]. `verbose` only ever described the result and has no effect.
void SmoothValues(uint16_t* curve, int num_values, int max_output_val, int radius,
                  float output_scale, bool verbose);

}  // namespace kelp
