// Tone curves of the reference raw pipeline on [0, 1]: the "punch" contrast curve and the
// saturation curve, their inverses, and 12-bit lookup tables. Tables are built once on first use
// and live until the process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kelp {

// A table of 2^kInputBits outputs.
template <typename T, int kInputBits>
class LookupTable1D {
 public:
  LookupTable1D() : values_(new T[size()]()) {}
  T at(int i) const { return values_[i]; }
  T* values() { return values_.get(); }
  const T* values() const { return values_.get(); }
  static constexpr int size() { return 1 << kInputBits; }

 private:
  std::unique_ptr<T[]> values_;
};

using LookupTable12to12 = LookupTable1D<uint16_t, 12>;

double RawPipelinePunchCurve(double x);
double RawPipelineSaturationCurve(double x);
double RawPipelinePunchCurveInverse(double y);
double RawPipelineSaturationCurveInverse(double y);

// n samples of the inverse of `curve` on a uniform grid, by 16 bisection steps each.
std::vector<double> InvertTonemapCurve(double (*curve)(double), int n);

// Entry i = clamp(int(curve(i / 4095) * max + 0.5), 0, max) with max = 2^output_bits - 1.
LookupTable12to12 Tabulate(double (*curve)(double), int output_bits);

const LookupTable12to12* RawPipelineSaturationCurve12to12();
const LookupTable12to12* RawPipelinePunchCurvePlusInverseSatCurve12to12();

}  // namespace kelp
