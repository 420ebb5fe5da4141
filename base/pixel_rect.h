// Rectangles in integer pixel coordinates (PixelRect) and in coordinates normalised to the image
// (NormalizedRect: 0 is the left or top edge, 1 the right or bottom edge), optionally weighted.
//
// Field order is x0, x1, y0, y1: both x bounds first. The upper bounds are exclusive, so
// width() is x1 - x0. Nothing is clamped or validated on construction; callers clamp to the image.
#pragma once

#include <cstdint>

#include "base/size.h"

namespace kelp {

struct NormalizedRect;

struct PixelRect {
  int32_t x0 = 0;
  int32_t x1 = 0;
  int32_t y0 = 0;
  int32_t y1 = 0;

  static PixelRect FromSize(int width, int height) { return {0, width, 0, height}; }
  static PixelRect FromSize(Size size) { return FromSize(size.width, size.height); }
  // Each bound is the normalised coordinate times the image extent, rounded to nearest with
  // halves away from zero. No clamping.
  static PixelRect FromNormalizedRect(const NormalizedRect& r, Size size);
  static PixelRect FromNormalizedRect(const NormalizedRect& r, int width, int height);

  int32_t width() const { return x1 - x0; }
  int32_t height() const { return y1 - y0; }
  Size size() const { return {width(), height()}; }
  int64_t Area() const { return int64_t{width()} * height(); }
  bool IsEmpty() const { return width() <= 0 || height() <= 0; }
  // True when the bounds are ordered (an empty rectangle of zero extent passes).
  bool Check() const { return x0 <= x1 && y0 <= y1; }
  bool Equals(const PixelRect& o) const {
    return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1;
  }
  bool Contains(const PixelRect& o) const {
    return o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1;
  }
  bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }

  // Multiplies every bound by `scale`, rounding as FromNormalizedRect does.
  void ScaleBy(float scale);
  PixelRect ScaledBy(float scale) const;
  void ShiftBy(int dx, int dy);
  PixelRect ShiftedBy(int dx, int dy) const;
  // Grows the rectangle by `margin` pixels on every side (shrinks for a negative margin).
  void Inflate(int margin);
  PixelRect Inflated(int margin) const;
  // Resizes to width x height keeping the centre (the left/top bound moves by the rounded-down
  // half of the difference).
  void CenterCrop(int width, int height);
  PixelRect CenterCropped(int width, int height) const;

  float AspectRatio() const { return size().AspectRatio(); }
  float InverseAspectRatio() const { return size().InverseAspectRatio(); }
};

struct NormalizedRect {
  float x0 = 0.0f;
  float x1 = 0.0f;
  float y0 = 0.0f;
  float y1 = 0.0f;

  // {0, -1, 0, -1}: negative width and height, so it tests as empty.
  static NormalizedRect MakeInvalid() { return {0.0f, -1.0f, 0.0f, -1.0f}; }
  static NormalizedRect FromPixelRect(const PixelRect& r, int width, int height);
  static NormalizedRect FromPixelRect(const PixelRect& r, Size size) {
    return FromPixelRect(r, size.width, size.height);
  }

  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  FloatSize size() const { return {width(), height()}; }
  float Area() const { return width() * height(); }
  bool IsEmpty() const { return width() <= 0.0f || height() <= 0.0f; }
  bool Check() const { return x0 <= x1 && y0 <= y1; }
  bool Equals(const NormalizedRect& o) const {
    return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1;
  }
  bool Contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  bool Contains(const NormalizedRect& o) const {
    return o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1;
  }

  // Multiplies every bound by `scale`.
  void ScaleBy(float scale);
  NormalizedRect ScaledBy(float scale) const;
  void ShiftBy(float dx, float dy);
  NormalizedRect ShiftedBy(float dx, float dy) const;
  // Resizes to new_width x new_height about the centre; the result may leave [0, 1].
  void CenterCrop(float new_width, float new_height);
  NormalizedRect CenterCropped(float new_width, float new_height) const;

  float AspectRatio() const { return size().AspectRatio(); }
  float InverseAspectRatio() const { return size().InverseAspectRatio(); }
};

// A metering or focus area. Consumers ignore areas whose weight is not greater than 0.
struct WeightedNormalizedRect {
  NormalizedRect rect;
  float weight = 0.0f;

  bool Equals(const WeightedNormalizedRect& o) const {
    return rect.Equals(o.rect) && weight == o.weight;
  }
};

struct WeightedPixelRect {
  PixelRect rect;
  float weight = 0.0f;

  bool Equals(const WeightedPixelRect& o) const {
    return rect.Equals(o.rect) && weight == o.weight;
  }
};

}  // namespace kelp
