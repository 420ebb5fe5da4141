// Small shared types of the exposure engine.
#pragma once

#include <cstdint>

namespace kelp {

// Indexes every per-exposure table and result: the highlight-protecting short exposure and the
// shadow-exposing long exposure of an HDR capture.
enum AeType : int32_t { kHdrShort = 0, kHdrLong = 1, kAeTypeCount = 2 };

// "short", "long", or "?".
inline const char* ToText(AeType type) {
  switch (type) {
    case kHdrShort:
      return "short";
    case kHdrLong:
      return "long";
    default:
      return "?";
  }
}

enum class UxMode : int32_t {
  kInvalid = 0,
  kHalcyonOn = 1,
  kHalcyonEnhanced = 2,
  kPortrait = 3,
  kSeeInTheDark = 4,
  kThirdParty = 5,
  kCount = 6,
};

// What a T value is measured for.
enum class TValuePurpose : int32_t { kForAe = 0, kForFlashDecision = 1 };

// Saturation adjustments of the rendering; {1, 1} is the identity.
struct ColorSatParams {
  float highlight_saturation = 1.0f;
  float shadow_saturation = 1.0f;

  bool operator==(const ColorSatParams& o) const {
    return highlight_saturation == o.highlight_saturation &&
           shadow_saturation == o.shadow_saturation;
  }
};

}  // namespace kelp
