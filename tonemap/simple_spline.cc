/*
 * Evaluates one cubic piece: x selects a segment and a fraction f within it, and the first, last
 * and inner segments each have their own formula.
 */
#include "tonemap/simple_spline.h"

#include <algorithm>
#include <cmath>

namespace kelp {

double CubicSpline(const std::vector<double>& p, double x) {
  const int n = static_cast<int>(p.size());
  if (n == 0) return 0.0;
  if (n == 1) return p[0];
  if (n == 2) return p[0] + (p[1] - p[0]) * x;
  const double t = (n - 1) * x;
  // At x = 1, t is n - 1; the cap keeps the last segment, with f = 1.
  const int i = std::min(n - 2, static_cast<int>(std::floor(t)));
  const double f = t - i;
  auto tangent = [&](int k) { return (p[k + 1] - p[k - 1]) / 2.0; };
  if (i == 0) {
    const double m1 = tangent(1);
    // The missing f * f term gives zero curvature at f = 0.
    const double a = (p[0] + m1 - p[1]) / 2.0;
    return p[0] + f * (m1 - 3.0 * a) + f * f * f * a;
  }
  const double mi = tangent(i);
  if (i == n - 2) {
    const double a = (p[i] + mi - p[i + 1]) / 2.0;
    return p[i] + f * (mi + f * (-3.0 * a + f * a));
  }
  const double mj = tangent(i + 1);
  const double a = 2.0 * p[i] - 2.0 * p[i + 1] + mi + mj;
  const double b = p[i + 1] - p[i] - mi - a;
  return p[i] + f * (mi + f * (b + f * a));
}

}  // namespace kelp
