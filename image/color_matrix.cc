/*
 * Builds, multiplies and inverts 3x3 colour matrices and rounds float ones to integers. Only the
 * RGB to YUV direction is written out as numbers; YUV to RGB is its computed inverse, and the
 * other chroma order is that inverse with two columns swapped. Input and output types travel with
 * the entries through these steps.
 */
#include "image/color_matrix.h"

#include <cmath>
#include <cstring>

namespace kelp {

void Multiply3x3(const float* a, const float* b, float* c) {
  // The product is built in a local array first, so `c` may be the same array as `a` or `b`.
  float result[9];
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      result[r * 3 + col] =
          a[r * 3] * b[col] + a[r * 3 + 1] * b[3 + col] + a[r * 3 + 2] * b[6 + col];
    }
  }
  std::memcpy(c, result, sizeof result);
}

ColorMatrix::ColorMatrix(const float* m, ColorSpaceType input, ColorSpaceType output)
    : input_type_(input), output_type_(output) {
  std::memcpy(m_, m, sizeof m_);
}

ColorMatrix ColorMatrix::GetUniformScale(float s, ColorSpaceType space) {
  return GetDiagonal(s, s, s, space);
}

ColorMatrix ColorMatrix::GetDiagonal(float a, float b, float c, ColorSpaceType space) {
  const float m[9] = {a, 0, 0, 0, b, 0, 0, 0, c};
  return ColorMatrix(m, space, space);
}

ColorMatrix ColorMatrix::GetStandardRgbToYuv() {
  // The first row sums to 256/256 and the other two to 0, so a grey input (v, v, v) gives luma v
  // and zero chroma.
  const float m[9] = {77 / 256.0f,  150 / 256.0f, 29 / 256.0f,   -43 / 256.0f, -85 / 256.0f,
                      128 / 256.0f, 128 / 256.0f, -107 / 256.0f, -21 / 256.0f};
  return ColorMatrix(m, ColorSpaceType::kRgb, ColorSpaceType::kYuv);
}

ColorMatrix ColorMatrix::GetStandardYuvToRgb() { return GetStandardRgbToYuv().Inverse(); }

ColorMatrix ColorMatrix::GetStandardYuvToRgb(YuvFormat format) {
  const ColorMatrix m = GetStandardYuvToRgb();
  const YuvFormat order =
      m.input_type() == ColorSpaceType::kYvu ? YuvFormat::kNv21 : YuvFormat::kNv12;
  return YuvFormatsHaveUvSwapped(order, format) ? m.SwappedUVInput() : m;
}

// The product applies `other` first, so its output type should be this matrix's input type; the
// two are not compared.
ColorMatrix ColorMatrix::Multiply(const ColorMatrix& other) const {
  ColorMatrix product;
  Multiply3x3(m_, other.m_, product.m_);
  product.output_type_ = output_type_;
  product.input_type_ = other.input_type_;
  return product;
}

ColorMatrix ColorMatrix::Inverse() const {
  const float* a = m_;
  const float cof[9] = {
      a[4] * a[8] - a[5] * a[7], a[5] * a[6] - a[3] * a[8], a[3] * a[7] - a[4] * a[6],
      a[2] * a[7] - a[1] * a[8], a[0] * a[8] - a[2] * a[6], a[1] * a[6] - a[0] * a[7],
      a[1] * a[5] - a[2] * a[4], a[2] * a[3] - a[0] * a[5], a[0] * a[4] - a[1] * a[3],
  };
  const float det = a[0] * cof[0] + a[1] * cof[1] + a[2] * cof[2];
  ColorMatrix inverse;
  inverse.input_type_ = output_type_;
  inverse.output_type_ = input_type_;
  // The types are already swapped at this point, so a singular matrix returns them with nine zero
  // entries.
  if (det == 0.0f) return inverse;
  // The inverse is the transposed cofactor matrix over the determinant.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) inverse.m_[r * 3 + c] = cof[c * 3 + r] / det;
  }
  return inverse;
}

ColorMatrix ColorMatrix::SwappedUVInput() const {
  ColorMatrix swapped = *this;
  for (int r = 0; r < 3; ++r) std::swap(swapped.m_[r * 3 + 1], swapped.m_[r * 3 + 2]);
  swapped.input_type_ =
      input_type_ == ColorSpaceType::kYuv ? ColorSpaceType::kYvu : ColorSpaceType::kYuv;
  return swapped;
}

FixedColorMatrix FixedColorMatrix::CreateFromFloat(const float* m, int fractional_bit_count,
                                                   ColorSpaceType input_type,
                                                   ColorSpaceType output_type) {
  const float a = static_cast<float>(1 << fractional_bit_count);
  FixedColorMatrix fixed;
  for (int row = 0; row < 3; ++row) {
    const float* f = m + 3 * row;
    const long sum = std::lroundf((f[0] + f[1] + f[2]) * a);
    float best_error = 0.0f;
    long best[3] = {};
    // Bit 0 of `choice` rounds the first entry half-up instead of down, bit 1 does the same for
    // the second, and the third takes what is left of `sum`. With 6 bits, (1.402, -0.7141, 0.3121)
    // scales to about (89.73, -45.70, 19.97) with sum 64. Choice 0 gives (89, -46, 21); choice 1
    // gives (90, -46, 20), which has the smaller error and wins.
    for (int choice = 0; choice < 4; ++choice) {
      long r[3];
      r[0] = static_cast<long>(std::floor(a * f[0] + ((choice & 1) ? 0.5f : 0.0f)));
      r[1] = static_cast<long>(std::floor(a * f[1] + ((choice & 2) ? 0.5f : 0.0f)));
      r[2] = sum - r[0] - r[1];
      float error = 0.0f;
      for (int k = 0; k < 3; ++k) {
        // Zero entries are left out because their relative error would divide by zero.
        if (f[k] != 0.0f) error += std::fabs(static_cast<float>(r[k]) / (f[k] * a) - 1.0f);
      }
      // Choice 0 sets the starting error; on a tie the earlier choice stays.
      if (choice == 0 || error < best_error) {
        best_error = error;
        std::memcpy(best, r, sizeof best);
      }
    }
    // Scaled entries must fit in 16 bits, which limits how many fractional bits a large
    // coefficient allows.
    for (int k = 0; k < 3; ++k) fixed.m_[row * 3 + k] = static_cast<int16_t>(best[k]);
  }
  fixed.shift_ = fractional_bit_count;
  // Half of one output unit, to be added before the right shift: 32 for 6 bits. Zero bits need no
  // bias, and the test avoids a shift by -1.
  fixed.bias_ = fractional_bit_count > 0 ? 1 << (fractional_bit_count - 1) : 0;
  fixed.input_type_ = input_type;
  fixed.output_type_ = output_type;
  return fixed;
}

}  // namespace kelp
