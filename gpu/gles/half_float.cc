#include "gpu/gles/half_float.h"

#include <cstring>

namespace kelp::gles {

uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t exponent = (bits >> 23) & 0xffu;
  const uint32_t mantissa = bits & 0x7fffffu;
  if (exponent == 0xff) return sign | (mantissa != 0 ? 0x7e00u : 0x7c00u);
  // Half exponents 1..30 are floats 113..142; below that the half is subnormal.
  if (exponent >= 113) {
    uint32_t half = ((exponent - 112) << 10) | (mantissa >> 13);
    // Rounding up may carry into the exponent, up to infinity (0x7c00): both are right.
    if ((mantissa & 0x1fffu) >= 0x1000u) ++half;
    return sign | static_cast<uint16_t>(half >= 0x7c00u ? 0x7c00u : half);
  }
  // Subnormal halves count units of 2^-24: the full significand shifted right by 126 - exponent.
  const uint32_t shift = 126 - exponent;
  if (shift > 24) return sign;
  const uint32_t significand = mantissa | 0x800000u;
  uint32_t half = significand >> shift;
  if ((significand & ((1u << shift) - 1)) >= (1u << (shift - 1))) ++half;
  return sign | static_cast<uint16_t>(half);
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t{half & 0x8000u} << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Normalise the subnormal: 2^-14 x 0.mantissa.
    int e = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace kelp::gles
