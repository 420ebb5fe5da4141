/*
 * Checks that the spline evaluator passes through its control points, that each curve and its
 * inverse undo one another, and that the 12-bit tables rise monotonically between fixed end
 * points.
 */
#include "tonemap/tonecurves.h"

#include <algorithm>
#include <vector>

#include "gtest/gtest.h"
#include "tonemap/simple_spline.h"

namespace kelp {
namespace {

TEST(ToneCurveTest, SplinePassesThroughItsPoints) {
  // The points are spaced evenly over [0, 1], so point i of these five sits at i / 4.
  const std::vector<double> p = {0.0, 0.3, 0.35, 0.9, 1.0};
  for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(CubicSpline(p, i / 4.0), p[i], 1e-12);
  // Two points give a straight line: 0.2 + 0.25 * 0.4 = 0.3.
  EXPECT_DOUBLE_EQ(CubicSpline({0.2, 0.6}, 0.25), 0.3);
  EXPECT_EQ(CubicSpline({0.7}, 0.9), 0.7);
  EXPECT_EQ(CubicSpline({}, 0.9), 0.0);
}

TEST(ToneCurveTest, CurvesInversesAndTables) {
  EXPECT_DOUBLE_EQ(RawPipelinePunchCurve(0.0), 0.0);
  EXPECT_DOUBLE_EQ(RawPipelinePunchCurve(1.0), 1.0);
  for (double x : {0.01, 0.1, 0.4, 0.8}) {
    EXPECT_NEAR(RawPipelinePunchCurveInverse(RawPipelinePunchCurve(x)), x, 2e-3) << x;
    EXPECT_NEAR(RawPipelineSaturationCurveInverse(RawPipelineSaturationCurve(x)), x, 2e-3) << x;
  }
  for (const LookupTable12to12* table :
       {RawPipelineSaturationCurve12to12(), RawPipelinePunchCurvePlusInverseSatCurve12to12()}) {
    EXPECT_EQ(table->at(0), 0);
    EXPECT_EQ(table->at(4095), 4095);
    for (int i = 1; i < 4096; ++i) ASSERT_GE(table->at(i), table->at(i - 1)) << i;
  }
  // Adding 0.5 before the truncating cast rounds to the nearest code.
  EXPECT_EQ(RawPipelineSaturationCurve12to12()->at(2048),
            std::clamp(int(RawPipelineSaturationCurve(2048 / 4095.0) * 4095 + 0.5), 0, 4095));
}

}  // namespace
}  // namespace kelp
