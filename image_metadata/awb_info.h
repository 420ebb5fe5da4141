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

  // All four gains are positive.
  bool IsValid() const {
    return gains[0] > 0.0f && gains[1] > 0.0f && gains[2] > 0.0f && gains[3] > 0.0f;
  }
  void SetIdentityRgbToRgb() {
    for (int i = 0; i < 9; ++i) rgb2rgb[i] = i % 4 == 0 ? 1.0f : 0.0f;
  }
  // (R, mean of the greens, B); a record whose fourth gain is not positive holds three RGB gains.
  void GetWbGainsRgb(float rgb[3]) const {
    if (!(gains[3] > 0.0f)) {
      rgb[0] = gains[0];
      rgb[1] = gains[1];
      rgb[2] = gains[2];
      return;
    }
    rgb[0] = gains[0];
    rgb[1] = (gains[1] + gains[2]) / 2.0f;
    rgb[2] = gains[3];
  }
};

static_assert(sizeof(AwbInfo) == 56, "AwbInfo is 56 bytes of plain data");
static_assert(offsetof(AwbInfo, rgb2rgb) == 16 && offsetof(AwbInfo, method) == 52,
              "AwbInfo field offsets are fixed");

}  // namespace kelp
