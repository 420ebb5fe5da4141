/*
 * Does the rounding, alignment, ratio and text work for both size types. The ratios of both go
 * through one helper, so they treat a zero denominator alike, and the copying methods reuse the
 * in-place ones.
 */
#include "base/size.h"

#include <cmath>
#include <limits>

#include "absl/strings/str_cat.h"

namespace kelp {
namespace {

// The test comes before the division so that 0 / 0 gives +infinity rather than NaN.
float Ratio(float numerator, float denominator) {
  return denominator == 0.0f ? std::numeric_limits<float>::infinity() : numerator / denominator;
}

// Integer division drops the remainder: 17 aligned to 16 is 32 / 16 * 16 = 32, and 32 stays 32.
// The sum before the division must fit in int.
int AlignUpTo(int value, int alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

float Size::Diagonal() const { return std::hypot(float(width), float(height)); }

void Size::ScaleBy(float scale) {
  // Float holds whole numbers exactly up to 16,777,216; larger dimensions may be rounded before
  // they are scaled.
  width = static_cast<int32_t>(std::lroundf(static_cast<float>(width) * scale));
  height = static_cast<int32_t>(std::lroundf(static_cast<float>(height) * scale));
}

Size Size::ScaledBy(float scale) const {
  Size scaled = *this;
  scaled.ScaleBy(scale);
  return scaled;
}

void Size::AlignUp(int x_alignment, int y_alignment) {
  width = AlignUpTo(width, x_alignment);
  height = AlignUpTo(height, y_alignment);
}

Size Size::AlignedUp(int x_alignment, int y_alignment) const {
  Size aligned = *this;
  aligned.AlignUp(x_alignment, y_alignment);
  return aligned;
}

float Size::AspectRatio() const { return Ratio(float(width), float(height)); }
float Size::InverseAspectRatio() const { return Ratio(float(height), float(width)); }
std::string Size::ToString() const { return absl::StrCat(width, "x", height); }

float FloatSize::Diagonal() const { return std::hypot(width, height); }
float FloatSize::AspectRatio() const { return Ratio(width, height); }
float FloatSize::InverseAspectRatio() const { return Ratio(height, width); }
std::string FloatSize::ToString() const { return absl::StrCat(width, "x", height); }

}  // namespace kelp
