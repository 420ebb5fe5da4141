// Interpolation through samples at x = i / (n - 1) on [0, 1].
#pragma once

#include <vector>

namespace kelp {

// Catmull-Rom cubic through `points`, with zero curvature at both ends; linear for two points,
// the single value for one, 0 for none.
double CubicSpline(const std::vector<double>& points, double x);

}  // namespace kelp
