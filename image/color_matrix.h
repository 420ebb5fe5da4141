// 3x3 colour matrices, in float and in fixed point. Output channel r is row r: out = m * in.
#pragma once

#include <cstdint>

#include "image/yuv.h"

namespace kelp {

enum class ColorSpaceType : int32_t { kInvalid = 0, kRgb = 1, kYuv = 2, kYvu = 3 };

// c = a * b for row-major 3x3 arrays.
void Multiply3x3(const float* a, const float* b, float* c);

class ColorMatrix {
 public:
  // The zero matrix with both types kInvalid.
  ColorMatrix() = default;
  ColorMatrix(const float* m, ColorSpaceType input, ColorSpaceType output);

  static ColorMatrix GetUniformScale(float s, ColorSpaceType space);
  static ColorMatrix GetDiagonal(float a, float b, float c, ColorSpaceType space);
  // 8-bit BT.601 full-range RGB to YUV, rows (77, 150, 29), (-43, -85, 128), (128, -107, -21)
  // divided by 256.
  static ColorMatrix GetStandardRgbToYuv();
  // Its inverse (input kYuv, output kRgb).
  static ColorMatrix GetStandardYuvToRgb();
  // The inverse with its chroma columns in the order of `format`.
  static ColorMatrix GetStandardYuvToRgb(YuvFormat format);

  // this * other: output type from this, input type from other.
  ColorMatrix Multiply(const ColorMatrix& other) const;
  // Adjugate over determinant, types swapped; a singular matrix gives the zero matrix.
  ColorMatrix Inverse() const;
  // Swaps the second and third columns; input type kYuv becomes kYvu, anything else kYuv.
  ColorMatrix SwappedUVInput() const;

  float at(int row, int col) const { return m_[row * 3 + col]; }
  const float* data() const { return m_; }
  ColorSpaceType input_type() const { return input_type_; }
  ColorSpaceType output_type() const { return output_type_; }

 private:
  float m_[9] = {};
  ColorSpaceType input_type_ = ColorSpaceType::kInvalid;
  ColorSpaceType output_type_ = ColorSpaceType::kInvalid;
};

class FixedColorMatrix {
 public:
  // Rounds each row to `fractional_bit_count` bits so that it sums exactly to the rounded float
  // row sum (grey stays grey), choosing among floor/half-up roundings of the first two entries
  // the one with the least relative error.
  static FixedColorMatrix CreateFromFloat(const float* m, int fractional_bit_count,
                                          ColorSpaceType input_type, ColorSpaceType output_type);

  int16_t at(int row, int col) const { return m_[row * 3 + col]; }
  const int16_t* data() const { return m_; }
  int shift() const { return shift_; }
  int bias() const { return bias_; }

 private:
  int16_t m_[9] = {};
  int shift_ = 0;
  int bias_ = 0;
  ColorSpaceType input_type_ = ColorSpaceType::kInvalid;
  ColorSpaceType output_type_ = ColorSpaceType::kInvalid;
};

}  // namespace kelp
