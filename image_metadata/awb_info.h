// White-balance record: gains in Bayer order and the colour-correction matrix applied after them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp {

enum class WhiteBalanceMethod : int32_t {
  kVendor = 0,  // Gains from the ISP.
  kKelp = 1,    // Gains from this code base's own white balance.
};

struct AwbInfo {
  float gains[4];    // R, Gr, Gb, B.
  float rgb2rgb[9];  // Row-major 3x3, applied after the gains.
  WhiteBalanceMethod method;
};

static_assert(sizeof(AwbInfo) == 56, "AwbInfo is 56 bytes of plain data");
static_assert(offsetof(AwbInfo, rgb2rgb) == 16 && offsetof(AwbInfo, method) == 52,
              "AwbInfo field offsets are fixed");

}  // namespace kelp
