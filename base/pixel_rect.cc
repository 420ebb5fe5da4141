/*
 * Converts between pixel and normalised rectangles and moves, scales and crops both kinds. The
 * in-place methods do the arithmetic, and their const counterparts apply them to a copy, so a
 * change to the first reaches the second. Float results become pixel bounds through one rounding
 * helper, and bounds are never clamped.
 */
#include "base/pixel_rect.h"

#include <cmath>

namespace kelp {
namespace {

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3. The result
// must fit in int32_t.
int32_t RoundToInt(float v) { return static_cast<int32_t>(std::lroundf(v)); }

}  // namespace

PixelRect PixelRect::FromNormalizedRect(const NormalizedRect& r, Size size) {
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  return {RoundToInt(w * r.x0), RoundToInt(w * r.x1), RoundToInt(h * r.y0), RoundToInt(h * r.y1)};
}

PixelRect PixelRect::FromNormalizedRect(const NormalizedRect& r, int width, int height) {
  return FromNormalizedRect(r, Size{width, height});
}

// Bounds are rounded separately, so the width may differ from the rounded scaled width: x bounds 1
// and 2 times 1.5 become 2 and 3, width 1, though 1.5 alone rounds to 2.
void PixelRect::ScaleBy(float scale) {
  x0 = RoundToInt(x0 * scale);
  x1 = RoundToInt(x1 * scale);
  y0 = RoundToInt(y0 * scale);
  y1 = RoundToInt(y1 * scale);
}

PixelRect PixelRect::ScaledBy(float scale) const {
  PixelRect r = *this;
  r.ScaleBy(scale);
  return r;
}

void PixelRect::ShiftBy(int dx, int dy) {
  x0 += dx;
  x1 += dx;
  y0 += dy;
  y1 += dy;
}

PixelRect PixelRect::ShiftedBy(int dx, int dy) const {
  PixelRect r = *this;
  r.ShiftBy(dx, dy);
  return r;
}

// A negative margin larger than half the extent crosses the bounds: 0 and 4 with margin -3 become
// 3 and 1, which IsEmpty reports.
void PixelRect::Inflate(int margin) {
  x0 -= margin;
  x1 += margin;
  y0 -= margin;
  y1 += margin;
}

PixelRect PixelRect::Inflated(int margin) const {
  PixelRect r = *this;
  r.Inflate(margin);
  return r;
}

void PixelRect::CenterCrop(int new_width, int new_height) {
  // width() still needs the old x1, so x0 moves first and x1 is then set from it. Cropping width 5
  // to 2 moves x0 by 3 / 2 = 1.
  x0 += (width() - new_width) / 2;
  x1 = x0 + new_width;
  y0 += (height() - new_height) / 2;
  y1 = y0 + new_height;
}

PixelRect PixelRect::CenterCropped(int new_width, int new_height) const {
  PixelRect r = *this;
  r.CenterCrop(new_width, new_height);
  return r;
}

NormalizedRect NormalizedRect::FromPixelRect(const PixelRect& r, int width, int height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // The extents are floats, so this is no integer division: 16 / 64 gives 0.25. They must be
  // non-zero for finite bounds.
  return {r.x0 / w, r.x1 / w, r.y0 / h, r.y1 / h};
}

void NormalizedRect::ScaleBy(float scale) {
  x0 *= scale;
  x1 *= scale;
  y0 *= scale;
  y1 *= scale;
}

NormalizedRect NormalizedRect::ScaledBy(float scale) const {
  NormalizedRect r = *this;
  r.ScaleBy(scale);
  return r;
}

void NormalizedRect::ShiftBy(float dx, float dy) {
  x0 += dx;
  x1 += dx;
  y0 += dy;
  y1 += dy;
}

NormalizedRect NormalizedRect::ShiftedBy(float dx, float dy) const {
  NormalizedRect r = *this;
  r.ShiftBy(dx, dy);
  return r;
}

void NormalizedRect::CenterCrop(float new_width, float new_height) {
  x0 = x0 + (x1 - x0 - new_width) * 0.5f;
  x1 = x0 + new_width;
  y0 = y0 + (y1 - y0 - new_height) * 0.5f;
  y1 = y0 + new_height;
}

NormalizedRect NormalizedRect::CenterCropped(float new_width, float new_height) const {
  NormalizedRect r = *this;
  r.CenterCrop(new_width, new_height);
  return r;
}

}  // namespace kelp
