// Image and texture dimensions, in whole pixels (Size) or in fractional units (FloatSize).
// Plain aggregates: nothing is validated on construction.
#pragma once

#include <cstdint>
#include <string>

namespace kelp {

struct Size {
  int32_t width = 0;
  int32_t height = 0;

  bool IsZero() const { return width == 0 && height == 0; }
  bool Equals(const Size& other) const { return width == other.width && height == other.height; }
  int64_t Area() const { return int64_t{width} * height; }
  float Diagonal() const;

  // Scales both dimensions, rounding each to nearest with halves away from zero.
  void ScaleBy(float scale);
  Size ScaledBy(float scale) const;

  // Rounds each dimension up to a multiple of its alignment (alignments must be positive).
  void AlignUp(int x_alignment, int y_alignment);
  Size AlignedUp(int x_alignment, int y_alignment) const;

  // width / height, or +infinity when height is 0.
  float AspectRatio() const;
  // height / width, or +infinity when width is 0.
  float InverseAspectRatio() const;

  // "640x480".
  std::string ToString() const;
};

struct FloatSize {
  float width = 0.0f;
  float height = 0.0f;

  bool IsZero() const { return width == 0.0f && height == 0.0f; }
  bool Equals(const FloatSize& other) const {
    return width == other.width && height == other.height;
  }
  float Area() const { return width * height; }
  float Diagonal() const;
  void ScaleBy(float scale) {
    width *= scale;
    height *= scale;
  }
  FloatSize ScaledBy(float scale) const { return {width * scale, height * scale}; }
  float AspectRatio() const;
  float InverseAspectRatio() const;
  std::string ToString() const;
};

}  // namespace kelp
