/*
 * Smooths a table in place by way of a scratch copy, so that each window reads original
 * neighbours, not ones already smoothed.
 */
#include "ae/smooth_values.h"

#include <algorithm>
#include <vector>

namespace kelp {

void SmoothValues(uint16_t* curve, int num_values, int max_output_val, int radius,
                  float output_scale, bool /*verbose*/) {
  std::vector<uint16_t> new_curve(num_values);
  for (int i = 0; i < num_values; ++i) {
    // With radius 8, entry 0 stands alone and entry 3 averages entries 0 to 6.
    const int half = std::min({radius, i, num_values - 1 - i});
    double sum = 0;
    for (int k = i - half; k <= i + half; ++k) sum += curve[k];
    const int length = 2 * half + 1;
    const int value = static_cast<int>(sum * output_scale / length + 0.5);
    new_curve[i] = static_cast<uint16_t>(std::clamp(value, 0, max_output_val));
  }
  std::copy(new_curve.begin(), new_curve.end(), curve);
}

}  // namespace kelp
