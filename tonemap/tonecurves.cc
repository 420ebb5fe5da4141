/*
 * Evaluates two tone curves by raising x to a gamma power and interpolating fixed points with
 * CubicSpline. Their inverses are found numerically: InvertTonemapCurve samples them by bisection,
 * and the inverse functions interpolate those samples. Tabulate turns a curve into integers for
 * the shared tables.
 */
#include "tonemap/tonecurves.h"

#include <algorithm>
#include <cmath>

#include "tonemap/simple_spline.h"

namespace kelp {
namespace {

// The single-precision value of 1 / 2.2.
constexpr double kInverseGamma = 0.45454543828964233;

// 17 points, spaced 1/16 apart in the gamma-encoded value rather than in x.
const std::vector<double>& PunchPoints() {
  static const auto* points =
      new std::vector<double>{0.0,   0.013, 0.055, 0.114, 0.184, 0.263, 0.348, 0.434, 0.519,
                              0.601, 0.678, 0.751, 0.816, 0.875, 0.926, 0.969, 1.0};
  return *points;
}

const std::vector<double>& SaturationPoints() {
  static const auto* points = new std::vector<double>{
      0.0,     0.00406, 0.01887, 0.04487, 0.0751,  0.107, 0.1397, 0.17316, 0.20775,
      0.24356, 0.28068, 0.31901, 0.35798, 0.39649, 0.434, 0.4699, 0.505,   0.5397,
      0.574,   0.60795, 0.6415,  0.6745,  0.707,   0.739, 0.7705, 0.8015,  0.832,
      0.8619,  0.891,   0.9188,  0.946,   0.97309, 1.0};
  return *points;
}

// Applying the saturation curve to this result gives back approximately the punch curve.
double PunchPlusInverseSaturation(double x) {
  return RawPipelineSaturationCurveInverse(RawPipelinePunchCurve(x));
}

}  // namespace

double RawPipelinePunchCurve(double x) {
  const double g = std::pow(x, kInverseGamma);
  // Both parts are 0 at 0 and 1 at 1, so the blend keeps the end points.
  return 0.25 * g + 0.75 * CubicSpline(PunchPoints(), g);
}

double RawPipelineSaturationCurve(double x) {
  return CubicSpline(SaturationPoints(), std::pow(x, kInverseGamma));
}

std::vector<double> InvertTonemapCurve(double (*curve)(double), int n) {
  std::vector<double> inverse(n);
  for (int i = 0; i < n; ++i) {
    // The ends are set exactly because bisection only approaches them: for target 0 it would stop
    // at 2^-17. This also avoids dividing by zero when n is 1.
    if (i == 0 || i == n - 1) {
      inverse[i] = i == 0 ? 0.0 : 1.0;
      continue;
    }
    const double target = static_cast<double>(i) / (n - 1);
    double lo = 0.0, hi = 1.0;
    for (int step = 0; step < 16; ++step) {
      const double mid = (lo + hi) / 2.0;
      // Halving this way needs a curve that rises over [0, 1]. After 16 steps the bracket is 2^-16
      // wide, so its midpoint is off by at most 2^-17.
      if (target < curve(mid)) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    inverse[i] = (lo + hi) / 2.0;
  }
  return inverse;
}

double RawPipelinePunchCurveInverse(double y) {
  static const auto* samples =
      new std::vector<double>(InvertTonemapCurve(RawPipelinePunchCurve, 128));
  return CubicSpline(*samples, y);
}

double RawPipelineSaturationCurveInverse(double y) {
  static const auto* samples =
      new std::vector<double>(InvertTonemapCurve(RawPipelineSaturationCurve, 128));
  return CubicSpline(*samples, y);
}

LookupTable12to12 Tabulate(double (*curve)(double), int output_bits) {
  const int max = (1 << output_bits) - 1;
  LookupTable12to12 table;
  for (int i = 0; i < table.size(); ++i) {
    // For 12 bits, a curve value of 0.5 gives 2047.5 + 0.5 = 2048. The last index, 4095, evaluates
    // the curve at exactly 1.
    const int v = static_cast<int>(curve(i / 4095.0) * max + 0.5);
    table.values()[i] = static_cast<uint16_t>(std::clamp(v, 0, max));
  }
  return table;
}

const LookupTable12to12* RawPipelineSaturationCurve12to12() {
  static const auto* table = new LookupTable12to12(Tabulate(RawPipelineSaturationCurve, 12));
  return table;
}

const LookupTable12to12* RawPipelinePunchCurvePlusInverseSatCurve12to12() {
  static const auto* table = new LookupTable12to12(Tabulate(PunchPlusInverseSaturation, 12));
  return table;
}

}  // namespace kelp
